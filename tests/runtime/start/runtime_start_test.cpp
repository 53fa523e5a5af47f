// The runtime start end to end on a tiny synthetic guest program, one run per
// child process.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/crash_signals.h"
#include "platform/virtual_memory.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/mod_registry_interface.h"
#include "runtime/heap/guest_heap.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/os/events/console.h"
#include "runtime/os/threads/thread_terminated.h"
#include "runtime/start/runtime_start.h"
#include "runtime/start/runtime_start_testing.h"
#include "shared_page.h"
#include "start_fixture.h"

namespace {

using namespace start_fixture;

// Used both as the registered game's id and as the stem of the stored ROM's file name, so the two
// must stay the same for the start to find the image.
constexpr const char* kGameId = "kv_start_test_game";
constexpr uint32_t kThreadEntry = 0x80001000u;

// What the child process observed, placed in shared memory for the parent to check after the child
// has ended. It must stay plain data: a pointer or a std::string would refer to memory that only
// the child has. The tests count on every field starting at 0.
struct Seen {
    int entry_calls;
    int init_hook_calls;
    uint32_t boot_words[4];
    uint32_t boot_copy;
    uint32_t save_type;
    int heap_ready;
    uint32_t heap_offset;
    int thread_calls;
    int hook_calls;
    uint64_t hook_a0, hook_sp;
    int hook_other_nonzero;
    uint32_t entry_seen_in_thread;
    int ticks;
    int sleeps;
    uint32_t final_status;
    // Whether the thread had an alternate signal stack, so that a stack
    // overflow on it reaches the crash reporter: 1 yes, -1 no, 0 not seen.
    int game_start_alt_stack, vi_alt_stack, gfx_alt_stack;
    char errors[2048];
};

Seen* g_seen = nullptr;
// Set by the first VI callback and read by the tick callback, hence atomic. The plain globals
// below are filled in by run_scenario before the runtime starts.
std::atomic<bool> g_begun{false};
std::string g_begin_id = kGameId;
bool g_sigterm_from_tick = false;
bool g_init_hook_refuses = false;

// Valid only for direct addresses from 0x80000000 up: 0x80000400 becomes offset 0x400 into guest
// memory. The word is read in the host's byte order.
uint32_t word(uint8_t* rdram, uint32_t address) { return *reinterpret_cast<uint32_t*>(rdram + (address - 0x80000000u)); }

// Captures the context a guest thread begins with. Registers 4 and 29 are a0 and sp; whatever else
// is nonzero is only counted, so one expectation of 0 covers the rest.
void thread_start_hook(uint8_t*, GuestContext* ctx) {
    ++g_seen->hook_calls;
    g_seen->hook_a0 = ctx->gpr[4];
    g_seen->hook_sp = ctx->gpr[29];
    for (int r = 0; r < 32; ++r) {
        if (r != 4 && r != 29 && ctx->gpr[r] != 0) ++g_seen->hook_other_nonzero;
    }
    // This group adds at most one to the count, however many of the four are nonzero.
    if (ctx->hi != 0 || ctx->lo != 0 || ctx->status != 0 || ctx->float_mode != 0) ++g_seen->hook_other_nonzero;
}

void guest_thread_body(uint8_t*, GuestContext*) {
    ++g_seen->thread_calls;
    g_seen->entry_seen_in_thread = recomp::current_thread_entry();
}

void game_init_hook(uint8_t*, GuestContext*) {
    ++g_seen->init_hook_calls;
    if (g_init_hook_refuses) {
        // The quit has to be requested before the throw, which leaves the hook at once. Without it
        // the start would have no reason to end, because boot_entry, which normally asks for the
        // quit, does not run.
        recomp::quit_game();  // as the host's hook does after recording its failure
        throw consoleos::thread_terminated();
    }
}

// Recording -1 for "no" keeps it apart from the 0 of a callback that was not reached. It has to be
// called on the thread being examined, since an alternate signal stack belongs to one thread.
int alt_stack_seen() { return platform::has_fatal_signal_stack() ? 1 : -1; }

// Stands in for the game's entry point. It copies what the start has prepared into the shared
// record, then runs one guest thread and asks for the quit.
void boot_entry(uint8_t* rdram, GuestContext*) {
    ++g_seen->entry_calls;
    g_seen->game_start_alt_stack = alt_stack_seen();
    const uint32_t addresses[4] = {0x80000300u, 0x80000308u, 0x8000030Cu, 0x80000318u};
    for (int i = 0; i < 4; ++i) g_seen->boot_words[i] = word(rdram, addresses[i]);
    g_seen->boot_copy = word(rdram, 0x80000400u);
    g_seen->save_type = recomp::get_save_type();
    const auto heap = recomp::guest_heap_stats(rdram);
    g_seen->heap_ready = heap.ready;
    g_seen->heap_offset = heap.offset;
    // The thread is started by address, so its function has to be registered at that address
    // first.
    recomp::register_function_at_vram(kThreadEntry, guest_thread_body);
    // The stack pointer is the sign-extended 64-bit form of 0x803FF000. The thread start hook must
    // see exactly this value in sp and the 5 in a0.
    recomp::run_guest_thread_entry(rdram, kThreadEntry, 0xFFFFFFFF803FF000ull, 5);
    if (!g_sigterm_from_tick) recomp::quit_game();  // else only the signal ends the run
}

void on_vi() {
    // The callback may come many times, but exchange returns false just once, so the game is begun
    // a single time. The flag is already set when begin_game is called.
    if (!g_begun.exchange(true)) {
        g_seen->vi_alt_stack = alt_stack_seen();
        recomp::begin_game(g_begin_id, "");
    }
}

std::unique_ptr<consoleos::renderer::RendererContext> make_renderer(uint8_t* rdram, consoleos::WindowHandle window,
                                                                    uint8_t flags) {
    g_seen->gfx_alt_stack = alt_stack_seen();
    return make_null_renderer(rdram, window, flags);
}

void on_error(const char* text) {
    // The size given to strncat is the room left without the terminator: 2047 characters while the
    // buffer is empty. Messages are appended, so an unexpected second error also breaks the exact
    // comparison in the tests.
    std::strncat(g_seen->errors, text, sizeof(g_seen->errors) - std::strlen(g_seen->errors) - 1);
    recomp::quit_game();  // as the host does: a shown error ends the run
}

void on_tick(void*) {
    ++g_seen->ticks;
    // Waits for g_begun so that the signal does not arrive before the VI callback has run. Later
    // ticks raise it again until the main loop ends.
    if (g_sigterm_from_tick && g_begun.load()) std::raise(SIGTERM);
}

void count_sleep() { ++g_seen->sleeps; }

// A mod registry in which everything succeeds except loading. Of its two failures one has a reason
// text and a known display name and the other has neither, so the message must show "Bad Mod: ...
// (no code)" for the first and the bare id "other_mod" for the second.
class FailingMods final : public recomp::IModRegistry {
public:
    bool add_game_id(const std::string&) override { return true; }
    void set_mod_list_path(const std::filesystem::path&) override {}
    void set_config_storage_folder(const std::filesystem::path&) override {}
    std::vector<recomp::ModOpenProblem> discover_mods(const std::filesystem::path&) override { return {}; }
    void apply_mod_list_file() override {}
    bool set_latest_game_mode(const std::string&) override { return true; }
    std::vector<recomp::ModLoadProblem> load_active_mods(const recomp::GameEntry&, const std::string&,
                                                         uint8_t*, uint32_t, int32_t& used) override {
        used = 0;
        return {{"bad_mod", recomp::ModLoadResult::FailedToLoadCode, "no code"},
                {"other_mod", recomp::ModLoadResult::InvalidGame, ""}};
    }
    std::optional<recomp::ModSummary> find_mod_summary(const std::string& id) const override {
        if (id == "bad_mod") return recomp::ModSummary{"bad_mod", "Bad Mod"};
        return std::nullopt;
    }
};

// The system's address space, with making it read-write refused.
class RefusedCommit final : public platform::VirtualMemory {
public:
    // Only this step is overridden; the rest of the address space handling is inherited and works
    // as usual, so the failure comes at the commit and not earlier.
    bool commit_read_write(uint8_t*, std::size_t, std::string& error) override {
        error = "refused";
        return false;
    }
};

enum class Cartridge { good, missing, too_short };

// The defaults describe a run that boots and quits normally. A test changes just what it is about.
struct Scenario {
    Cartridge cartridge = Cartridge::good;
    bool quit_before_start = false;
    bool failing_mods = false;
    bool sigterm_from_tick = false;
    bool init_hook_refuses = false;
    bool refuse_commit = false;
    // A section table with two sections in the boot range and one beyond it,
    // registered with this boot section count (none registered when negative).
    int boot_sections_claimed = -1;
    std::string begin_id = kGameId;
};

// The section beyond the boot range comes first on purpose: counting has to go by address, not by
// position. The sections at 0x80000400 and 0x80001400 make the count 2, so a claim of 2 boots and
// a claim of 3 is refused.
CodeSection g_table[] = {
    {0x200000, 0x80200000u, 0x100, 0, nullptr, 0, nullptr, 0, 0},
    {0x1000, 0x80000400u, 0x100, 0, nullptr, 0, nullptr, 0, 1},
    {0x2000, 0x80001400u, 0x100, 0, nullptr, 0, nullptr, 0, 2},
};

// Runs in the child process. Everything is registered before start_runtime, which comes back only
// when the run has ended; results travel through g_seen, so the return value merely says that the
// function reached its end.
int run_scenario(const Scenario& scenario) {
    g_begin_id = scenario.begin_id;
    g_sigterm_from_tick = scenario.sigterm_from_tick;
    g_init_hook_refuses = scenario.init_hook_refuses;
    const auto folder = fresh_folder("run");
    recomp::set_config_folder(folder);
    recomp::install_runtime_services();

    // Expected back as the word 0xDEADBEEF at guest 0x80000400, which also checks that the copy
    // puts cartridge bytes in the order in which guest words are read.
    const std::vector<uint8_t> boot = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::size_t size = scenario.cartridge == Cartridge::too_short ? 0x80000 : 0x200000;
    const auto image = make_image(size, "KV START TEST", boot);
    recomp::GameEntry entry;
    // Computed from the very image in use, so the short cartridge also matches its hash and is
    // refused for its length instead.
    entry.rom_hash = digest(image);
    entry.internal_name = "KV START TEST";
    entry.display_name = "Start test";
    entry.game_id = kGameId;
    entry.save_type = 3;
    entry.entrypoint_address = 0xFFFFFFFF80000400ull;
    entry.entrypoint = boot_entry;
    entry.thread_start_hook = thread_start_hook;
    entry.game_init_hook = game_init_hook;
    // Static because the registry is installed by address and must outlive this block.
    static FailingMods failing;
    if (scenario.failing_mods) {
        entry.mod_game_id = "kv_start_test";
        std::lock_guard lock(recomp::mod_mutex());
        recomp::install_mod_registry(&failing);
    }
    recomp::register_game(entry);
    // Zero still registers the table but names no count, which is a different case from the
    // negative default that registers nothing.
    if (scenario.boot_sections_claimed >= 0) {
        recomp::register_code_sections(
            {g_table, std::size(g_table), std::size(g_table), static_cast<std::size_t>(scenario.boot_sections_claimed)},
            {});
    }
    // For a missing cartridge the game is registered all the same, but no file is stored for it.
    if (scenario.cartridge != Cartridge::missing) write_file(folder / (std::string(kGameId) + ".z64"), image);

    recomp::start_testing::set_wait_loop_sleep(count_sleep);
    if (scenario.quit_before_start) recomp::quit_game();

    consoleos::PortTables port;
    port.rsp = recomp::rsp_runner_callbacks();
    port.renderer.create_render_context = make_renderer;
    port.event.on_vi = on_vi;
    port.error.show_message = on_error;
    const consoleos::GuestThreadHooks thread_hooks = recomp::run_thread_hooks();
    consoleos::Console console(port, recomp::run_event_environment(), thread_hooks);
    recomp::RuntimeStartConfig config;
    config.version = {1, 2, 3, "-test"};
    config.gfx_callbacks.tick = on_tick;
    RefusedCommit refusing;
    // The optional keeps the replacement in force from here to the end of the function, covering
    // the whole start. Declared after the object it refers to, it is destroyed before it.
    std::optional<platform::ScopedVirtualMemory> refused;
    if (scenario.refuse_commit) refused.emplace(refusing);
    recomp::start_runtime(console, config);
    // Can be read only now, after the start has returned; the parent has no access to the child's
    // own runtime state.
    g_seen->final_status = recomp::start_testing::game_status();
    std::filesystem::remove_all(folder);
    return 0;
}

class RuntimeStart : public ::testing::Test {
protected:
    void SetUp() override {
        // The page must exist before the child is started, so that both processes see the same
        // memory. A fresh one per test keeps counts from adding up.
        page_ = std::make_unique<kvtest::SharedPage<Seen>>();
        g_seen = page_->get();
        ASSERT_NE(g_seen, nullptr);
    }
    void TearDown() override {
        g_seen = nullptr;
        page_.reset();
    }
    int run(const Scenario& scenario) {
        return run_in_child([&] { return run_scenario(scenario); });
    }

private:
    std::unique_ptr<kvtest::SharedPage<Seen>> page_;
};

TEST_F(RuntimeStart, BootsTheGameWithBootWordsAndBootCodeAndReturnsAfterTheQuit) {
    ASSERT_EQ(run({}), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->entry_calls, 1);
    EXPECT_EQ(g_seen->init_hook_calls, 1);
    EXPECT_EQ(g_seen->boot_words[0], 1u);
    EXPECT_EQ(g_seen->boot_words[1], 0xB0000000u);
    EXPECT_EQ(g_seen->boot_words[2], 0u);
    EXPECT_EQ(g_seen->boot_words[3], 0x800000u);
    EXPECT_EQ(g_seen->boot_copy, 0xDEADBEEFu);  // cartridge 0x1000 reached 0x80000400
    EXPECT_EQ(g_seen->save_type, 3u);
    EXPECT_EQ(g_seen->heap_ready, 1);  // no mods: the heap starts at 0x81000000
    EXPECT_EQ(g_seen->heap_offset, 0x01000000u);
    EXPECT_EQ(g_seen->final_status, 1u);
}

TEST_F(RuntimeStart, TheGameStartVIAndGfxThreadsHaveAlternateSignalStacks) {
    ASSERT_EQ(run({}), 0);
    // Compared with 1 and not merely with nonzero, because a thread without the stack records -1.
    EXPECT_EQ(g_seen->game_start_alt_stack, 1);
    EXPECT_EQ(g_seen->vi_alt_stack, 1);
    EXPECT_EQ(g_seen->gfx_alt_stack, 1);
}

TEST_F(RuntimeStart, GuestThreadBeginsWithItsArgumentAndStackAndNothingElse) {
    ASSERT_EQ(run({}), 0);
    EXPECT_EQ(g_seen->hook_calls, 1);
    EXPECT_EQ(g_seen->hook_a0, 5u);
    EXPECT_EQ(g_seen->hook_sp, 0xFFFFFFFF803FF000ull);
    EXPECT_EQ(g_seen->hook_other_nonzero, 0);
    EXPECT_EQ(g_seen->thread_calls, 1);
    EXPECT_EQ(g_seen->entry_seen_in_thread, kThreadEntry);
}

TEST_F(RuntimeStart, AGameInitHookThatEndsTheThreadStopsTheStartBeforeTheEntry) {
    Scenario scenario;
    scenario.init_hook_refuses = true;
    ASSERT_EQ(run(scenario), 0);  // no terminate: the start returns normally
    EXPECT_EQ(g_seen->init_hook_calls, 1);
    EXPECT_EQ(g_seen->entry_calls, 0);
    // Only boot_entry fills in this field, so it keeps its initial 0 when the entry is not
    // reached.
    EXPECT_EQ(g_seen->heap_ready, 0);
    EXPECT_STREQ(g_seen->errors, "");
}

TEST_F(RuntimeStart, QuitBeforeStartEndsWithoutLoadingTickingOrSleeping) {
    Scenario scenario;
    scenario.quit_before_start = true;
    ASSERT_EQ(run(scenario), 0);
    EXPECT_EQ(g_seen->entry_calls, 0);
    EXPECT_EQ(g_seen->ticks, 0);
    EXPECT_EQ(g_seen->sleeps, 0);
    EXPECT_EQ(g_seen->final_status, 2u);
    EXPECT_STREQ(g_seen->errors, "");
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The error is the complete text expected, compared exactly.
struct FailureCase {
    const char* name;
    Scenario scenario;
    const char* error;
};

class RuntimeStartFailure : public RuntimeStart, public ::testing::WithParamInterface<FailureCase> {};

// One test body serves all failures: showing the error makes on_error request the quit, and that
// is what lets start_runtime return and the child end with 0.
TEST_P(RuntimeStartFailure, ShowsTheErrorDoesNotEnterTheGameAndStillReturns) {
    ASSERT_EQ(run(GetParam().scenario), 0);
    EXPECT_EQ(g_seen->entry_calls, 0);
    EXPECT_STREQ(g_seen->errors, GetParam().error);
}

Scenario with_cartridge(Cartridge c) {
    Scenario s;
    s.cartridge = c;
    return s;
}
Scenario with_mods() {
    Scenario s;
    s.failing_mods = true;
    return s;
}
Scenario with_commit_refused() {
    Scenario s;
    s.refuse_commit = true;
    return s;
}
// The count is the number of boot sections the registration claims, not the number in the table,
// which stays at three with two of them in the boot range.
Scenario with_boot_sections_claimed(int count) {
    Scenario s;
    s.boot_sections_claimed = count;
    return s;
}
Scenario with_id(const char* id) {
    Scenario s;
    s.begin_id = id;
    return s;
}

// The two count cases share a table and differ in the claim: 3 is quoted back as the game's
// number, while 0 falls back to the game's own 2579. Both report the 2 sections actually found.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeStartFailure,
    ::testing::Values(
        FailureCase{"missing_stored_rom", with_cartridge(Cartridge::missing),
                    "Error opening stored ROM! Please restart this program."},
        FailureCase{"image_shorter_than_boot_copy", with_cartridge(Cartridge::too_short),
                    "The cartridge image is too short to hold the boot code."},
        FailureCase{"mods_fail_then_quit", with_mods(),
                    "Error loading mods:\n\nBad Mod: Failed to load mod code (no code)\nother_mod: Invalid game\n"},
        FailureCase{"guest_memory_refused", with_commit_refused(), "Failed to allocate memory!"},
        FailureCase{"boot_range_count_differs", with_boot_sections_claimed(3),
                    "The game code in this build does not match the game: its boot segment holds 2 code sections "
                    "where the game has 3. The game cannot start."},
        // A registration that names no count is checked against the game's own.
        FailureCase{"boot_range_count_not_named", with_boot_sections_claimed(0),
                    "The game code in this build does not match the game: its boot segment holds 2 code sections "
                    "where the game has 2579. The game cannot start."},
        FailureCase{"unregistered_game", with_id("no_such_game"),
                    "The selected game \"no_such_game\" is not registered."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeStart, TerminationSignalRequestsTheQuitFromTheMainLoop) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the termination request is a console control event, which reaches every "
                    "process of the console (the test runner too), not a signal a process raises on itself";
#endif
    Scenario scenario;
    // In this scenario boot_entry does not ask for the quit, so the run can end normally only if
    // the raised signal is turned into one. A lost signal would show up as a hang.
    scenario.sigterm_from_tick = true;
    ASSERT_EQ(run(scenario), 0);  // not ended by the signal, and no hang
    EXPECT_GT(g_seen->ticks, 0);
}

TEST_F(RuntimeStart, ASectionTableWhoseBootRangeHoldsTheGamesCountBoots) {
    // The counterpart of the two refused counts: a claim of 2 equals what the table holds in the
    // boot range, and the third section beyond it does not matter.
    ASSERT_EQ(run(with_boot_sections_claimed(2)), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->entry_calls, 1);
}

}  // namespace
