/*
 * Installs host callback tables through a test console, calls the runtime's wrapper functions and
 * checks what reaches the host. The recording lambdas capture nothing and write to file-scope
 * vectors or function statics; the vectors outlive a test, so the fixture empties them before each
 * one. The fatal-exit tests run in death-test children, because the calls under test end the
 * process; there the exit status and stderr are the evidence.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "event_fakes.h"
#include "guest_memory_fixture.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "test_console.h"

using namespace consoleos;

namespace {

std::vector<std::string> g_messages;
// Holds the pointer as passed, not the samples, so a test can check that the host gets an address
// inside guest memory rather than a copy.
std::vector<std::pair<const int16_t*, uint32_t>> g_submitted;
std::vector<uint32_t> g_rates;

class CallbackTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        g_messages.clear();
        g_submitted.clear();
        g_rates.clear();
    }

    void install_audio() {
        AudioCallbacks audio;
        audio.submit_samples = [](const int16_t* s, uint32_t n) { g_submitted.emplace_back(s, n); };
        audio.set_rate = [](uint32_t r) { g_rates.push_back(r); };
        console.change([&](PortTables& t) { t.audio = audio; });
    }

    // No tables until a test gives some; none after the test.
    TestConsole console;
};

}  // namespace

TEST_F(CallbackTest, GraphicsApiNamesWithoutAHostEntry) {
    EXPECT_EQ(graphics_api_name(0), "Auto");
    EXPECT_EQ(graphics_api_name(1), "D3D12");
    EXPECT_EQ(graphics_api_name(2), "Vulkan");
    EXPECT_EQ(graphics_api_name(3), "Metal");
    EXPECT_EQ(graphics_api_name(7), "[Unknown graphics API]");
}

TEST_F(CallbackTest, GraphicsApiNameAsksTheHostFirst) {
    RendererCallbacks renderer;
    renderer.graphics_api_name = [](uint32_t api) { return "api" + std::to_string(api); };
    console.change([&](PortTables& t) { t.renderer = renderer; });
    EXPECT_EQ(graphics_api_name(7), "api7");
}

// One byte is half a sample: 1 / 2 gives 0, and nothing is submitted. Six bytes give 3 samples, at
// guest offset 0x80100000 - 0x80000000 = 0x100000.
TEST_F(CallbackTest, AudioBufferSubmitsHalfTheByteLength) {
    install_audio();
    queue_audio_buffer(rdram, 0x80100000, 1);
    EXPECT_TRUE(g_submitted.empty());
    queue_audio_buffer(rdram, 0x80100000, 6);
    ASSERT_EQ(g_submitted.size(), 1u);
    EXPECT_EQ(g_submitted[0].first, reinterpret_cast<const int16_t*>(rdram + 0x100000));
    EXPECT_EQ(g_submitted[0].second, 3u);
}

TEST_F(CallbackTest, AudioBufferOutsideGuestMemoryIsNotSubmitted) {
    install_audio();
    // The offset 0x1FFFFFFC leaves 4 bytes before 0x20000000, so 16 bytes overrun by 12. The whole
    // buffer is dropped, not cut to the part that fits.
    queue_audio_buffer(rdram, 0x9FFFFFFC, 16);  // would run past the 512 MiB window
    EXPECT_TRUE(g_submitted.empty());
}

TEST_F(CallbackTest, AudioRatePresetAndChanges) {
    init_audio();  // no table: nothing happens
    install_audio();
    init_audio();
    set_audio_frequency(32000);
    // Two entries exactly: the init_audio call made without a table is not replayed once one is
    // installed.
    EXPECT_EQ(g_rates, (std::vector<uint32_t>{48000, 32000}));
}

TEST_F(CallbackTest, ErrorMessagesGoToTheHostOrNowhere) {
    show_error_message("no one listens");  // returns without a callback
    ErrorHandlingCallbacks error;
    error.show_message = [](const char* text) { g_messages.emplace_back(text); };
    console.change([&](PortTables& t) { t.error = error; });
    show_error_message("hello");
    EXPECT_EQ(g_messages, std::vector<std::string>{"hello"});
}

TEST_F(CallbackTest, RspServicesCheckTheirEntries) {
    rsp_init();  // nothing set: nothing happens
    // A null task can go in here because no execute_task is set; the one below reads t->type.
    EXPECT_FALSE(rsp_run_task(rdram, nullptr));
    static int inits;
    // The static keeps its value when the test is repeated in one process.
    inits = 0;
    RspCallbacks rsp;
    rsp.init_tables = [] { ++inits; };
    rsp.execute_task = [](uint8_t*, const OSTask* t) { return t->type == kAudioTaskType; };
    console.change([&](PortTables& t) { t.rsp = rsp; });
    rsp_init();
    OSTask task{};
    task.type = kAudioTaskType;
    EXPECT_TRUE(rsp_run_task(rdram, &task));
    EXPECT_EQ(inits, 1);
}

TEST_F(CallbackTest, GraphicsConfigStartsWithFlagOneAndZeros) {
    renderer::GraphicsConfig copy = renderer::get_graphics_config();
    EXPECT_EQ(copy.flag, 1);
    for (uint32_t v : copy.values) EXPECT_EQ(v, 0u);
}

TEST_F(CallbackTest, RenderContextFactoryGetsTheFlagByte) {
    static uint8_t seen_flag = 0;
    RendererCallbacks renderer;
    renderer.create_render_context = [](uint8_t*, WindowHandle w, uint8_t flag) -> std::unique_ptr<renderer::RendererContext> {
        seen_flag = flag;
        EXPECT_EQ(w.thread_id, 42u);
        return std::make_unique<event_fakes::FakeContext>();
    };
    console.change([&](PortTables& t) { t.renderer = renderer; });
    auto context = create_render_context(rdram, WindowHandle{nullptr, 42}, 1);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(seen_flag, 1);
}

namespace {
// Leaves a trace on stderr if an exit handler runs, which would break the empty match "^$".
void say_destructor_ran() { std::fputs("static destructors ran", stderr); }
}  // namespace

// The handler is registered inside the death-test statement, so it exists in the child alone.
// Status 6 in the second case shows that the last argument is passed through and not fixed at 1.
TEST(FatalExit, EndsAtOnceWithTheStatusAndNoExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(say_destructor_ran);
            fatal_exit("file.cpp", 12, "f", 1);
        },
        ::testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(fatal_exit("file.cpp", 12, "f", 6), ::testing::ExitedWithCode(6), "^$");
}

// The console is built in the child with an error table but no render factory; show_message writes
// to stderr, which is how the pattern can see the text.
TEST(FatalExit, MissingRenderFactoryShowsTheTextAndExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ErrorHandlingCallbacks error;
            error.show_message = [](const char* text) { std::fputs(text, stderr); };
            PortTables tables;
            tables.error = error;
            const Console console(tables);
            create_render_context(nullptr, {}, 1);
        },
        ::testing::ExitedWithCode(1),
        "^\\[Error\\] The mandatory render callback `create_render_context` was not registered$");
}
