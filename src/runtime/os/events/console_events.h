#pragma once
// The console's hardware events on the host: the Gfx Thread (owns the renderer
// context), the VI Thread (the 60 Hz video-interface clock), the SP Task
// Thread, the event bindings, and the guest fault event.
//
// ConsoleEvents holds all of it; the running console (console.h) holds the
// run's instance, behind the free functions at the end. Tests build their own
// instances with a hand-driven clock and drive the threads' bodies one step at
// a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "runtime/layout/console_records.h"
#include "runtime/os/events/event_environment.h"
#include "runtime/os/events/renderer_context.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/events/time_base.h"
#include "runtime/os/sync/host_semaphore.h"

namespace consoleos {

// Event numbers that can be bound with set_event_mesg.
enum ConsoleEvent : uint32_t {
    kEventSp = 4,
    kEventSi = 5,
    kEventAi = 6,
    kEventPi = 8,
    kEventDp = 9,
    kEventFault = 12,
};

// The console's video mode record.
struct ViMode {
    struct Field {
        uint32_t origin_offset, y_scale, v_start, v_burst, v_intr;
    };
    uint8_t type;
    uint32_t control, width, burst, v_sync, h_sync, leap, h_start, x_scale, v_current;
    Field fields[2];
};

// The mode the dummy workload shows before the game starts.
extern const ViMode kDefaultViMode;

// The video interface's registers, in register order.
struct ViRegisters {
    uint32_t status, origin, width, v_intr, v_current, burst, v_sync, h_sync, leap, h_start, v_start, v_burst,
        x_scale, y_scale;
    bool operator==(const ViRegisters&) const = default;
};
static_assert(sizeof(ViRegisters) == 14 * 4);

struct ViSlot {
    const ViMode* mode = nullptr;  // absent until the first tick of the dummy workload
    uint32_t framebuffer = 0;      // guest address
    uint32_t queue = 0;
    uint32_t message = 0;
    uint32_t flags = 0;
    uint32_t control = 0;
    uint32_t retrace_count = 1;
};

inline constexpr uint32_t kDummyFramebufferA = 0x80700000u;
inline constexpr uint32_t kDummyFramebufferB = 0x80725800u;
inline constexpr uint32_t kDummyControl = 0x311Eu;

// Actions for the Gfx Thread, in this order of alternatives.
struct SpTaskAction {
    uint32_t task_address = 0;
    OSTask task{};
};
struct ScreenUpdateAction {
    ViRegisters registers{};
};
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    uint32_t framebuffer = 0;
};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// The Gfx Thread's action queue; virtual so that tests can watch its waits.
class GfxActionQueue {
public:
    virtual ~GfxActionQueue() = default;
    virtual void post(GfxAction action) { queue_.enqueue(std::move(action)); }
    virtual bool try_take(GfxAction& action) { return queue_.try_dequeue(action); }
    virtual bool take_for(GfxAction& action, uint64_t microseconds) {
        return queue_.wait_dequeue_timed(action, static_cast<std::int64_t>(microseconds));
    }

private:
    moodycamel::BlockingConcurrentQueue<GfxAction> queue_;
};

// Guest addresses 0x80000000-0xBFFFFFFF lose their top three bits; anything
// else is returned unchanged.
uint32_t to_physical_address(uint32_t address);

// The register block for a VI slot (a slot without a mode reads as a mode of zeros).
ViRegisters compute_vi_registers(const ViSlot& slot);

// The text shown for a renderer set-up result, or none.
std::optional<std::string> startup_error_text(uint32_t setup_result, const std::string& api_name);
// "An error has been encountered on startup: " + text, through show_error_message.
void show_startup_error(const std::string& text);

class ConsoleEvents {
public:
    struct Options {
        std::unique_ptr<GfxActionQueue> gfx_actions;        // default: a plain queue
        std::function<void(const char* thread)> on_joined;  // told after each join, in order
    };

    ConsoleEvents(Clock& clock, const EventEnvironment& environment, Options options = {});
    ~ConsoleEvents();
    ConsoleEvents(const ConsoleEvents&) = delete;
    ConsoleEvents& operator=(const ConsoleEvents&) = delete;

    // Starts the Gfx and SP Task Threads, waits for both, then the VI Thread.
    // Throws std::runtime_error("Failed to initialize the renderer") when the
    // renderer context is not valid (no VI Thread is started then).
    void init_events(uint8_t* rdram, WindowHandle window);
    void start_vi_thread_only(uint8_t* rdram);
    bool vi_thread_running() const { return vi_running_.load(); }
    // Joins the Gfx Thread, stops and joins the VI Thread, ends and joins the SP Task Thread.
    void join_event_threads();

    void set_event_mesg(uint32_t event, uint32_t queue, uint32_t message);
    void vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count);
    void post_sp_message() { post_bound(kEventSp, kSourceSp); }
    void post_dp_message() { post_bound(kEventDp, kSourceDp); }
    void post_pi_message() { post_bound(kEventPi, kSourcePi); }
    void post_si_event_message() { post_bound(kEventSi, kSourceSi); }
    bool post_guest_fault_event(uint8_t* rdram, uint32_t code, uint32_t address);
    uint32_t get_faulted_thread();
    ViRegisters get_vi_state();
    // Posts an RSP task for the SP Task Thread (null ends it).
    void post_sp_task(const OSTask* task) { sp_tasks_.enqueue(task); }

    uint32_t published_graphics_api() const { return graphics_api_.load(); }
    uint32_t published_setup_result() const { return setup_result_.load(); }
    uint32_t published_refresh_rate() const { return refresh_rate_.load(); }
    float published_resolution_scale() const { return resolution_scale_.load(); }

    // ---- The threads' bodies, one step at a time --------------------------------------
    // One VI tick; false when the VI Thread must end.
    bool vi_tick();
    // One pass of the Gfx Thread's loop over a valid context.
    void gfx_pass(renderer::RendererContext& context);
    void handle_action(renderer::RendererContext& context, const GfxAction& action);
    GfxActionQueue& gfx_actions() { return *gfx_actions_; }
    // The VI state a tick works on (for tests; the message mutex is taken).
    ViSlot next_vi_slot();
    ViSlot current_vi_slot();
    uint64_t total_vi_count() const { return total_vi_count_.load(); }

private:
    struct Binding {
        uint32_t queue = 0;
        uint32_t message = 0;
    };
    static int binding_index(uint32_t event);

    void post_bound(uint32_t event, int32_t source);
    void post_message(uint32_t queue, uint32_t message, int32_t source);
    void post_task_stage_messages(uint32_t display_list, int stage);
    bool exit_requested() const;
    bool game_started() const;
    void name_thread(const char* name, int level);

    void gfx_thread_main(WindowHandle window);
    void task_thread_func();
    void vi_thread_main();
    void start_vi_thread();

    Clock& clock_;
    const EventEnvironment& env_;
    std::unique_ptr<GfxActionQueue> gfx_actions_;
    std::function<void(const char*)> on_joined_;
    uint8_t* rdram_ = nullptr;

    // Guarded by message_mutex_.
    std::mutex message_mutex_;
    std::condition_variable vi_wake_;
    Binding bindings_[6];
    ViSlot vi_slots_[2];
    int current_slot_ = 0;
    bool vi_stop_ = false;
    bool vi_wait_for_binding_ = false;
    bool vi_event_bound_ = false;
    uint32_t faulted_thread_ = 0;
    uint32_t retrace_countdown_ = 1;

    // The VI Thread's own state.
    std::atomic<uint64_t> total_vi_count_{0};
    ViRegisters vi_registers_{};
    bool dummy_second_origin_ = false;

    // The Gfx Thread's copy of the registers, handed to other threads under its lock.
    std::mutex gfx_registers_mutex_;
    ViRegisters gfx_registers_{};
    renderer::GraphicsConfig old_config_;

    struct StageMessage {
        uint32_t queue, message, display_list;
        int stage;
    };
    std::mutex stage_mutex_;
    std::vector<StageMessage> stage_messages_;

    std::atomic<uint32_t> graphics_api_{0};
    std::atomic<uint32_t> setup_result_{0};
    std::atomic<bool> context_valid_{false};
    std::atomic<uint32_t> refresh_rate_{0};
    std::atomic<float> resolution_scale_{0.0f};
    std::atomic<bool> vi_running_{false};

    moodycamel::BlockingConcurrentQueue<const OSTask*> sp_tasks_;
    HostSemaphore gfx_ready_;
    HostSemaphore task_ready_;
    std::thread gfx_thread_;
    std::thread task_thread_;
    std::thread vi_thread_;
};

// ---- The running console's event services --------------------------------------------

// Each reaches the running console's instance (on the process clock and the
// environment it was built with). With no console running, posts
// and bindings go nowhere, the queries read 0, false or a block of zeros,
// join_event_threads does nothing, and init_events and start_vi_thread_only
// throw std::runtime_error("No console is running").
void init_events(uint8_t* rdram, WindowHandle window);
void start_vi_thread_only(uint8_t* rdram);
bool vi_thread_running();
void join_event_threads();
void set_event_mesg(uint32_t event, uint32_t queue, uint32_t message);
void vi_set_event(uint32_t queue, uint32_t message, uint32_t retrace_count);
void post_sp_message();
void post_dp_message();
void post_pi_message();
void post_si_event_message();
bool post_guest_fault_event(uint8_t* rdram, uint32_t code, uint32_t address);
uint32_t get_faulted_thread();
ViRegisters get_vi_state();
// The guest address of the task the Gfx Thread is handling, 0 otherwise (per thread).
uint32_t current_display_list_task();

// Lets the address translator raise the guest fault event of the process's
// event services (installed by init_events).
void install_guest_fault_hooks();

}  // namespace consoleos
