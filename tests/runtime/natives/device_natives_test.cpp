// Cartridge DMA, RSP task start, the audio interface, the replaced routines
// and the trap natives, on the real guest reservation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "guest_memory_fixture.h"
#include "natives_fakes.h"
#include "runtime/game/replaced_routines.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/natives/ai_natives.h"
#include "runtime/natives/debug_probe.h"
#include "runtime/natives/guest_trap_reporting.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/natives/pi_natives.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/natives/sp_natives.h"
#include "runtime/natives/trap_natives.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/threads/thread_terminated.h"
#include "test_console.h"

namespace {

using natives_fakes::Post;
using natives_fakes::recorder;

// Each event has a queue and message of its own, so a recorded post shows which event sent it and
// a mixed-up registration fails the comparison.
constexpr uint32_t kPiQueue = 0x80300000u, kPiMessage = 0x11;
constexpr uint32_t kSpQueue = 0x80300100u, kSpMessage = 0x22;
constexpr uint32_t kDpQueue = 0x80300200u, kDpMessage = 0x33;

struct Trap {
    uint32_t code, value;
    std::string report;
    // Leaves the report out, so an expected trap can be written with an empty text and the wording
    // checked separately.
    bool operator==(const Trap& o) const { return code == o.code && value == o.value; }
};

// Runs a native that may trap; the installed reporting ends it by throwing.
template <typename F>
std::optional<Trap> trap_of(F&& f) {
    // Drops what earlier steps recorded, so the report taken below belongs to this call.
    recorder().clear();
    try {
        f();
    } catch (const consoleos::thread_terminated&) {
        auto errors = recorder().take_errors();
        // The exception carries no details here; code and value come from the glue state, which
        // the trap fills in before the handler runs.
        return Trap{recomp::native_glue_state().trap_code, recomp::native_glue_state().trap_value,
                    errors.empty() ? std::string() : errors.back()};
    }
    // An empty result means the native returned normally, which is why the success tests expect
    // start_task to be false.
    return std::nullopt;
}

// ---- Test doubles of the renderer and the audio output --------------------------------

struct RendererDouble {
    // With accept false, submission fails and refusal is handed back as the error text that should
    // appear in the trap report.
    bool accept = true;
    std::string refusal;
    std::vector<uint32_t> tasks;
    size_t posts_at_submit = 0;
    uint64_t size = 0;
    std::mutex stats;
};
RendererDouble g_renderer;

bool submit_graphics_double(uint8_t*, uint64_t size, uint32_t task, std::string& error) {
    g_renderer.tasks.push_back(task);
    g_renderer.size = size;
    // Counts the posts made before submission, which proves the order of the SP message and the
    // renderer call. Reading them here does not remove them: the graphics test still finds the SP
    // message afterwards.
    g_renderer.posts_at_submit = recorder().take_posts().size();
    if (!g_renderer.accept) error = g_renderer.refusal;
    return g_renderer.accept;
}

// SetUp replaces the whole object, so the clock restarts at zero and the recorded events and
// timings are empty for each test.
struct AudioDouble {
    bool full = false;
    uint8_t result = 1;
    int resets = 0;
    std::vector<std::pair<uint32_t, uint64_t>> events;
    std::vector<std::pair<uint64_t, int32_t>> timings;
    int64_t now = 0;
};
AudioDouble g_audio;

recomp::AudioOutputHooks audio_double_hooks() {
    recomp::AudioOutputHooks hooks;
    hooks.audio_queue_full = [] { return g_audio.full; };
    hooks.reset_audio_submit_result = [] { ++g_audio.resets; };
    hooks.audio_submit_result = [] { return g_audio.result; };
    hooks.count_audio_event = [](uint32_t c, uint64_t n) { g_audio.events.push_back({c, n}); };
    hooks.audio_measurement_context = [] { return int32_t{4}; };
    // Each reading moves the clock on by 1000, so a span measured with two readings is exactly
    // 1000 long whatever the host's speed.
    hooks.audio_metrics_now = [] { return g_audio.now += 1000; };
    hooks.record_audio_timing = [](uint32_t channel, uint64_t ns, int32_t context) {
        EXPECT_EQ(channel, 1u);
        g_audio.timings.push_back({ns, context});
    };
    return hooks;
}

uint32_t audio_routine(uint8_t*, uint32_t) { return 1; }
// Recognises one microcode address, the default of write_task. Another address yields no routine,
// which the trap test uses for its unknown microcode case.
recomp::RspMicrocodeRoutine audio_lookup(const consoleos::OSTask* task) {
    return task->ucode == 0x80100000u ? &audio_routine : nullptr;
}

class NativesTest : public GuestMemoryTest {
protected:
    // Order matters: the recorders go in first, the test console is built from their tables, and
    // only then can the doubles replace single entries and the cartridge be attached to its bus.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        natives_fakes::install_recorders();
        recomp::install_guest_trap_reporting();
        // The renderer double is global and is reset field by field, because its mutex prevents
        // assigning a fresh object as is done for the audio double.
        g_renderer.accept = true;
        g_renderer.refusal.clear();
        g_renderer.tasks.clear();
        recomp::RendererTaskHooks renderer;
        renderer.submit_graphics_task = &submit_graphics_double;
        renderer.stats_mutex = &g_renderer.stats;
        g_audio = AudioDouble{};
        // Over the recording console that install_recorders put in.
        console.emplace(natives_fakes::recorder_tables(), natives_fakes::recorder_environment());
        console->change([&](consoleos::PortTables& t) {
            t.renderer_tasks = renderer;
            t.audio_output = audio_double_hooks();
            t.rsp_microcode_lookup = &audio_lookup;
        });
        consoleos::set_event_mesg(consoleos::kEventPi, kPiQueue, kPiMessage);
        consoleos::set_event_mesg(consoleos::kEventSp, kSpQueue, kSpMessage);
        consoleos::set_event_mesg(consoleos::kEventDp, kDpQueue, kDpMessage);
        // The bus is given a pointer into this vector, so it must have its final size before the
        // view is set and must not be resized later.
        cartridge.assign(0x10000, 0);
        for (size_t i = 0; i < cartridge.size(); ++i) cartridge[i] = static_cast<uint8_t>(i * 13 + 1);
        recomp::set_pi_rom_view(console->console().pi_bus(), {cartridge.data(), cartridge.size()});
    }
    // Ends the console while the cartridge bytes still exist. Left to the destructor, cartridge
    // would go first, since it is declared after console.
    void TearDown() override { console.reset(); }

    // The recording tables with the renderer, audio output and microcode
    // doubles, from SetUp to TearDown.
    std::optional<TestConsole> console;

    GuestContext args(uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        GuestContext ctx{};
        set_gpr_u32(&ctx, guest_reg::a0, a0);
        set_gpr_u32(&ctx, guest_reg::a1, a1);
        set_gpr_u32(&ctx, guest_reg::a2, a2);
        set_gpr_u32(&ctx, guest_reg::a3, a3);
        // A marker that no native here is expected to return, so a test can tell an untouched v0
        // from one set to zero.
        ctx.gpr[guest_reg::v0] = 0x5555;
        return ctx;
    }
    void write_task(uint32_t address, uint32_t type, uint32_t ucode = 0x80100000u) {
        // Reduces a segment address to an RDRAM offset: 0x80200000 becomes 0x200000. The address
        // has to leave room for the 64 bytes cleared below.
        uint32_t p = address & 0x7FFFFF;
        std::memset(rdram + p, 0, 64);
        // Guest words are kept in host order, so a whole aligned word can be copied without
        // swapping its bytes.
        std::memcpy(rdram + p, &type, 4);
        std::memcpy(rdram + p + 0x10, &ucode, 4);
    }
    // Loads and starts with the same register a0. Passing load as false leaves the previously
    // loaded task in place, to test a start that does not match it.
    std::optional<Trap> start_task(uint32_t address, bool load = true) {
        GuestContext ctx = args(address);
        // Runs outside trap_of, so a trap raised by the load itself would escape and fail the
        // test.
        if (load) sp_task_load_native(rdram, &ctx);
        return trap_of([&] { sp_task_start_native(rdram, &ctx); });
    }

    std::vector<uint8_t> cartridge;
};

// ---- PI DMA -----------------------------------------------------------------------------

TEST_F(NativesTest, PiDmaCopiesCartridgeBytesAndPostsThePiMessage) {
    // The arguments are direction, cartridge address, RDRAM address and length. Both addresses
    // carry segment bits here, which the native strips to offsets 0x100 and 0x400.
    GuestContext ctx = args(0, 0xB0000100u, 0x80000400u, 16);
    pi_start_dma_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(guest_byte(0x400 + i), cartridge[0x100 + i]) << i;
    // The first byte after the copy must be untouched, which catches a length rounded up.
    EXPECT_EQ(guest_byte(0x410), 0);
    // The bus is idle again by the time the native returns, so the guest never sees this copy in
    // progress.
    EXPECT_EQ(console->console().pi_bus().status, 0u);
    EXPECT_EQ(recorder().take_posts(), (std::vector<Post>{{kPiQueue, kPiMessage, consoleos::kSourcePi}}));
}

TEST_F(NativesTest, PiDmaOfLengthZeroCopiesNothingAndStillPosts) {
    GuestContext ctx = args(0, 0x100, 0x400, 0);
    pi_start_dma_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
    EXPECT_EQ(guest_byte(0x400), 0);
    EXPECT_EQ(recorder().take_posts().size(), 1u);
}

struct RefusedDma {
    const char* name;
    uint32_t direction, cart, ram, length;
};

TEST_F(NativesTest, RefusedPiDmaShowsTheMessageAndCopiesNothing) {
    // Each case breaks one limit: 0xFFF0 + 0x11 is 0x10001, one past the cartridge, and 0x7FFFF0 +
    // 0x20 is 0x800010, past RDRAM. A start address past the cartridge is refused even for length
    // zero.
    const RefusedDma cases[] = {
        {"to the cartridge", 1, 0x100, 0x400, 16},
        {"cartridge address past its end", 0, 0x10001, 0x400, 0},
        {"length past the cartridge end", 0, 0xFFF0, 0x400, 0x11},
        {"length past the end of RDRAM", 0, 0, 0x7FFFF0, 0x20},
        {"huge length", 0, 0, 0, 0xFFFFFFFFu},
    };
    for (const RefusedDma& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().clear();
        GuestContext ctx = args(c.direction, c.cart, c.ram, c.length);
        pi_start_dma_native(rdram, &ctx);
        // Minus one, sign-extended to the full 64-bit register.
        EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFFFFFFFFFFFFFFFFull);
        EXPECT_EQ(recorder().take_errors(), std::vector<std::string>{recomp::kPiDmaRefusedText});
        EXPECT_TRUE(recorder().take_posts().empty());
        EXPECT_EQ(guest_byte(c.ram & 0x7FFFFF), 0);
    }
    // The very end of both still passes.
    GuestContext ctx = args(0, 0xFFF0, 0x7FFFF0, 0x10);
    // 0xFFF0 + 0x10 and 0x7FFFF0 + 0x10 land exactly on the two ends, so both limits are
    // exclusive.
    pi_start_dma_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
    EXPECT_EQ(guest_byte(0x7FFFFF), cartridge[0xFFFF]);
}

// Never called; its address only serves as the value that the lookup should return.
void section_fn(uint8_t*, GuestContext*) {}

TEST_F(NativesTest, PiDmaLoadsCodeSectionsAtTheLoadAddressOfItsRdramRange) {
    static const CodeFunction functions[] = {{&section_fn, 0, 8}};
    static CodeSection sections[] = {
        {0x2000, 0x80000000u, 0x100, 0, functions, 1, nullptr, 0, 0},
    };
    recomp::register_code_sections({sections, 1, 1}, {});
    struct Case {
        uint32_t ram, load;
    };
    // The load address depends on where the copy lands: 0x400 gains 0x200000, 0x100000 stays as it
    // is, and 0x700000 is entered at 0x400000.
    for (Case c : {Case{0x000400, 0x00200400}, Case{0x100000, 0x100000}, Case{0x700000, 0x400000}}) {
        SCOPED_TRACE(c.ram);
        // Forgets the section loaded by the previous case, so a successful lookup below can only
        // come from this copy.
        recomp::reset_code_sections();
        ASSERT_EQ(recomp::find_loaded_function(c.load), nullptr);
        // Start and length match the section's cartridge address 0x2000 and size 0x100, so the
        // copy covers it completely.
        GuestContext ctx = args(0, 0x2000, c.ram, 0x100);
        pi_start_dma_native(rdram, &ctx);
        EXPECT_EQ(recomp::find_loaded_function(c.load), &section_fn);
    }
    // A zero-length copy loads nothing.
    recomp::reset_code_sections();
    GuestContext ctx = args(0, 0x2000, 0x400, 0);
    pi_start_dma_native(rdram, &ctx);
    EXPECT_EQ(recomp::find_loaded_function(0x00200400), nullptr);
    // Leaves an empty registry behind, so later tests cannot find section_fn.
    recomp::register_code_sections({}, {});
    recomp::reset_code_sections();
}

TEST_F(NativesTest, PiDeviceIsNeverBusy) {
    GuestContext ctx = args(0);
    pi_device_busy_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
}

// ---- SP tasks ---------------------------------------------------------------------------

TEST_F(NativesTest, SpTaskTrapsOnBadRequests) {
    constexpr uint32_t kTask = 0x80200000u;
    write_task(kTask, consoleos::kAudioTaskType);
    // The bad requests share one trap value. A task record takes 64 bytes, so the one at
    // 0x807FFFC4 would end at 0x80800004, four bytes past RDRAM.
    const Trap bad{3, game_addresses::kSpTaskTrapValue, {}};
    // Not the task this thread loaded.
    GuestContext other = args(kTask + 0x40);
    sp_task_load_native(rdram, &other);
    // Loading hands the task address back in v0, sign-extended like other 32-bit results.
    EXPECT_EQ(other.gpr[guest_reg::v0], sign_extend32(kTask + 0x40));
    EXPECT_EQ(start_task(kTask, false), bad);
    // A record that would run past the end of RDRAM.
    EXPECT_EQ(start_task(0x807FFFC4u), bad);
    // An unknown type.
    write_task(kTask, 3);
    EXPECT_EQ(start_task(kTask), bad);
    // An audio task whose microcode nothing recognises.
    write_task(kTask, consoleos::kAudioTaskType, 0x80999000u);
    auto trap = start_task(kTask);
    ASSERT_TRUE(trap);
    EXPECT_EQ(*trap, bad);
    EXPECT_NE(trap->report.find("trap 3"), std::string::npos) << trap->report;
    // The microcode lookup fails before the SP message is sent, so the guest is not told that a
    // refused task finished.
    EXPECT_TRUE(recorder().take_posts().empty());
}

TEST_F(NativesTest, AudioTaskRunsThroughTheRunnerAndPostsTheSpMessage) {
    write_task(0x80200000u, consoleos::kAudioTaskType);
    EXPECT_FALSE(start_task(0x80200000u));
    EXPECT_EQ(recorder().take_posts(), (std::vector<Post>{{kSpQueue, kSpMessage, consoleos::kSourceSp}}));
    EXPECT_EQ(g_audio.events, (std::vector<std::pair<uint32_t, uint64_t>>{{0, 1}}));
    // The runner reads the clock before and after the routine, which gives 1000, and passes on the
    // context value 4 from the hooks.
    EXPECT_EQ(g_audio.timings, (std::vector<std::pair<uint64_t, int32_t>>{{1000, 4}}));
}

TEST_F(NativesTest, GraphicsTaskGoesToTheRendererBetweenSpAndDpMessages) {
    write_task(0x80200000u, consoleos::kGraphicsTaskType);
    EXPECT_FALSE(start_task(0x80200000u));
    EXPECT_EQ(g_renderer.tasks, std::vector<uint32_t>{0x80200000u});
    // The renderer is told the size of RDRAM, 8 MiB, as the bound of the memory it may read.
    EXPECT_EQ(g_renderer.size, 0x800000u);
    EXPECT_EQ(g_renderer.posts_at_submit, 1u);  // the SP message came first
    EXPECT_EQ(recorder().take_posts(), (std::vector<Post>{{kSpQueue, kSpMessage, consoleos::kSourceSp},
                                                          {kDpQueue, kDpMessage, consoleos::kSourceDp}}));
}

TEST_F(NativesTest, RendererRefusalTrapsWithSevenAndTheTaskAddress) {
    write_task(0x80200000u, consoleos::kGraphicsTaskType);
    g_renderer.accept = false;
    g_renderer.refusal = "Decode before graphics-owner initialization";
    auto trap = start_task(0x80200000u);
    ASSERT_TRUE(trap);
    // Unlike the malformed requests above, which share a fixed value, this trap names the refused
    // task.
    EXPECT_EQ(*trap, (Trap{7, 0x80200000u, {}}));
    EXPECT_NE(trap->report.find("trap 7"), std::string::npos) << trap->report;
    EXPECT_NE(trap->report.find("Decode before graphics-owner initialization"), std::string::npos);
    // Only the SP message, no DP message after a refused task; the detail is not repeated on the next trap.
    EXPECT_EQ(recorder().take_posts(), (std::vector<Post>{{kSpQueue, kSpMessage, consoleos::kSourceSp}}));
    // Raises an unrelated trap to show that the renderer's text was used up by the first report.
    auto next = trap_of([&] { trap_guest_0040184c(rdram, nullptr); });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->report.find("Decode"), std::string::npos);
}

TEST_F(NativesTest, GraphicsTaskWithoutARendererIsRefused) {
    // Clears the submit hook that SetUp installed; a missing renderer must give the same trap as
    // one that refuses.
    console->change([](consoleos::PortTables& t) { t.renderer_tasks = {}; });
    write_task(0x80200000u, consoleos::kGraphicsTaskType);
    auto trap = start_task(0x80200000u);
    ASSERT_TRUE(trap);
    EXPECT_EQ(*trap, (Trap{7, 0x80200000u, {}}));
}

// ---- Audio interface --------------------------------------------------------------------

TEST_F(NativesTest, NextBufferBounds) {
    struct Case {
        uint32_t address, length;
        bool accepted;
    };
    // The last length is a multiple of four, but added to the address in 32 bits it wraps to
    // 0x800FFFFC, below the start. A check on such a sum would accept it.
    const Case cases[] = {
        {0x80100000u, 0x100, true},
        {0xA0100000u, 0x100, true},      // KSEG1 reaches the same bytes
        {0x807FFF00u, 0x100, true},      // exactly to the end of RDRAM
        {0x807FFF00u, 0x104, false},     // one word past it
        {0x80800000u, 0, true},          // empty buffer at the very end
        {0x80800004u, 0, false},
        {0x80100000u, 0x102, false},     // not a whole number of words
        {0x80100000u, 0xFFFFFFFCu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        recorder().clear();
        g_audio.resets = 0;
        GuestContext ctx = args(c.address, c.length);
        ai_set_next_buffer_native(rdram, &ctx);
        auto& samples = recorder().samples;
        if (!c.accepted) {
            EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFFFFFFFFFFFFFFFFull);
            EXPECT_TRUE(samples.empty());
            // A refused buffer must be turned away before the output is touched, so not even the
            // submit result is reset.
            EXPECT_EQ(g_audio.resets, 0);
            continue;
        }
        EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
        EXPECT_EQ(g_audio.resets, 1);
        if (c.length == 0) {
            EXPECT_TRUE(samples.empty());
        } else {
            ASSERT_EQ(samples.size(), 1u);
            // The output receives a pointer into guest memory itself, not a copy. Masking removes
            // the segment bits: 0xA0100000 becomes 0x100000.
            EXPECT_EQ(reinterpret_cast<const uint8_t*>(samples[0].first), rdram + (c.address & 0x1FFFFFFF));
            // The length is in bytes and the samples are 16 bits wide, so 0x100 bytes are 0x80
            // samples.
            EXPECT_EQ(samples[0].second, c.length / 2);
        }
    }
}

TEST_F(NativesTest, NextBufferRefusedByTheOutputReturnsMinusOne) {
    // The request itself is valid; the failure comes from the result read after the samples were
    // handed over.
    g_audio.result = 0;
    GuestContext ctx = args(0x80100000u, 0x40);
    ai_set_next_buffer_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(NativesTest, StatusReportsBusyWhileTheQueueIsFull) {
    GuestContext ctx = args(0);
    ai_get_status_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
    g_audio.full = true;
    ai_get_status_native(rdram, &ctx);
    // Busy is bit 31 of the status word, so the sign-extended register has its whole upper half
    // set.
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFFFFFFFF80000000ull);
}

void set_frequency_inputs(uint8_t* rdram, uint32_t clock, float k1, float k2) {
    store_u32(rdram, game_addresses::kViClockWord, clock);
    // Floats sit in guest memory as their 32-bit patterns, so they are stored as words and not
    // converted to integers.
    store_u32(rdram, game_addresses::kAiDacBiasFloat, std::bit_cast<uint32_t>(k1));
    store_u32(rdram, game_addresses::kAiDacWrapFloat, std::bit_cast<uint32_t>(k2));
}

TEST_F(NativesTest, SetFrequencyComputesTheRateFromTheDivider) {
    set_frequency_inputs(rdram, 48'681'812u, 0.5f, 1.0e9f);
    GuestContext ctx = args(32000);
    ai_set_frequency_native(rdram, &ctx);
    // dac = trunc(48681812 / 32000 + 0.5) = 1521
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 48'681'812u / 1521u);
    // The output gets the rate the divider really produces, 32006, and not the 32000 that was
    // asked for.
    EXPECT_EQ(recorder().rates, std::vector<uint32_t>{48'681'812u / 1521u});
}

TEST_F(NativesTest, SetFrequencyRefusesWithoutChangingTheRate) {
    struct Case {
        const char* name;
        int32_t rate;
        float k1, k2;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The third case asks for 486818 Hz, which gives a divider of 100, under the minimum of 132.
    // The last two exceed the 32-bit integer range, where converting the float would be undefined.
    const Case cases[] = {
        {"rate 0", 0, 0.5f, 1e9f},
        {"negative rate", -48000, 0.5f, 1e9f},
        {"divider below 132", 48'681'812 / 100, 0.5f, 1e9f},
        {"non-finite divider", 32000, std::nanf(""), 1e9f},
        {"infinite divider", 32000, inf, 2 * inf},
        {"divider past the integer range", 32000, 3.0e9f, 1e38f},
        {"negative divider past the integer range", 32000, -3.0e9f, 1e38f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().clear();
        set_frequency_inputs(rdram, 48'681'812u, c.k1, c.k2);
        GuestContext ctx = args(static_cast<uint32_t>(c.rate));
        ai_set_frequency_native(rdram, &ctx);
        EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFFFFFFFFFFFFFFFFull);
        // The output keeps its former rate, because a refusal happens before the new one is passed
        // on.
        EXPECT_TRUE(recorder().rates.empty());
    }
}

// ---- Replaced routines, traps and probes ------------------------------------------------

TEST_F(NativesTest, UpdateFlagBitsSetsTheTableBitOrCopiesTwoWords) {
    const uint32_t record = 0x80200000u;
    struct Case {
        uint8_t index, offset, bit;
    };
    // Each index selects a byte offset from s0 and a bit in it: index 1 sets bit 6 of byte 0x7A,
    // so that byte must read 0x40.
    const Case cases[] = {{0, 0x7B, 2}, {1, 0x7A, 6}, {2, 0x7B, 6}, {3, 0x79, 7},
                          {4, 0x78, 0}, {5, 0x7B, 5}, {6, 0x78, 1}, {7, 0x79, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        // Clears the target between cases, as the comparison below is for the whole byte and not
        // just one bit.
        std::memset(rdram + 0x300000, 0, 0x100);
        // The index is the byte at record + 0x7F. The XOR with 3 finds it in a host-order word,
        // here at 0x20007C.
        rdram[(0x20007F) ^ 3] = c.index;
        GuestContext ctx = args(record);
        set_gpr_u32(&ctx, guest_reg::s0, 0xA0300000u);  // reached as physical AND 0x7FFFFF
        // This is the register after s0; its value must come back in v0 when a bit is set.
        ctx.gpr[guest_reg::s0 + 1] = 0x1234;
        update_flag_bits_native(rdram, &ctx);
        EXPECT_EQ(guest_byte(0x300000 + c.offset), 1u << c.bit);
        EXPECT_EQ(ctx.gpr[guest_reg::v0], 0x1234u);
    }
    // Index 8 is past the eight table entries and selects the other path, which copies two words
    // through the pointer in kFlagSourceWord.
    rdram[(0x20007F) ^ 3] = 8;
    store_u32(rdram, game_addresses::kFlagSourceWord, 0x80250000u);
    store_u32(rdram, 0x80250000u, 0xAAAA0001u);
    store_u32(rdram, 0x80250004u, 0xBBBB0002u);
    GuestContext ctx = args(record);
    update_flag_bits_native(rdram, &ctx);
    EXPECT_EQ(load_u32(rdram, record + 0x84), 0xAAAA0001u);
    EXPECT_EQ(load_u32(rdram, record + 0x88), 0xBBBB0002u);
    // The copying path leaves v0 alone, so the marker from args is still there.
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0x5555u);
}

TEST_F(NativesTest, RecordTableWordReadsTheTwelveByteRecord) {
    store_u32(rdram, game_addresses::kRecordTableWord, 0x80210000u);
    // Record 3 starts 36 bytes into the table and the word wanted is at offset 8 within it, so it
    // lies at 0x8021002C.
    store_u32(rdram, 0x80210000u + 3 * 12 + 8, 0xCAFEF00Du);
    GuestContext ctx = args(3);
    read_record_table_word_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0xFFFFFFFFCAFEF00Dull);
    // The table base is left in v1 as a second result, so a caller that reads it afterwards finds
    // it there.
    EXPECT_EQ(ctx.gpr[guest_reg::v1], 0xFFFFFFFF80210000ull);
}

TEST_F(NativesTest, TrapNativesStopWithTheirGuestAddress) {
    using Native = void (*)(uint8_t*, GuestContext*);
    const std::pair<Native, uint32_t> cases[] = {
        {trap_guest_0040184c, 0x0040184Cu}, {trap_guest_004037d4, 0x004037D4u},
        {trap_guest_00264b1c, 0x00264B1Cu}, {trap_guest_00264b2c, 0x00264B2Cu},
        {trap_guest_002ad870, 0x002AD870u}, {trap_guest_002b2400, 0x002B2400u},
    };
    for (auto [native, address] : cases) {
        // These natives get no context, so they must trap without reading or writing a guest
        // register.
        auto trap = trap_of([&] { native(rdram, nullptr); });
        ASSERT_TRUE(trap);
        EXPECT_EQ(*trap, (Trap{3, address, {}}));
        char hex[16];
        // The report prints the address as eight upper-case hex digits, so the expected text is
        // built in the same form.
        std::snprintf(hex, sizeof(hex), "0x%08X", address);
        EXPECT_NE(trap->report.find(hex), std::string::npos) << trap->report;
    }
}

TEST_F(NativesTest, DebugProbeStaysOff) {
    toggle_debug_probe();
    // Even after a toggle the probe has to answer zero for a valid guest address.
    EXPECT_EQ(debug_probe_guest_state(rdram, 0x80100000u, 0x80100000u), 0);
}

// Without a trap handler the process ends with status 1.
TEST(GuestTrapWithoutReporting, EndsTheProcess) {
    // Ending the process would take the test program with it, so the trap runs in a child and its
    // exit status is compared.
    EXPECT_EQ(run_in_child([] {
                  // The fixture's tests install trap reporting and do not remove it, so it has to
                  // be cleared here to reach the default behaviour.
                  recomp::set_guest_trap_handler(nullptr);
                  trap_guest_0040184c(nullptr, nullptr);
              }),
              1);
}

}  // namespace
