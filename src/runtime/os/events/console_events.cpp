/*
 * Drives the console's interrupts from three host threads and delivers them as messages to the
 * guest queues bound to them. The VI Thread ticks at 60 Hz, swaps the two VI slots and feeds
 * screen updates into an action queue; the Gfx Thread drains that queue into the renderer; the SP
 * Task Thread runs queued RSP tasks. message_mutex_ guards the bindings and VI slots shared with
 * the natives. init_events starts the threads and join_event_threads ends them, while the free
 * functions at the end forward to the running console's instance.
 */
#include "runtime/os/events/console_events.h"

#include <algorithm>
#include <stdexcept>

#include "platform/host_thread.h"
#include "platform/thread_name.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/layout/console_records.h"
#include "runtime/memory/guest_fault_seam.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/os/events/console.h"
#include "runtime/os/events/event_guest_words.h"

namespace consoleos {

// Shown until the game has started: vi_tick puts this mode into the next slot at each tick. Both
// fields are equal, so it does not matter that compute_vi_registers reads only the first.
const ViMode kDefaultViMode = {
    2,          // type
    0x311E,     // control
    320,        // width
    0x03E52239, // burst
    525,        // v_sync
    3093,       // h_sync
    0x0C150C15, // leap
    0x006C02EC, // h_start
    0x200,      // x_scale
    0,          // v_current
    {{640, 0x400, 0x002501FF, 0x000E0204, 2}, {640, 0x400, 0x002501FF, 0x000E0204, 2}},
};

namespace {

// The display-list task the calling thread is running: a per-thread slot read by the renderer.
thread_local uint32_t t_current_display_list_task = 0;

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr uint64_t kViRate = 60;
// Bounds the actions one pass handles before it presents a frame, so a steady stream of them
// cannot hold the frame back.
constexpr std::size_t kIndependentDrainLimit = 64;
// The wait is short so that the Gfx Thread's loop keeps checking for an exit request while no
// action arrives.
constexpr uint64_t kGfxWaitMicroseconds = 1000;

const std::string kStartupTail = "\nPlease make sure your GPU drivers and your OS are up to date.";

}  // namespace

// Addresses outside the tested range pass through unchanged, so one that is already physical may
// be given.
uint32_t to_physical_address(uint32_t address) {
    if (address >= consoleos::kKseg0Base && address <= 0xBFFFFFFFu) return consoleos::physical_offset(address);
    return address;
}

// A slot without a mode yields zeros for every value taken from the mode, while its control word
// and framebuffer still count. The origin is the framebuffer's physical address plus the field's
// offset: with the default mode, that is 640 bytes past the framebuffer.
ViRegisters compute_vi_registers(const ViSlot& slot) {
    static const ViMode kNoMode{};
    const ViMode& mode = slot.mode != nullptr ? *slot.mode : kNoMode;
    const ViMode::Field& field = mode.fields[0];
    ViRegisters r{};
    r.status = slot.control;
    r.origin = to_physical_address(slot.framebuffer) + field.origin_offset;
    r.width = mode.width;
    r.v_intr = field.v_intr;
    r.burst = mode.burst;
    r.v_sync = mode.v_sync;
    r.h_sync = mode.h_sync;
    r.leap = mode.leap;
    r.h_start = mode.h_start;
    r.v_start = field.v_start;
    r.v_burst = field.v_burst;
    r.x_scale = mode.x_scale;
    r.y_scale = field.y_scale;
    return r;
}

// An unlisted result gives no text; init_events then shows no error box but still throws.
std::optional<std::string> startup_error_text(uint32_t setup_result, const std::string& api_name) {
    switch (setup_result) {
        case renderer::kSetupDynamicLibrariesMissing:
            return "Failed to load dynamic libraries. Make sure the DLLs are next to the recomp executable.";
        case renderer::kSetupApiNotSupported:
            return api_name + " is not supported on this platform. Please select a different graphics API.";
        case renderer::kSetupApiFailedToInitialize:
            return "Unable to initialize " + api_name + "." + kStartupTail;
        case renderer::kSetupNoCompatibleDevice:
            return "Unable to find compatible graphics device." + kStartupTail;
        default:
            return std::nullopt;
    }
}

void show_startup_error(const std::string& text) {
    std::string message = "An error has been encountered on startup: " + text;
    show_error_message(message.c_str());
}

// ---- ConsoleEvents ---------------------------------------------------------------------

ConsoleEvents::ConsoleEvents(Clock& clock, const EventEnvironment& environment, Options options)
    : clock_(clock),
      env_(environment),
      gfx_actions_(options.gfx_actions ? std::move(options.gfx_actions) : std::make_unique<GfxActionQueue>()),
      on_joined_(std::move(options.on_joined)) {}

ConsoleEvents::~ConsoleEvents() {
    // Threads still running at destruction belong to a run that was never joined
    // (the process is ending); they are left to the process.
    if (gfx_thread_.joinable()) gfx_thread_.detach();
    if (task_thread_.joinable()) task_thread_.detach();
    if (vi_thread_.joinable()) vi_thread_.detach();
}

// Callers must deal with -1: set_event_mesg drops such an event, whereas post_bound indexes
// without a test and so may only be given one of these six.
int ConsoleEvents::binding_index(uint32_t event) {
    switch (event) {
        case kEventSp: return 0;
        case kEventSi: return 1;
        case kEventAi: return 2;
        case kEventPi: return 3;
        case kEventDp: return 4;
        case kEventFault: return 5;
        default: return -1;
    }
}

// A missing callback counts as "no", so an environment without one never asks the threads to exit.
bool ConsoleEvents::exit_requested() const { return env_.exit_requested && env_.exit_requested(); }
bool ConsoleEvents::game_started() const { return env_.is_game_started && env_.is_game_started(); }

void ConsoleEvents::name_thread(const char* name, int level) {
    if (env_.name_thread) {
        env_.name_thread(name, level);
    } else {
        platform::set_current_thread_name(name);
    }
}

// Without an enqueue callback the message is dropped.
void ConsoleEvents::post_message(uint32_t queue, uint32_t message, int32_t source) {
    if (env_.enqueue_external_message) env_.enqueue_external_message(queue, message, false, source);
}

void ConsoleEvents::set_event_mesg(uint32_t event, uint32_t queue, uint32_t message) {
    int index = binding_index(event);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(message_mutex_);
    // A new binding replaces the old one, and queue 0 unbinds the event.
    bindings_[index] = Binding{queue, message};
}

void ConsoleEvents::post_bound(uint32_t event, int32_t source) {
    // The lock is held through the post, so a binding cannot change between being read and being
    // used. The enqueue callback therefore runs under message_mutex_ and must not call back into a
    // method that takes it.
    std::lock_guard<std::mutex> lock(message_mutex_);
    const Binding& b = bindings_[binding_index(event)];
    if (b.queue != 0) post_message(b.queue, b.message, source);
}

void ConsoleEvents::vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count) {
    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        // Only the next slot is written, so the new queue and retrace count take effect when the
        // next tick swaps the slots.
        ViSlot& next = vi_slots_[current_slot_ ^ 1];
        next.queue = queue;
        next.message = message;
        next.retrace_count = retrace_count;
        // Set under the lock so that a VI Thread about to wait for the first binding cannot miss
        // it.
        vi_event_bound_ = true;
    }
    vi_wake_.notify_all();
}

// Returns false, leaving the guest's memory untouched, when the calling host thread runs no guest
// thread or no queue is bound to the fault event. The caller must then handle the fault in another
// way.
bool ConsoleEvents::post_guest_fault_event(uint8_t* rdram, uint32_t code, uint32_t address) {
    uint32_t thread = env_.current_guest_thread ? env_.current_guest_thread() : 0;
    if (thread == 0) return false;
    Binding fault;
    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        fault = bindings_[binding_index(kEventFault)];
        if (fault.queue == 0) return false;
        faulted_thread_ = thread;
    }
    // No lock from here on: the faulting thread gives up control below and may
    // wait a long time, while the VI clock and the natives keep posting.
    events_detail::store_word(rdram, thread + kThreadFaultCode, code);
    events_detail::store_word(rdram, thread + kThreadFaultAddress, address);
    events_detail::store_half(rdram, thread + kThreadState, 0);
    events_detail::store_word(rdram, thread + kThreadQueue, 0);
    // True only if the environment has this callback and it reports success; the thread record has
    // been changed either way.
    return env_.send_mesg_and_yield && env_.send_mesg_and_yield(rdram, fault.queue, fault.message);
}

uint32_t ConsoleEvents::get_faulted_thread() {
    std::lock_guard<std::mutex> lock(message_mutex_);
    return faulted_thread_;
}

ViRegisters ConsoleEvents::get_vi_state() {
    std::lock_guard<std::mutex> lock(gfx_registers_mutex_);
    return gfx_registers_;
}

ViSlot ConsoleEvents::next_vi_slot() {
    std::lock_guard<std::mutex> lock(message_mutex_);
    return vi_slots_[current_slot_ ^ 1];
}

ViSlot ConsoleEvents::current_vi_slot() {
    std::lock_guard<std::mutex> lock(message_mutex_);
    return vi_slots_[current_slot_];
}

// The predicate posts as a side effect. remove_if applies it exactly once to each entry, so a
// matching message is posted once and then erased, and the others stay for a later stage.
void ConsoleEvents::post_task_stage_messages(uint32_t display_list, int stage) {
    std::lock_guard<std::mutex> lock(stage_mutex_);
    auto keep = std::remove_if(stage_messages_.begin(), stage_messages_.end(), [&](const StageMessage& m) {
        if (m.display_list != display_list || m.stage != stage) return false;
        post_message(m.queue, m.message, kSourceSp);
        return true;
    });
    stage_messages_.erase(keep, stage_messages_.end());
}

// ---- The VI Thread ---------------------------------------------------------------------

bool ConsoleEvents::vi_tick() {
    if (exit_requested()) return false;
    {
        std::unique_lock<std::mutex> lock(message_mutex_);
        if (vi_stop_) return false;
        if (vi_wait_for_binding_) {
            // Used by start_vi_thread_only: no tick happens before the first vi_set_event. The
            // flag then stays set, so later ticks pass straight through.
            vi_wake_.wait(lock, [&] { return vi_stop_ || vi_event_bound_; });
            if (vi_stop_) return false;
        }
    }

    // Pace on the 60 Hz grid counted from the time base: tick k falls on the
    // grid instant k/60 s itself, rounded up to the nanosecond. The wait ends
    // at that instant to a fraction of a millisecond, and since every deadline
    // is counted from the time base, not from the previous tick, wake-up
    // lateness never adds up: the clock runs at 60 Hz however long the run.
    // (Rounding up matters: a precise wake even a microsecond before k/60 s
    // would count k again below and tick twice in a row.)
    //
    // Falling behind (under load, or a thread that was not run for a while):
    // a deadline already past, or more than a second ahead (the clock went
    // back), becomes now, so the late tick fires at once; the count is then
    // taken from the time itself, so the missed ticks are skipped rather than
    // caught up in a burst, and the next tick is back on the grid.
    const TimePoint base = clock_.time_base();
    const uint64_t k = total_vi_count_.load();
    // For k = 1 this gives 16666667 ns. Waking exactly then counts 16666667 * 60 / 10^9 = 1, plus
    // 1, so the next tick is 2; rounded down, 16666666 would count 0 plus 1 and repeat tick 1.
    const auto grid_ns = static_cast<int64_t>(
        (static_cast<unsigned __int128>(k) * kNanosecondsPerSecond + kViRate - 1) / kViRate);
    TimePoint deadline = base + Nanoseconds(grid_ns);
    TimePoint now = clock_.now();
    // A deadline in the past gives a negative difference, which wraps to a huge unsigned number,
    // so the single test below catches it together with one far ahead. The quotient is in whole
    // seconds: 1.5 s ahead is still waited for, 2 s is not.
    uint64_t ahead_ns = static_cast<uint64_t>(std::chrono::duration_cast<Nanoseconds>(deadline - now).count());
    if (ahead_ns / kNanosecondsPerSecond > 1) deadline = now;
    sleep_until(clock_, deadline);
    int64_t since_base = std::chrono::duration_cast<Nanoseconds>(clock_.now() - base).count();
    // Clamped because a negative time would turn into an enormous tick count in the unsigned
    // arithmetic below.
    if (since_base < 0) since_base = 0;
    // Missed ticks are skipped, not caught up.
    total_vi_count_ = static_cast<uint64_t>(static_cast<unsigned __int128>(since_base) * kViRate /
                                            kNanosecondsPerSecond) + 1;

    // Read once, outside the lock, so the environment's callback cannot block the natives and the
    // whole tick works with one answer.
    const bool started = game_started();
    bool posting;
    std::optional<uint32_t> dummy_origin;
    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        // Before the game has started, no VI or AI message goes out, except in the VI-only mode.
        posting = started || vi_wait_for_binding_;
        if (!started) {
            ViSlot& next = vi_slots_[current_slot_ ^ 1];
            next.mode = &kDefaultViMode;
            next.control = kDummyControl;
            // The two placeholder framebuffers alternate, so consecutive ticks show different
            // origins.
            next.framebuffer = dummy_second_origin_ ? kDummyFramebufferB : kDummyFramebufferA;
            dummy_origin = next.framebuffer;
            dummy_second_origin_ = !dummy_second_origin_;
        }
    }
    if (dummy_origin) gfx_actions_->post(DummyWorkloadAction{*dummy_origin});
    // These are the registers worked out in the previous tick, since they are renewed only below;
    // a slot change therefore reaches the screen one tick after its swap.
    gfx_actions_->post(ScreenUpdateAction{vi_registers_});

    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        int next_index = current_slot_ ^ 1;
        vi_registers_ = compute_vi_registers(vi_slots_[next_index]);
        current_slot_ = next_index;
        // The new next slot starts as a copy of the current one, so a native that changes only
        // some fields keeps the rest instead of bringing back values from two ticks ago.
        vi_slots_[current_slot_ ^ 1] = vi_slots_[current_slot_];

        if (posting) {
            const ViSlot& current = vi_slots_[current_slot_];
            // The countdown starts at 1, so the first posting tick sends a message. With a retrace
            // count of 2, the reload then makes every second tick send one.
            if (--retrace_countdown_ == 0) {
                if (current.queue != 0) post_message(current.queue, current.message, kSourceVi);
                // A retrace count of 0 would put the next VI message 2^32 ticks
                // away; it counts as 1.
                retrace_countdown_ = std::max<uint32_t>(current.retrace_count, 1);
            }
            // The AI message ignores the retrace count and goes out at each posting tick.
            const Binding& ai = bindings_[binding_index(kEventAi)];
            if (ai.queue != 0) post_message(ai.queue, ai.message, kSourceAi);
        }
    }

    // Called after the lock is released, so the port's callback may use the event functions
    // without deadlock.
    if (auto on_vi = event_callbacks().on_vi) on_vi();
    return true;
}

void ConsoleEvents::vi_thread_main() {
    name_thread("VI Thread", 4);
    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        retrace_countdown_ = 1;
    }
    while (vi_tick()) {
    }
    vi_running_ = false;
}

void ConsoleEvents::start_vi_thread() {
    if (vi_thread_.joinable()) vi_thread_.join();  // a VI Thread that has already ended
    // Set before the thread starts; set afterwards, it could overwrite the false written by a
    // thread that ended at once.
    vi_running_ = true;
    vi_thread_ = platform::start_host_thread([this] { vi_thread_main(); });
}

void ConsoleEvents::start_vi_thread_only(uint8_t* rdram) {
    rdram_ = rdram;
    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        vi_stop_ = false;
        vi_wait_for_binding_ = true;
        // Cleared so that a binding left from before does not count and the new thread waits for a
        // fresh vi_set_event.
        vi_event_bound_ = false;
        total_vi_count_ = 0;
    }
    start_vi_thread();
}

// ---- The Gfx Thread --------------------------------------------------------------------

void ConsoleEvents::handle_action(renderer::RendererContext& context, const GfxAction& action) {
    if (auto* sp = std::get_if<SpTaskAction>(&action)) {
        // The order is what the guest sees: the SP message and stage 0 come before the renderer
        // works on the list, the DP message and stages 1 and 2 after it has returned.
        post_sp_message();
        post_task_stage_messages(sp->task.data_ptr, 0);
        // Set only around the renderer's call, so current_display_list_task gives 0 at other times
        // and on other threads.
        t_current_display_list_task = sp->task_address;
        context.handle_sp_task(sp->task);
        t_current_display_list_task = 0;
        post_dp_message();
        post_task_stage_messages(sp->task.data_ptr, 1);
        post_task_stage_messages(sp->task.data_ptr, 2);
    } else if (auto* screen = std::get_if<ScreenUpdateAction>(&action)) {
        {
            std::lock_guard<std::mutex> lock(gfx_registers_mutex_);
            gfx_registers_ = screen->registers;
        }
        context.handle_screen_update();
        refresh_rate_ = context.get_display_refresh_rate();
        resolution_scale_ = context.get_resolution_scale();
    } else if (std::holds_alternative<UpdateConfigAction>(action)) {
        renderer::GraphicsConfig new_config = renderer::get_graphics_config();
        // The stored configuration moves on only when the renderer reports the update as handled,
        // so the next attempt is still compared with the last one that was.
        if (context.handle_update_config(old_config_, new_config)) old_config_ = new_config;
    } else if (auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
        context.handle_dummy_workload(dummy->framebuffer);
    }
}

void ConsoleEvents::gfx_pass(renderer::RendererContext& context) {
    const bool independent = context.uses_independent_presentation();
    GfxAction action;
    bool taken = independent ? gfx_actions_->try_take(action) : gfx_actions_->take_for(action, kGfxWaitMicroseconds);
    if (taken) {
        handle_action(context, action);
        const std::size_t limit = independent ? kIndependentDrainLimit : 1;
        // Counting starts at 1 for the action already handled. Without independent presentation
        // the limit is 1, so the loop is skipped and each pass handles a single action.
        for (std::size_t handled = 1; handled < limit && !exit_requested() && gfx_actions_->try_take(action);
             ++handled) {
            handle_action(context, action);
        }
    }
    if (independent && !exit_requested()) context.present_independent_frame();
}

// Each way out of the set-up has to release gfx_ready_, because init_events blocks on it. The API,
// set-up result and validity flag are written before the release, so init_events reads finished
// values.
void ConsoleEvents::gfx_thread_main(WindowHandle window) {
    name_thread("Gfx Thread", 1);
    old_config_ = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context = create_render_context(rdram_, window, old_config_.flag);
    if (!context) {
        // A factory that gives nothing is a failed set-up without a known cause.
        graphics_api_ = 0;
        setup_result_ = 0;
        context_valid_ = false;
        gfx_ready_.release();
        return;
    }
    graphics_api_ = context->get_graphics_api();
    if (!context->is_valid()) {
        setup_result_ = context->get_setup_result();
        context_valid_ = false;
        gfx_ready_.release();
        context.reset();
        return;
    }
    context_valid_ = true;
    if (auto ready = event_callbacks().on_gfx_ready) ready();
    // Runs before the release so that the RSP tables exist by the time init_events returns and
    // tasks can start.
    rsp_init();
    gfx_ready_.release();

    while (!exit_requested()) gfx_pass(*context);

    // The renderer stays alive until the environment signals the exit, even though no more actions
    // are handled.
    if (env_.wait_for_exit_signal) env_.wait_for_exit_signal();
    context->shutdown();
    context.reset();
}

// ---- The SP Task Thread ----------------------------------------------------------------

void ConsoleEvents::task_thread_func() {
    name_thread("SP Task Thread", 1);
    task_ready_.release();
    for (;;) {
        const OSTask* task = nullptr;
        sp_tasks_.wait_dequeue(task);
        // A null task is the stop signal sent by join_event_threads.
        if (task == nullptr) return;
        // A task that cannot be run ends the process, since the guest would wait in vain for its
        // SP message.
        if (!rsp_run_task(rdram_, task)) fatal_exit(__FILE__, __LINE__, __func__, 1);
        post_sp_message();
    }
}

// ---- Start and shutdown ------------------------------------------------------------------

void ConsoleEvents::init_events(uint8_t* rdram, WindowHandle window) {
    // Must be set before the threads start, as both the Gfx Thread and the SP Task Thread read it.
    rdram_ = rdram;
    {
        std::lock_guard<std::mutex> lock(message_mutex_);
        vi_stop_ = false;
        vi_wait_for_binding_ = false;
    }
    gfx_thread_ = platform::start_host_thread([this, window] { gfx_thread_main(window); });
    task_thread_ = platform::start_host_thread([this] { task_thread_func(); });
    gfx_ready_.acquire();
    task_ready_.acquire();

    // Only a valid context gets a VI clock: without a Gfx Thread its screen
    // updates would pile up unread.
    if (context_valid_) {
        start_vi_thread();
        return;
    }
    if (auto text = startup_error_text(setup_result_, graphics_api_name(graphics_api_))) show_startup_error(*text);
    throw std::runtime_error("Failed to initialize the renderer");
}

// The Gfx Thread has no stop flag here: once set up, it ends only through the environment's exit
// request, which must come first or the join blocks. A thread that was never started or is already
// joined is skipped, so a second call does nothing.
void ConsoleEvents::join_event_threads() {
    if (gfx_thread_.joinable()) {
        gfx_thread_.join();
        if (on_joined_) on_joined_("Gfx Thread");
    }
    if (vi_thread_.joinable()) {
        {
            // Changing the flag under the lock keeps a VI Thread that has just tested it from
            // going to sleep and missing the wake-up.
            std::lock_guard<std::mutex> lock(message_mutex_);
            vi_stop_ = true;
        }
        vi_wake_.notify_all();
        vi_thread_.join();
        if (on_joined_) on_joined_("VI Thread");
    }
    if (task_thread_.joinable()) {
        sp_tasks_.enqueue(nullptr);
        task_thread_.join();
        if (on_joined_) on_joined_("SP Task Thread");
    }
}

// ---- The running console's instance ----------------------------------------------------

namespace {

ConsoleEvents* running_events() {
    Console* console = running_console();
    return console != nullptr ? &console->events() : nullptr;
}

// For the start functions, which cannot work without a console; the other forwarders do nothing or
// return an empty value instead.
ConsoleEvents& required_events() {
    if (ConsoleEvents* events = running_events()) return *events;
    throw std::runtime_error("No console is running");
}

}  // namespace

void init_events(uint8_t* rdram, WindowHandle window) {
    // Fetched first, so that without a console this throws before any fault hook is installed.
    ConsoleEvents& events = required_events();
    install_guest_fault_hooks();
    events.init_events(rdram, window);
}
void start_vi_thread_only(uint8_t* rdram) { required_events().start_vi_thread_only(rdram); }
bool vi_thread_running() {
    ConsoleEvents* events = running_events();
    return events != nullptr && events->vi_thread_running();
}
void join_event_threads() {
    if (ConsoleEvents* events = running_events()) events->join_event_threads();
}
void set_event_mesg(uint32_t event, uint32_t queue, uint32_t message) {
    if (ConsoleEvents* events = running_events()) events->set_event_mesg(event, queue, message);
}
void vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count) {
    if (ConsoleEvents* events = running_events()) events->vi_set_event(queue, message, retrace_count);
}
void post_sp_message() {
    if (ConsoleEvents* events = running_events()) events->post_sp_message();
}
void post_dp_message() {
    if (ConsoleEvents* events = running_events()) events->post_dp_message();
}
void post_pi_message() {
    if (ConsoleEvents* events = running_events()) events->post_pi_message();
}
void post_si_event_message() {
    if (ConsoleEvents* events = running_events()) events->post_si_event_message();
}
bool post_guest_fault_event(uint8_t* rdram, uint32_t code, uint32_t address) {
    ConsoleEvents* events = running_events();
    return events != nullptr && events->post_guest_fault_event(rdram, code, address);
}
uint32_t get_faulted_thread() {
    ConsoleEvents* events = running_events();
    return events != nullptr ? events->get_faulted_thread() : 0;
}
ViRegisters get_vi_state() {
    ConsoleEvents* events = running_events();
    return events != nullptr ? events->get_vi_state() : ViRegisters{};
}
uint32_t current_display_list_task() { return t_current_display_list_task; }

// The hooks capture nothing and look up the running console at each call, so they need not be
// installed again when another console takes over.
void install_guest_fault_hooks() {
    recomp::GuestFaultHooks hooks;
    hooks.runs_guest_thread = [] {
        const EventEnvironment& env = event_environment();
        return env.current_guest_thread && env.current_guest_thread() != 0;
    };
    hooks.post_fault_event = [](uint32_t code, uint32_t address) {
        post_guest_fault_event(recomp::guest_memory_base(), code, address);
    };
    recomp::set_guest_fault_hooks(hooks);
}

}  // namespace consoleos
