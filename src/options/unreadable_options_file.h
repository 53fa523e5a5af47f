#pragma once
// An options file that could not be used is kept beside the file that replaces
// it, under a name that says so, so that a player or modder can still see
// what was there: "<file>.unreadable-<UTC time>", e.g.
// "port-options.json.unreadable-20261215T105226Z" (then "-2", "-3", ... when a
// file of that name exists already).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qova::kelvane::recomp {

// The name for attempt `attempt` (0 is the plain one) of keeping `file` at `when`.
std::filesystem::path unreadable_options_name(const std::filesystem::path& file,
                                              std::chrono::system_clock::time_point when, std::uint32_t attempt);

// Gives what is at `file` a second name, unreadable_options_name(file, now, n)
// for the first n that is free, without touching `file`: the options file is
// then replaced as usual and never missing in between. Where the volume has no
// hard links the entry is moved to that name instead. Returns true with `kept`
// set (left empty when nothing is at `file` any more), or false with `error`
// ("cannot be kept as <name>: <reason>").
bool keep_unreadable_options_file(const std::filesystem::path& file, std::filesystem::path& kept, std::string& error);

}  // namespace qova::kelvane::recomp
