// The mod toolchain as a modder runs it: tools/mods/build-mod.py on real
// descriptions and C files in a scratch folder. A fault names itself, exits
// with 1 and writes nothing; a good build's package holds the three files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "command_status.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string. Binary mode keeps each byte as stored,
// which the comparison of package entries needs.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// The temporary stream closes at the end of the statement, so a program started next sees the
// whole text. An existing file is overwritten.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test gets its own scratch folder, writes its C sources there and runs the tool through
// build(), which puts the description beside them.
class BuildModTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with dir_
        // empty.
        if (!KV_TOOLS_RUN_HERE) GTEST_SKIP() << "the mod toolchain's programs are the build machine's, which this cross-built test cannot run";
        // The test's name keeps the folders of different tests apart. Two runs with the same seed
        // get the same path, so the folder may already exist.
        dir_ = fs::temp_directory_path() / ("kv-build-mod-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an interrupted run could otherwise satisfy a check that a file exists.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs the tool on `description` (with `extra` arguments); its exit
    // status, with stderr in `errors`.
    int build(const std::string& description, std::string& errors, const fs::path& out, const std::string& extra = "") {
        // Every call overwrites the same description file. The sources are named in it by bare
        // file name and lie in the same folder; the command changes no directory.
        write_text(dir_ / "mod-build.json", description);
        // The shell that std::system starts does the 2> redirection, which empties errors.txt on
        // each run. `extra` is pasted in as it is, so it has to begin with a space.
        const std::string command = std::string(KV_PYTHON) + " " + KV_BUILD_MOD + " " + (dir_ / "mod-build.json").string() +
                                    " --output-dir " + out.string() + " --clang " + KV_CLANG + " --lld " + KV_LLD +
                                    " --readelf " + KV_READELF + extra + " 2> " + (dir_ / "errors.txt").string();
        const int status = std::system(command.c_str());
        errors = read_text(dir_ / "errors.txt");
        // What std::system returns is encoded differently from platform to platform, so it is
        // converted before a test compares it with 0 or 1.
        return kvtest::command_exit_status(status);
    }

    fs::path dir_;
};

// The initializer of keep stores the address of other_add in a data word. An import can be called,
// as direct does, but this use of its address is what the tool has to refuse.
constexpr const char* kSource = R"(
extern int other_add(int);
int (*keep)(int) = other_add;
int keep_call(int x) { return keep(x); }
int direct(int x) { return other_add(x) + 1; }
)";

TEST_F(BuildModTool, AFaultNamesItselfExitsWithOneAndWritesNothing) {
    write_text(dir_ / "a.c", kSource);
    write_text(dir_ / "direct.c", "extern int other_add(int);\nint direct(int x) { return other_add(x) + 1; }\n");
    write_text(dir_ / "broken.c", "int broken(int x) { return x +; }\n");
    // Ends in a comma, so that each case adds its remaining keys and the closing brace.
    const std::string head = R"("game_id": "kelvane_testcart", "version": "1.0.0", )";
    // `error` is a fragment looked for anywhere in stderr, so a message may carry more, such as
    // the address after "used at 0x".
    struct Case {
        const char* name;
        std::string description;
        const char* error;
    };
    // The cases fail at different stages: reading the description, compiling, linking, and
    // checking the linked result. direct.c without "imports" compiles, for example, and only its
    // link reports the undefined symbol. The vram 0x1_0000_0000 is 2^32, one more than 32 bits can
    // hold.
    const Case cases[] = {
        {"no id", "{" + head + R"("sources": ["direct.c"]})", R"(the description needs "id")"},
        {"unknown key", "{" + head + R"("id": "m", "colour": 1, "sources": ["direct.c"]})",
         "unknown keys in the description: colour"},
        {"no sources", "{" + head + R"("id": "m"})", R"(the description needs "sources")"},
        {"not an object", "[1, 2]", "is not a JSON object"},
        {"undeclared dependency", "{" + head + R"("id": "m", "sources": ["direct.c"], "imports": {"other": ["other_add"]}})",
         "imports from other, which the manifest's dependencies do not name"},
        {"an import's address taken", "{" + head + R"("id": "m", "sources": ["a.c"], "imports": {"*": ["other_add"]}})",
         "other_add is used at 0x"},
        {"an import not declared", "{" + head + R"("id": "m", "sources": ["direct.c"]})", "undefined symbol: other_add"},
        {"a hook neither at entry nor at return",
         "{" + head + R"("id": "m", "sources": ["direct.c"], "imports": {"*": ["other_add"]},
           "hooks": [{"function": "direct", "section_rom": 4096, "vram": "0x80000400", "at": "middle"}]})",
         R"(a hook's "at" is "entry" or "return")"},
        {"a bad address",
         "{" + head + R"("id": "m", "sources": ["direct.c"], "imports": {"*": ["other_add"]},
           "replacements": [{"function": "direct", "section_rom": "0x1000", "vram": "0x1_0000_0000"}]})",
         "replacement vram"},
        {"an export that is no function", "{" + head + R"("id": "m", "sources": ["direct.c"], "imports": {"*": ["other_add"]},
           "exports": ["missing"]})",
         "export: no function missing in the mod"},
        {"C that does not compile", "{" + head + R"("id": "m", "sources": ["broken.c"]})", "clang failed"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir_ / "out";
        // Each case starts without an output folder, so a code file found afterwards can only come
        // from this run.
        fs::remove_all(out);
        std::string errors;
        EXPECT_EQ(build(c.description, errors, out), 1) << c.name;
        // An uncaught Python exception also exits with 1; the tool's own prefix tells a reported
        // fault from a traceback.
        EXPECT_NE(errors.find("build-mod: "), std::string::npos) << c.name << ": " << errors;
        EXPECT_NE(errors.find(c.error), std::string::npos) << c.name << ": " << errors;
        EXPECT_FALSE(fs::exists(out / "mod_syms.bin")) << c.name;
        EXPECT_FALSE(fs::exists(out / "mod_binary.bin")) << c.name;
    }
}

TEST_F(BuildModTool, ThePackageHoldsTheManifestAndBothCodeFiles) {
    write_text(dir_ / "direct.c", "extern int other_add(int);\nint direct(int x) { return other_add(x) + 1; }\n");
    const fs::path out = dir_ / "out";
    std::string errors;
    // The rest of the test reads the package, so a failed build ends it here and prints the tool's
    // stderr.
    ASSERT_EQ(build(R"({"game_id": "kelvane_testcart", "id": "direct_mod", "version": "2.0.1", "sources": ["direct.c"],
                       "dependencies": ["core:1.0.0"], "imports": {"core": ["other_add"]}})",
                    errors, out),
              0)
        << errors;
    // The package takes its file name from "id".
    ASSERT_TRUE(fs::exists(out / "direct_mod.nrm"));
    const fs::path unpacked = dir_ / "unpacked";
    // Python's own zipfile module unpacks the package, so the test also shows that it is an
    // ordinary zip archive.
    const std::string command = std::string(KV_PYTHON) + " -m zipfile -e " + (out / "direct_mod.nrm").string() + " " +
                                unpacked.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::size_t entries = 0;
    // Each unpacked entry must equal, byte for byte, the file of the same name in the output
    // folder. The loop alone would not notice an absent entry; the count after it does.
    for (const auto& entry : fs::directory_iterator(unpacked)) {
        ++entries;
        EXPECT_EQ(read_text(entry.path()), read_text(out / entry.path().filename())) << entry.path();
    }
    EXPECT_EQ(entries, 3u);
    const std::string manifest = read_text(unpacked / "mod.json");
    // The description gives no display name, authors or minimum version: the tool fills in the id,
    // an empty list and "0.0.0".
    for (const char* part : {R"("game_id": "kelvane_testcart")", R"("id": "direct_mod")", R"("display_name": "direct_mod")",
                             R"("version": "2.0.1")", R"("authors": [])", R"("minimum_recomp_version": "0.0.0")",
                             R"("core:1.0.0")"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part << "\n" << manifest;
    EXPECT_EQ(manifest.find("sources"), std::string::npos);  // the code keys stay out of the manifest
    EXPECT_EQ(manifest.find("imports"), std::string::npos);
}

// A folder of headers (the game's addresses, say) reaches every source.
TEST_F(BuildModTool, AHeaderFolderGivenToTheToolReachesTheSources) {
    // The header lies one folder below offset.c, so the quoted include does not find it without
    // the extra search path.
    fs::create_directories(dir_ / "include");
    write_text(dir_ / "include" / "offset.h", "#define OFFSET 7\n");
    write_text(dir_ / "offset.c", "#include \"offset.h\"\nint offset(int x) { return x + OFFSET; }\n");
    const std::string description = R"({"game_id": "kelvane_testcart", "id": "m", "version": "1.0.0", "sources": ["offset.c"]})";
    std::string errors;
    // The same description is built twice into separate folders. The failure without the option
    // shows that the later success is due to --include-dir.
    EXPECT_EQ(build(description, errors, dir_ / "without"), 1);
    EXPECT_NE(errors.find("offset.h"), std::string::npos) << errors;
    EXPECT_EQ(build(description, errors, dir_ / "with", " --include-dir " + (dir_ / "include").string()), 0) << errors;
    EXPECT_TRUE(fs::exists(dir_ / "with" / "mod_binary.bin"));
}

}  // namespace
