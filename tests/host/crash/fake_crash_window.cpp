// A stand-in for the crash window, started by the crash reporter as it starts
// the real one: it keeps its one argument (the save message) in message.txt
// and what it read on standard input (the report) in window.txt, in the
// folder KV_FAKE_CRASH_WINDOW_FOLDER names.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
    const std::optional<std::string> folder = platform::environment_variable("KV_FAKE_CRASH_WINDOW_FOLDER");
    if (!folder || folder->empty()) return 2;
    const std::filesystem::path root = std::filesystem::u8path(*folder);
    std::ofstream(root / "message.txt", std::ios::binary) << (argc > 1 ? argv[1] : "");
    const std::string report = platform::read_standard_input();
    std::ofstream(root / "window.txt", std::ios::binary) << report;
    return 0;
}
