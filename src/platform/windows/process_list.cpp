// The process list on Windows: the system's process snapshot, which names
// each process by its program file's whole name.
#include "platform/process_list.h"

#include <windows.h>
#include <tlhelp32.h>

#include <fstream>
#include <iterator>

namespace platform {
namespace {

std::string narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

bool all_digits(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string read_small(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string out(limit, '\0');
    in.read(out.data(), static_cast<std::streamsize>(limit));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// A process folder's program name: the base name of its first argument,
// else its short name.
std::string program_name(const std::filesystem::path& process) {
    const std::string command = read_small(process / "cmdline", 64 * 1024);
    const std::string first = command.substr(0, command.find('\0'));
    if (!first.empty()) {
        const std::size_t slash = first.find_last_of("/\\");
        return slash == std::string::npos ? first : first.substr(slash + 1);
    }
    std::string comm = read_small(process / "comm", 4096);
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

}  // namespace

// Windows keeps no process folder: a test's folder is read in the layout
// the tests lay out for every system (a folder per process id, holding its
// "cmdline" and "comm" files), so the callers' tests run here as well.
bool list_process_names_in(const std::filesystem::path& process_root, std::vector<std::string>& names) {
    names.clear();
    std::error_code error;
    std::filesystem::directory_iterator it(process_root, error);
    if (error) return false;
    // A process that ends while the folder is read is left out.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!all_digits(it->path().filename().string())) continue;
        std::string name = program_name(it->path());
        if (!name.empty()) names.push_back(std::move(name));
    }
    return true;
}

bool list_process_names(std::vector<std::string>& names) {
    names.clear();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        std::string name = narrow(entry.szExeFile);
        if (!name.empty()) names.push_back(std::move(name));
    }
    CloseHandle(snapshot);
    return true;
}

}  // namespace platform
