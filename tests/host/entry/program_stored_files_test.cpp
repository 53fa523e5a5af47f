// Stored files and hostile input through the program: run_program in a child
// process with a profile of its own, the setup window replaced by one that
// accepts at once (Play), everything else as the program wires it. Each run
// is bounded: the child ends itself after 60 s, so a run that hangs fails.
//
// Where the child is this program started again on the case, it runs the
// case from its start to reach its own run: what each run is given is put in
// place, and checked after it, by the case's first process only (a child
// that put it again would change what its parent looks at).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_case.h"
#include "ended_process.h"
#include "fifo.h"
#include "file_state.h"
#include "host/files/controller_pak_recovery.h"
#include "runtime/game/rom.h"
#include "program_child.h"
#include "shared_page.h"
#include "symbolic_links.h"

namespace {
namespace fs = std::filesystem;
using namespace qova::kelvane;

struct Shared {
    char boxes[4096];
};

struct RunResult {
    int status = -1;
    std::string boxes;
    std::string errors;  // standard error
};

// The hostile things a path can lead to, each made at `path`.
struct Hostile {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool fifo = false;  // needs a FIFO in a folder
    bool link = false;  // needs a symbolic link

    // Whether it can be made on this system (elsewhere the case cannot arise).
    bool can_arise() const {
        return (!fifo || kvtest::fifos_exist()) && (!link || kvtest::symbolic_links_exist());
    }
};

std::vector<Hostile> hostile_files(std::size_t oversize) {
    return {
        {"FIFO", [](const fs::path& p) { ASSERT_TRUE(kvtest::make_fifo(p)); }, true, false},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"/dev/zero through a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false, true},
        {"link loop", [](const fs::path& p) { fs::create_symlink(p, p); }, false, true},
        {"oversize",
         [oversize](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << "x";
             fs::resize_file(p, oversize);  // sparse: the size without the bytes
         }},
    };
}

// What is at a path, to tell that nothing was written there.
std::string describe(const fs::path& p) { return kvtest::file_state(p); }

class ProgramStoredFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root = kvtest::fresh_case_folder("kv-stored");
        fs::create_directories(profile() / "user-data");
        fs::create_directories(root / "xdg");
        ASSERT_NE(shared.get(), nullptr);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path profile() const { return root / "profile"; }

    RunResult run(const std::vector<std::string>& args) {
        std::memset(shared->boxes, 0, sizeof(shared->boxes));
        kvtest::ProgramChild child;
        child.profile = profile();
        child.runtime_folder = root / "xdg";
        child.args = args;
        child.collect_stderr = true;
        Shared* out = shared.get();
        child.error_box = [out](const std::string&, const std::string& message) {
            kvtest::append_line(out->boxes, sizeof(out->boxes), message);
            return true;
        };
        const kvtest::ProgramRun run = kvtest::run_program_child(child);
        RunResult result;
        result.status = run.status;
        result.boxes = shared->boxes;
        result.errors = run.collected;
        return result;
    }

    fs::path root;
    kvtest::SharedPage<Shared> shared;
    const bool parent = !kvtest::is_child_case();  // the case's first process
};

TEST_F(ProgramStoredFiles, APakPathThatIsTheCartridgeEndsTheLaunchAndLeavesTheCartridge) {
    const fs::path cartridge = root / "kelvane.z64";
    std::vector<fs::path> paks{cartridge};
    if (kvtest::symbolic_links_exist()) paks.push_back(root / "link.pak");  // a case that arises where links do
    if (parent) {
        fs::copy_file(KV_TESTCART_IMAGE_PATH, cartridge);
        if (paks.size() > 1) fs::create_symlink(cartridge, root / "link.pak");
    }
    const std::string before = describe(cartridge);
    for (const fs::path& pak : paks) {
        SCOPED_TRACE(pak);
        const RunResult r = run({"--rom", cartridge.string(), "--controller-pak", pak.string()});
        if (!parent) continue;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.boxes, std::string(kPakIsCartridgeMessage) + "\n");
        EXPECT_EQ(describe(cartridge), before);
    }
    EXPECT_EQ(fs::file_size(cartridge), fs::file_size(KV_TESTCART_IMAGE_PATH));
}

TEST_F(ProgramStoredFiles, AHostileCartridgeIsRefusedByTheRuntimeWithoutWaiting) {
    // The setup window's check is passed over (the test's window accepts
    // anything): the runtime's own read must refuse these by itself.
    for (const Hostile& h : hostile_files(::recomp::kMaxCartridgeImageSize + 1)) {
        SCOPED_TRACE(h.name);
        if (!h.can_arise()) continue;
        const fs::path rom = root / "hostile.z64";
        if (parent) {
            fs::remove_all(rom);
            h.make(rom);
        }
        const std::string before = describe(rom);
        const RunResult r = run({"--rom", rom.string(), "--controller-no-pak"});
        if (!parent) continue;
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.boxes, "Runtime validation code 1\n");
        EXPECT_EQ(describe(rom), before);
        fs::remove_all(rom);
    }
}

TEST_F(ProgramStoredFiles, AHostileControllerPakIsRefusedAndNothingIsWrittenThroughIt) {
    for (const Hostile& h : hostile_files(1024 * 1024)) {
        SCOPED_TRACE(h.name);
        if (!h.can_arise()) continue;
        const fs::path pak = root / "hostile.pak";
        if (parent) {
            fs::remove_all(pak);
            h.make(pak);
        }
        const std::string before = describe(pak);
        const RunResult r = run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-pak", pak.string()});
        if (!parent) continue;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.boxes, "controller pak must be exactly 32,768 bytes\n");
        EXPECT_EQ(describe(pak), before);
        fs::remove_all(pak);
        // No temporary file or backup was made beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 2) << "only the profile and xdg folders";
    }
}

TEST_F(ProgramStoredFiles, AHostileLauncherIniIsReadAsAbsentWithAMessageAndNeverWritten) {
    const fs::path ini = profile() / "launcher.ini";
    const struct {
        const char* reason;
    } reasons[] = {
        {"it is not a regular file"},
        {"it is not a regular file"},
        {"it is not a regular file"},
        {"it cannot be read (system error 40: Too many levels of symbolic links)"},
        {"it is larger than 1 MiB"},
    };
    const auto cases = hostile_files(2 * 1024 * 1024);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (!cases[i].can_arise()) continue;
        if (parent) {
            fs::remove_all(ini);
            cases[i].make(ini);
        }
        const std::string before = describe(ini);
        // The run goes on without the settings; it ends when the game window
        // cannot open (there is no video driver), as any run here does.
        const RunResult r = run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"});
        if (!parent) continue;
        EXPECT_EQ(r.status, 6) << r.boxes << r.errors;
        const std::string line = "Kelvane Recompiled: the launcher settings file " + ini.string() +
                                 " is ignored: " + reasons[i].reason + ".\n";
        EXPECT_NE(r.errors.find(line), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find(line), r.errors.rfind(line)) << "said once";
        EXPECT_EQ(describe(ini), before);
        fs::remove_all(ini);
    }
}

TEST_F(ProgramStoredFiles, TheStartRemovesTemporaryFilesOfEndedRunsOnly) {
    // A process id that no process has now: a child that has ended. The
    // files are the first process's to put (a child runs the program on them).
    const std::uint32_t ended = parent ? kvtest::ended_process_id() : 0;
    const std::string gone = std::to_string(ended), alive = std::to_string(kvtest::case_origin_process_id());
    const fs::path data = profile() / "user-data";
    const std::vector<fs::path> stale = {
        profile() / ("launcher.ini.tmp." + gone + ".5.0"),
        data / ("controller.pak.tmp." + gone + ".5.0"),
        data / ("port-options.json.tmp." + gone + ".9.2"),
    };
    const std::vector<fs::path> kept = {
        profile() / ("launcher.ini.tmp." + alive + ".5.0"),  // its writer runs
        data / ("controller.pak.backup." + gone + ".5.0"),
        data / "notes.tmp",
    };
    if (parent) {
        ASSERT_NE(ended, 0u) << "no process could be started and seen to end";
        for (const auto& p : stale) std::ofstream(p) << "partial";
        for (const auto& p : kept) std::ofstream(p) << "kept";
    }
    const RunResult r = run({"--rom", KV_TESTCART_IMAGE_PATH, "--controller-no-pak"});
    EXPECT_EQ(r.status, 6) << r.boxes << r.errors;
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
