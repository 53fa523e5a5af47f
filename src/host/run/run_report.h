#pragma once
// The end-of-run report: in the visible mode of every run, the recorded
// failure's detail in an error box; in headless mode (which nothing in this
// program selects) the gate 6 summary, a JSON document of 79 keys on standard
// output and, when a path is given, in that file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qova::kelvane {

// What the report reads from the other parts of the host at the moment it runs.
struct RunReportInputs {
    bool headless = false;
    std::filesystem::path summary_path;
    std::string checkpoint = "none";
    bool live_frame = false;
    uint64_t rom_xxh3_64 = 0;                 // the GameEntry's expected digest
    uint64_t overlay_sections_registered = 0; // code sections the entry registered
    bool pak_present = false;                 // a pak file was loaded at start-up
    bool controller_present = false;          // no-pak mode or a loaded pak
    uint64_t pak_read_count = 0;
    uint64_t pak_write_count = 0;
    bool pad_connected = false;               // the desktop renderer's input status
    std::string pad_device_name;
};

// The document, built in memory: "{", 79 key lines, "}", each ending in LF.
std::string build_gate6_summary(const RunReportInputs& inputs);

// Visible mode: shows the failure's detail (even an empty one) through
// `show_error_box` when a failure was recorded; nothing otherwise. Headless
// mode: writes the summary to the file (creating its folder; an error there
// is thrown as std::filesystem::filesystem_error) and to standard output.
void write_gate6_summary(const RunReportInputs& inputs, const std::function<void(const std::string&)>& show_error_box);

}  // namespace qova::kelvane
