#include "runtime/start/runtime_start.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/address_wait.h"
#include "platform/file_system.h"
#include "platform/host_thread.h"
#include "platform/quit_signals.h"
#include "runtime/game/game_entry.h"
#include "runtime/game/game_services.h"
#include "runtime/game/mod_registry_interface.h"
#include "runtime/game/rom.h"
#include "runtime/game/save_store.h"
#include "runtime/heap/guest_heap.h"
#include "runtime/layout/console_records.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/heap_exports.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/os/events/console.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/events/console_services.h"
#include "runtime/os/sync/host_semaphore.h"
#include "runtime/os/threads/message_queue.h"
#include "runtime/os/threads/thread_terminated.h"
#include "runtime/start/runtime_start_testing.h"

namespace recomp {
namespace {

constexpr uint32_t kStatusNone = 0;
constexpr uint32_t kStatusStart = 1;
constexpr uint32_t kStatusQuitBeforeStart = 2;

constexpr uint32_t kBootCartOffset = kBootRangeRom;
constexpr uint32_t kBootSize = kBootRangeSize;
constexpr uint32_t kModBase = 0x81000000u;
constexpr const char* kStoredRomError = "Error opening stored ROM! Please restart this program.";

// The run's state, read by the natives and the console threads the generated code reaches through its C ABI.
std::atomic<uint32_t> g_status{kStatusNone};
std::atomic<bool> g_exit{false};
// Signalled once after the wait loop. It stays signalled: every waiter takes
// the one count and gives it back, so a second waiter cannot block for ever.
consoleos::HostSemaphore g_exit_signal;

// The current game, set by begin_game from any thread and read by the C ABI natives' services.
std::mutex g_game_mutex;
std::optional<std::string> g_game_id;
std::string g_game_mode;
// The entry of the game being run, captured once at game start so that a
// concurrent quit_game clearing the current game cannot make a later lookup
// miss it. Entries are never removed from the game map.
std::atomic<const GameEntry*> g_running_entry{nullptr};

// The config folder and version, read through the game services by natives and saves (C ABI).
std::mutex g_state_mutex;
std::filesystem::path g_config_folder;
Version g_version;
std::atomic<uint32_t> g_save_type{0};

// The entry of the guest thread running on this host thread: a per-thread scheduler slot.
thread_local uint32_t t_thread_entry = 0;

// The export registrars, added before the start by whoever owns the exports (the mod registry).
std::mutex g_hooks_mutex;
std::vector<void (*)()> g_export_registrars;

// A test's replacement of the wait loop's sleep; the runtime's wait loop has no object to carry it.
std::atomic<void (*)()> g_wait_sleep{nullptr};

struct StartRecord {
    uint8_t* rdram;
    consoleos::WindowHandle window;
};

void wait_loop_sleep() {
    if (auto sleep = g_wait_sleep.load()) {
        sleep();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void show_error(const std::string& text) { consoleos::show_error_message(text.c_str()); }

void prepare_mod_folders(const std::filesystem::path& config) {
    const std::filesystem::path mods = config / "mods";
    const std::filesystem::path mod_config = config / "mod_config";
    platform::make_folders_or_throw(mods);
    platform::make_folders_or_throw(mod_config);
    std::lock_guard lock(mod_mutex());
    mod_registry().set_mod_list_path(config / "mods.json");
    mod_registry().set_config_storage_folder(mod_config);
}

// A package the scan leaves out is only missing from the game's mods; one
// line each on standard error says which and why.
void scan_mods(const std::filesystem::path& config) {
    std::vector<ModOpenProblem> problems;
    {
        std::lock_guard lock(mod_mutex());
        problems = mod_registry().discover_mods(config / "mods");
    }
    for (const ModOpenProblem& problem : problems)
        std::fprintf(stderr, "%s\n", mod_open_problem_line(problem).c_str());
    mod_registry().apply_mod_list_file();
}

std::string mod_problem_text(const std::vector<ModLoadProblem>& problems) {
    std::string text = "Error loading mods:\n\n";
    for (const auto& problem : problems) {
        std::optional<ModSummary> summary;
        {
            std::lock_guard lock(mod_mutex());
            summary = mod_registry().find_mod_summary(problem.mod_id);
        }
        text += summary ? summary->display_name : problem.mod_id;
        text += ": ";
        text += describe_mod_load_result(problem.code);
        if (!problem.detail.empty()) text += " (" + problem.detail + ")";
        text += "\n";
    }
    return text;
}

void write_guest_word(uint8_t* rdram, uint32_t address, uint32_t value) {
    *reinterpret_cast<uint32_t*>(rdram + (address - consoleos::kKseg0Base)) = value;
}

void game_start_thread_main(StartRecord* record) {
    std::unique_ptr<StartRecord> owned(record);
    consoleos::set_native_thread_name("Game Start Thread");
    try {
        consoleos::init_console_services(owned->rdram, owned->window);
    } catch (const std::exception& error) {
        // Without its console threads the run cannot go on: say why and end it
        // instead of letting the exception end the process.
        show_error(error.what());
        quit_game();
        return;
    }
    GuestContext context{};
    while (!game_start_loop(owned->rdram, &context)) {
    }
}

}  // namespace

// ---- Seams ------------------------------------------------------------------------------

void add_base_export_registrar(void (*registrar)()) {
    std::lock_guard lock(g_hooks_mutex);
    if (registrar) g_export_registrars.push_back(registrar);
}

namespace start_testing {
void set_wait_loop_sleep(void (*sleep)()) { g_wait_sleep.store(sleep); }
uint32_t game_status() { return g_status.load(); }
}  // namespace start_testing

void install_runtime_services() {
    GameServices services;
    services.config_folder = [] { return get_config_folder(); };
    services.current_game_id = [] { return get_current_game_id(); };
    services.save_type = [] { return get_save_type(); };
    services.exit_requested = [] { return exit_requested(); };
    services.show_error_message = [](const std::string& text) { show_error(text); };
    set_game_services(std::move(services));
}

consoleos::GuestThreadHooks run_thread_hooks(const consoleos::ThreadCallbacks& callbacks,
                                             consoleos::ContextlessHandoffHook contextless_handoff) {
    consoleos::GuestThreadHooks hooks;
    hooks.callbacks = callbacks;
    hooks.contextless_handoff = contextless_handoff;
    hooks.entry_runner = &run_guest_thread_entry;
    hooks.exit_flag = +[] { return exit_requested(); };
    return hooks;
}

consoleos::EventEnvironment run_event_environment() {
    consoleos::RunSignals signals;
    signals.is_game_started = [] { return is_game_started(); };
    signals.exit_requested = [] { return exit_requested(); };
    signals.wait_for_exit_signal = [] {
        g_exit_signal.acquire();
        g_exit_signal.release();
    };
    return consoleos::guest_thread_event_environment(std::move(signals));
}

// ---- Run state ----------------------------------------------------------------------------

bool is_game_started() { return g_status.load() != kStatusNone; }
bool exit_requested() { return g_exit.load(); }

void set_config_folder(std::filesystem::path path) {
    {
        std::lock_guard lock(g_state_mutex);
        g_config_folder = std::move(path);
    }
    // The host sets the folder before it registers and checks the cartridge,
    // which read it through the game services: make sure they are in place.
    static std::once_flag once;
    std::call_once(once, install_runtime_services);
}

std::filesystem::path get_config_folder() {
    std::lock_guard lock(g_state_mutex);
    return g_config_folder;
}

Version get_project_version() {
    std::lock_guard lock(g_state_mutex);
    return g_version;
}

std::optional<std::string> get_current_game_id() {
    std::lock_guard lock(g_game_mutex);
    return g_game_id;
}

uint32_t get_save_type() { return g_save_type.load(); }
uint32_t current_thread_entry() { return t_thread_entry; }

void begin_game(const std::string& game_id, const std::string& game_mode) {
    std::lock_guard lock(g_game_mutex);
    g_game_mode = game_mode;
    g_game_id = game_id;
    g_status.store(kStatusStart);
    platform::wake_all_waiters(g_status);
    std::lock_guard mod_lock(mod_mutex());
    mod_registry().set_latest_game_mode(game_mode);
}

void quit_game() {
    g_exit.store(true);
    uint32_t expected = kStatusNone;
    g_status.compare_exchange_strong(expected, kStatusQuitBeforeStart);
    platform::wake_all_waiters(g_status);
    std::lock_guard lock(g_game_mutex);
    g_game_id.reset();
}

// ---- Game start ------------------------------------------------------------------------------

bool game_start_loop(uint8_t* rdram, GuestContext* context) {
    // Wait for a selection; the exit flag ends the wait too, so a run whose
    // quit came while a failed start was being undone is not left waiting.
    for (uint32_t status = g_status.load(); status == kStatusNone && !g_exit.load(); status = g_status.load()) {
        platform::wait_on_address(g_status, status);
    }
    if (g_status.load() != kStatusStart) return true;

    std::optional<std::string> game_id;
    std::string game_mode;
    {
        std::lock_guard lock(g_game_mutex);
        game_id = g_game_id;
        game_mode = g_game_mode;
    }
    const GameEntry* entry = game_id ? find_game(*game_id) : nullptr;
    if (!entry) {
        show_error(game_id ? "The selected game \"" + *game_id + "\" is not registered." : std::string(kStoredRomError));
        return true;
    }
    g_running_entry.store(entry);

    if (!load_stored_rom(entry->game_id)) show_error(kStoredRomError);
    if (current_rom_image().size < kBootCartOffset + kBootSize) {
        // Nothing to boot from: no copy past the end of the buffer, no entry call.
        if (current_rom_image().size > 0) show_error("The cartridge image is too short to hold the boot code.");
        return true;
    }

    reset_code_sections();
    const uint32_t entry_address = static_cast<uint32_t>(entry->entrypoint_address);
    const std::size_t boot_sections = load_code_sections(kBootCartOffset, entry_address, kBootSize);
    if (boot_sections != registered_boot_section_count()) {
        // The generated code is not the game's: it would run with functions missing.
        show_error("The game code in this build does not match the game: its boot segment holds " +
                   std::to_string(boot_sections) + " code sections where the game has " +
                   std::to_string(registered_boot_section_count()) + ". The game cannot start.");
        return true;
    }
    read_rom_into_rdram(rdram, entry->entrypoint_address, 0x10000000u + kBootCartOffset, kBootSize);

    context->odd_fpr = reinterpret_cast<uint32_t*>(&context->fpr[0]) + 1;
    context->float_mode = 0;

    write_guest_word(rdram, consoleos::kTvTypeWord, 1);               // NTSC television
    write_guest_word(rdram, consoleos::kRomBaseWord, 0xB0000000u);    // cartridge base address
    write_guest_word(rdram, consoleos::kResetTypeWord, 0);            // cold reset
    write_guest_word(rdram, consoleos::kMemorySizeWord, 0x800000u);   // 8 MiB of memory

    if (entry->game_init_hook) {
        try {
            entry->game_init_hook(rdram, context);
        } catch (const consoleos::thread_terminated&) {
            // The host refused the console's state and has recorded why (and asked
            // for the quit): the game does not start.
            return true;
        }
    }

    int32_t mod_memory_used = 0;
    if (!entry->mod_game_id.empty()) {
        std::vector<ModLoadProblem> problems;
        {
            std::lock_guard lock(mod_mutex());
            problems = mod_registry().load_active_mods(*entry, game_mode, rdram, kModBase, mod_memory_used);
        }
        if (!problems.empty()) {
            show_error(mod_problem_text(problems));
            g_running_entry.store(nullptr);
            g_status.store(kStatusNone);
            // A quit that came while the status was still 1 could not move it
            // to 2; it has set the exit flag, which ends the next wait.
            return false;
        }
    }

    const auto heap_start = heap_address_after_mods(kModBase, mod_memory_used);
    if (!heap_start || !init_guest_heap(rdram, *heap_start)) {
        show_error("The mods take more guest memory than there is; the game cannot start.");
        quit_game();
        return true;
    }
    g_save_type.store(entry->save_type);
    start_save_store(rdram);

    try {
        entry->entrypoint(rdram, context);
    } catch (const consoleos::thread_terminated&) {
    }
    return true;
}

void run_guest_thread_entry(uint8_t* rdram, uint32_t entry, uint64_t stack_pointer, uint64_t argument) {
    t_thread_entry = entry;
    const GameEntry* game = g_running_entry.load();
    GuestContext context{};
    context.gpr[29] = stack_pointer;
    context.gpr[4] = argument;
    context.odd_fpr = reinterpret_cast<uint32_t*>(&context.fpr[0]) + 1;
    context.float_mode = 0;
    if (game && game->thread_start_hook) game->thread_start_hook(rdram, &context);
    GuestFunction* function = resolve_guest_function(rdram, &context, entry);
    function(rdram, &context);
}

// ---- start_runtime ---------------------------------------------------------------------------

void start_runtime(consoleos::Console& console, const RuntimeStartConfig& config) {
    if (consoleos::running_console() != &console)
        throw std::logic_error("start_runtime runs the running console only");
    {
        std::lock_guard lock(g_state_mutex);
        g_version = config.version;
    }
    install_runtime_services();

    for (const GameEntry& game : registered_games()) check_stored_rom(game);

    std::vector<void (*)()> registrars;
    {
        std::lock_guard lock(g_hooks_mutex);
        registrars = g_export_registrars;
    }

    const consoleos::GfxCallbacks& gfx = config.gfx_callbacks;
    void* gfx_data = gfx.prepare ? gfx.prepare() : nullptr;
    consoleos::WindowHandle window = config.window_handle;
    if (window.window == nullptr && window.thread_id == 0xFFFFFFFFu && gfx.open_window) {
        window = gfx.open_window(gfx_data);
    }

    consoleos::set_message_retry_mask(config.message_retry);

    const std::filesystem::path config_folder = get_config_folder();
    prepare_mod_folders(config_folder);
    scan_mods(config_folder);

    std::string reserve_error;
    uint8_t* rdram = reserve_guest_memory(reserve_error);
    if (!rdram) {
        show_error("Failed to allocate memory!");
        return;
    }

    register_heap_exports();
    for (auto registrar : registrars) registrar();

    platform::install_quit_signal_handlers();
    auto* record = new StartRecord{rdram, window};
    std::thread game_start;
    try {
        game_start = platform::start_host_thread(game_start_thread_main, record);
    } catch (...) {
        delete record;
        throw;
    }

    while (!g_exit.load()) {
        if (platform::quit_signal_received()) {
            quit_game();
            break;
        }
        wait_loop_sleep();
        if (gfx.tick) gfx.tick(gfx_data);
    }

    g_exit_signal.release();

    game_start.join();
    consoleos::join_event_threads();
    consoleos::join_thread_cleaner();
    join_save_store();
}

}  // namespace recomp
