// Hostile things where the program's options file belongs, through the whole
// program on the test cartridge: each is read as absent with a message on
// standard error, nothing is ever written through it, and the run never hangs
// (it is bounded by a maximum run time, and by an alarm in case the program
// stops answering at all). The options are first read by the game window's
// event pump, so each run has a real window on a private X server; F11 there
// changes the full-screen option twice, which writes the file: the hostile
// entry is then replaced by a regular file by a rename (a folder is left alone,
// with one report for both changes).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fifo.h"
#include "options/options_file.h"
#include "program_child.h"
#include "xvfb_rerun.h"

namespace {
namespace fs = std::filesystem;
using namespace qova::kelvane;
using namespace qova::kelvane::recomp;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool is_regular_entry(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

// Polls `condition` every 50 ms for up to `seconds`.
bool eventually(double seconds, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

struct HostileCase {
    const char* name;
    std::function<void(const fs::path& options)> make;
    const char* message;  // what the load says on standard error
    // Once the run is over: what must hold of the entry (and of what it led
    // to); `written` when the options were changed in a game window.
    std::function<void(const fs::path& options, bool written)> check;
};

const std::string kOversizeText = "{\"fullscreen\": true," + std::string(2 * kMaxPortOptionsFileBytes, ' ') + "}";

std::vector<HostileCase> hostile_cases() {
    return {
        {"fifo", [](const fs::path& p) { ASSERT_TRUE(kvtest::make_fifo(p)); },
         "is not read (it is not a regular file but a FIFO, a device or a socket); the default options are used.",
         [](const fs::path& p, bool written) {
             if (!written) {
                 EXPECT_TRUE(fs::is_fifo(fs::symlink_status(p)));
             }
         }},
        {"folder",
         [](const fs::path& p) {
             fs::create_directory(p);
             std::ofstream(p / "inside") << "kept";
         },
         "is not read (it is a folder); the default options are used.",
         [](const fs::path& p, bool) {
             EXPECT_TRUE(fs::is_directory(fs::symlink_status(p)));
             EXPECT_EQ(read_all(p / "inside"), "kept");
         }},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "is not read (it is not a regular file but a FIFO, a device or a socket); the default options are used.",
         [](const fs::path& p, bool written) {
             if (!written) {
                 EXPECT_EQ(fs::read_symlink(p), fs::path("/dev/zero"));
             }
             EXPECT_TRUE(fs::is_character_file("/dev/zero"));
         }},
        {"link loop",
         [](const fs::path& p) {
             fs::create_symlink(p.string() + ".other", p);
             fs::create_symlink(p, p.string() + ".other");
         },
         "is not read (it is a loop of links); the default options are used.",
         [](const fs::path& p, bool written) {
             if (!written) {
                 EXPECT_TRUE(fs::is_symlink(p));
             }
             EXPECT_TRUE(fs::is_symlink(p.string() + ".other"));
         }},
        {"oversize file", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << kOversizeText; },
         "cannot be used as it is (it is larger than 1 MiB); the default options are used, and it is kept beside "
         "the new file as port-options.json.unreadable-<UTC time> when an option changes.",
         [](const fs::path& p, bool written) {
             if (!written) {
                 EXPECT_EQ(fs::file_size(p), kOversizeText.size());
                 return;
             }
             // Kept, byte for byte, beside the new file.
             std::vector<fs::path> kept;
             for (const auto& e : fs::directory_iterator(p.parent_path())) {
                 if (e.path().filename().string().starts_with("port-options.json.unreadable-")) kept.push_back(e);
             }
             ASSERT_EQ(kept.size(), 1u);
             EXPECT_EQ(read_all(kept[0]), kOversizeText);
         }},
    };
}

class ProgramOptionsFile : public ::testing::Test {
protected:
    void SetUp() override {
        root = kvtest::fresh_case_folder("kv-options-entry");
        fs::create_directories(root / "xdg");
    }
    void TearDown() override { fs::remove_all(root); }

    // A fresh profile for one case; returns its options file.
    fs::path fresh_profile(const std::string& name) {
        std::string leaf = "profile-" + name;
        for (char& c : leaf) {
            if (c == ' ' || c == '/') c = '-';
        }
        profile = root / leaf;
        fs::create_directories(profile / "user-data");
        return profile / "user-data" / "port-options.json";
    }

    // Runs the program on the test cartridge in a child, with the profile of
    // the last fresh_profile() and its output in <profile>.log; `during` runs
    // in the parent while it runs.
    int run(const std::function<void(const kvtest::ProgramProcess&)>& during) {
        const fs::path log = profile.string() + ".log";
        kvtest::ProgramChild child;
        child.profile = profile;
        child.runtime_folder = root / "xdg";
        child.args = {"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"};
        child.alarm_seconds = 90;  // a program that hangs for good ends here
        child.display = true;
        child.stdout_file = log;
        child.stderr_file = log;
        child.error_box = [](const std::string&, const std::string& message) {
            std::fprintf(stderr, "error box: %s\n", message.c_str());
            return true;
        };
        // The user presses Play; the run is bounded.
        child.setup_choice = [](LaunchOptions& o) { o.max_seconds = 45; };
        child.during = during;
        const int status = kvtest::run_program_child(child).status;
        output = read_all(log);
        return status;
    }

    fs::path root;
    fs::path profile;
    std::string output;
};

// The standard output of a shell command, without its final line break.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Presses F11 in the game window, once the program shows it (there is no
// window manager to give it the focus). A loaded machine can take long to
// show the first window, so the wait is generous; the run's own bound is 45 s.
void press_f11_in_game_window() {
    std::string id;
    eventually(30, [&] {
        id = output_of("xdotool search --onlyvisible --name '^Kelvane Recompiled$' 2>/dev/null | head -1");
        return !id.empty();
    });
    ASSERT_FALSE(id.empty()) << "no game window to press F11 in";
    std::system(("timeout 5 xdotool windowfocus --sync " + id + " 2>/dev/null || xdotool windowfocus " + id).c_str());
    EXPECT_EQ(std::system("xdotool key F11"), 0);
}

TEST_F(ProgramOptionsFile, ChangesInTheGameWindowNeverWriteThroughAHostileEntry) {
    if (kvtest::rerun_under_xvfb()) return;
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        const fs::path options = fresh_profile(c.name);
        c.make(options);
        const bool a_folder = fs::is_directory(fs::symlink_status(options));
        const auto written = [&](bool fullscreen) {
            return is_regular_entry(options) && read_port_options_file_checked(options).state ==
                                                    PortOptionsFileState::Read &&
                   read_port_options_file(options).fullscreen == fullscreen;
        };
        const int status = run([&](const kvtest::ProgramProcess& program) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            press_f11_in_game_window();  // full screen on
            if (a_folder) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            } else {
                EXPECT_TRUE(eventually(10, [&] { return written(true); })) << "F11 wrote no options file";
            }
            press_f11_in_game_window();  // and off again
            if (a_folder) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            } else {
                EXPECT_TRUE(eventually(10, [&] { return written(false); })) << "the second F11 wrote nothing";
            }
            kill(static_cast<pid_t>(program.id), SIGTERM);
        });
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(count_of(output, "Kelvane Recompiled: the options file " + options.string() + " " + c.message), 1u)
            << output;
        // Two changes: a folder in the way is told once.
        EXPECT_EQ(count_of(output, "could not be written"), a_folder ? 1u : 0u) << output;
        c.check(options, !a_folder);
    }
}

}  // namespace
