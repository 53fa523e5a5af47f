#pragma once
// How the system's instance lock (platform/instance_lock.h) shows in what
// the program says of it, for the expectations of tests: where the lock is
// kept (a lock file in its folder, or a named object of the user's session)
// and what a refusal says of its holder (linux/, windows/).
#include <cstdint>
#include <filesystem>
#include <string>

namespace kvtest {

// The lock's path or name as a refusal names it, for the lock `name` in `folder`.
std::string instance_lock_place(const std::filesystem::path& folder, const std::string& name);

// The lock file the lock `name` in `folder` is kept in; empty where the lock is
// no file (nothing is written in the folder for it).
std::filesystem::path instance_lock_file(const std::filesystem::path& folder, const std::string& name);

// The reason a refused start gives while process `holder` holds the lock.
std::string instance_lock_held_reason(std::uint32_t holder);

}  // namespace kvtest
