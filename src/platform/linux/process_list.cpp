/*
 * Lists the names of running processes by walking the numbered folders of /proc. Each name comes
 * from the command line, or from comm when that gives nothing. A process that ends during the walk
 * is left out or named from what could still be read, so the list is not a snapshot of one moment.
 */
#include "platform/process_list.h"

#include <dirent.h>

#include <cstdint>
#include <cstring>

#include "platform/file_system.h"

namespace platform {
namespace {

bool all_digits(const char* name) {
    // Without this an empty name would pass, as the loop would find nothing to reject.
    if (!*name) return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// /proc files report a size of 0: read up to the limit whatever their size says.
bool read_small(const std::filesystem::path& path, std::string& out, std::size_t limit) {
    std::vector<uint8_t> bytes;
    if (read_whole_file(path, bytes, limit) != 0) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

std::string program_name(const std::filesystem::path& process) {
    std::string command;
    if (read_small(process / "cmdline", command, 64 * 1024)) {
        // Arguments in cmdline are separated by NUL bytes, so the first one ends there:
        // "/usr/bin/cat", NUL, "-n" gives "/usr/bin/cat", and then "cat".
        const std::string first = command.substr(0, command.find('\0'));
        if (!first.empty()) {
            const std::size_t slash = first.rfind('/');
            return slash == std::string::npos ? first : first.substr(slash + 1);
        }
    }
    std::string comm;
    // Kernel threads have an empty cmdline, so they get their name here. The kernel cuts comm to
    // 15 bytes.
    if (!read_small(process / "comm", comm, 4096)) return {};
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

}  // namespace

bool list_process_names_in(const std::filesystem::path& process_root, std::vector<std::string>& names) {
    names.clear();
    DIR* folder = ::opendir(process_root.c_str());
    if (!folder) return false;
    while (const dirent* entry = ::readdir(folder)) {
        // Only process folders have all-digit names; entries such as "self" and "meminfo" are
        // passed over.
        if (!all_digits(entry->d_name)) continue;
        std::string name = program_name(process_root / entry->d_name);
        if (!name.empty()) names.push_back(std::move(name));
    }
    ::closedir(folder);
    return true;
}

bool list_process_names(std::vector<std::string>& names) { return list_process_names_in("/proc", names); }

}  // namespace platform
