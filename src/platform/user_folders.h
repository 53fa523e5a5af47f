#pragma once
// The folders the system names for its user's files: where per-user
// application data lives, and where the system's OpenXR loader looks for the
// active OpenXR runtime. Each lookup is made afresh at every call, from the
// system's own settings; none creates or checks a folder.
#include <filesystem>
#include <vector>

namespace platform {

// The system's per-user data folder, under which each program keeps a folder
// of its own (the counterpart of a per-user local application data folder).
// Always an absolute path; empty when the system names none that is usable.
std::filesystem::path user_data_base_folder();

// The settings through which a user names that folder, in the order they
// count, for a message that asks for one.
std::vector<const char*> user_data_base_folder_settings();

// The files, in the order the system's OpenXR loader tries them, that may
// name the active OpenXR runtime: the user's own choice first, then the
// system-wide ones. The first that exists is the one in force. When
// `last_system_folder` is not empty it stands in for the system-wide
// configuration folder searched last (a test keeps to a folder of its own).
std::vector<std::filesystem::path> openxr_active_runtime_manifest_places(
    const std::filesystem::path& last_system_folder = {});

}  // namespace platform
