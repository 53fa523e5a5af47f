// The SDL backend against a stand-in library that exports the eight entry
// points (and one that lacks one of them).
#include <gtest/gtest.h>

#include <SDL.h>

#include "audio/sdl_backend.h"
#include "platform/dynamic_library.h"

namespace qova::kelvane::audio {
namespace {

// The stand-in's controls, reached through the same loaded instance the
// backend uses.
class Stub {
public:
    // Holds its own reference to the library for the object's lifetime. A failed load leaves the
    // handle null, so loaded() has to be checked before call() is used.
    explicit Stub(const char* path) : library_(platform::load_library(path)) {}
    ~Stub() { platform::free_library(library_); }
    bool loaded() const { return library_ != nullptr; }

    // Only R is named by the caller; the parameter types are deduced from the arguments and cast
    // straight into the function pointer's signature. Nothing checks them against the export, so
    // an argument's type must match it exactly: 0u and 0 call through different signatures.
    template <typename R = void, typename... A>
    R call(const char* name, A... args) {
        auto fn = reinterpret_cast<R (*)(A...)>(platform::find_library_symbol(library_, name));
        // A missing symbol fails the test without ending it, and the caller gets a zero value (a
        // null pointer when R is a pointer).
        if (!fn) {
            ADD_FAILURE() << "stub has no " << name;
            if constexpr (std::is_void_v<R>) return;
            else return R{};
        }
        return fn(args...);
    }

private:
    platform::LibraryHandle library_;
};

class SdlBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null handle.
        ASSERT_TRUE(stub.loaded()) << platform::last_library_error();
        // The settings and counters live in the library and not in the fixture, so each test has
        // to start by clearing them.
        stub.call("kv_stub_reset");
    }
    Stub stub{KV_SDL_STUB_PATH};
};

TEST(SdlBackendBeforeLoad, GivesTheFixedErrorText) {
    auto backend = make_sdl_backend("/nonexistent/libSDL2-2.0.so.0");
    EXPECT_STREQ(backend->get_last_error(), "SDL2 load or symbol resolution failed");
    EXPECT_STREQ(process_sdl_backend().get_last_error(), "SDL2 load or symbol resolution failed");
}

// Without a library each call still answers, with the values that mean no device: id 0, stopped,
// nothing queued and a non-zero queue result.
TEST(SdlBackendBeforeLoad, MissingLibraryFailsEveryTimeWithTheFixedText) {
    auto backend = make_sdl_backend("/nonexistent/libSDL2-2.0.so.0");
    EXPECT_FALSE(backend->load_library());
    EXPECT_FALSE(backend->load_library());
    EXPECT_STREQ(backend->get_last_error(), kSdlLoadFailedText);
    EXPECT_EQ(backend->open_device(32000).id, 0u);
    EXPECT_TRUE(backend->is_stopped(1));
    EXPECT_EQ(backend->get_queued_frames(1), 0u);
    EXPECT_NE(backend->queue_pcm(1, nullptr, 0), 0);
}

// The name is shared by the process, so the last line puts the default back for tests that run
// later in it.
TEST(SdlBackendBeforeLoad, LibraryNameSetting) {
    EXPECT_EQ(sdl_library_name(), kDefaultSdlLibraryName);
    EXPECT_FALSE(set_sdl_library_name(""));
    EXPECT_FALSE(set_sdl_library_name(std::string(4096, 'a')));
    // The explicit length keeps the zero byte inside the view; built from the bare literal, the
    // view would end after "lib".
    EXPECT_FALSE(set_sdl_library_name(std::string_view("lib\0x", 5)));
    EXPECT_EQ(sdl_library_name(), kDefaultSdlLibraryName);
    EXPECT_TRUE(set_sdl_library_name("libother.so"));
    EXPECT_EQ(sdl_library_name(), "libother.so");
    EXPECT_TRUE(set_sdl_library_name(kDefaultSdlLibraryName));
}

TEST_F(SdlBackendTest, LoadsAndStartsTheAudioSubsystemOnce) {
    auto backend = make_sdl_backend(KV_SDL_STUB_PATH);
    EXPECT_TRUE(backend->load_library());
    EXPECT_TRUE(backend->load_library());
    EXPECT_EQ(stub.call<int>("kv_stub_init_calls"), 1);
    // 0x10 is SDL_INIT_AUDIO alone: no other subsystem is started.
    EXPECT_EQ(stub.call<uint32_t>("kv_stub_init_flags"), 0x10u);
    stub.call("kv_stub_set_error", "from the library");
    EXPECT_STREQ(backend->get_last_error(), "from the library");
}

TEST_F(SdlBackendTest, FailedInitialisationGivesTheLibraryTextAndIsRetried) {
    auto backend = make_sdl_backend(KV_SDL_STUB_PATH);
    stub.call("kv_stub_set_init_result", -1);
    stub.call("kv_stub_set_error", "no audio here");
    EXPECT_FALSE(backend->load_library());
    EXPECT_STREQ(backend->get_last_error(), "no audio here");
    stub.call("kv_stub_set_init_result", 0);
    EXPECT_TRUE(backend->load_library());
    // The count covers both attempts: a failed initialisation is not remembered, while a
    // successful one is not repeated.
    EXPECT_EQ(stub.call<int>("kv_stub_init_calls"), 2);
}

TEST_F(SdlBackendTest, MissingEntryPointFailsTheLoad) {
    Stub partial(KV_SDL_STUB_PARTIAL_PATH);
    ASSERT_TRUE(partial.loaded());
    auto backend = make_sdl_backend(KV_SDL_STUB_PARTIAL_PATH);
    EXPECT_FALSE(backend->load_library());
    EXPECT_FALSE(backend->load_library());
    // Resolution stopped before SDL_GetError, so its text is not available.
    EXPECT_STREQ(backend->get_last_error(), kSdlLoadFailedText);
    // All entry points are resolved before any is used, so a partial library is never initialised.
    EXPECT_EQ(partial.call<int>("kv_stub_init_calls"), 0);
}

TEST_F(SdlBackendTest, OpensTheDefaultDevicePausedInQueueMode) {
    auto backend = make_sdl_backend(KV_SDL_STUB_PATH);
    ASSERT_TRUE(backend->load_library());
    AudioDeviceInfo info = backend->open_device(32000);
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(info.rate, 32000u);
    EXPECT_EQ(info.buffer_frames, 512u);
    const auto* desired = stub.call<const SDL_AudioSpec*>("kv_stub_desired");
    EXPECT_EQ(desired->freq, 32000);
    // AUDIO_S16LSB: signed 16-bit little-endian samples.
    EXPECT_EQ(desired->format, 0x8010);
    EXPECT_EQ(desired->channels, 2);
    EXPECT_EQ(desired->samples, 512);
    // SDL accepts queued audio only on a device opened without a callback.
    EXPECT_EQ(desired->callback, nullptr);
    // A null name asks SDL for the default device.
    EXPECT_EQ(stub.call<const char*>("kv_stub_open_name"), nullptr);
    EXPECT_EQ(stub.call<int>("kv_stub_open_iscapture"), 0);
    EXPECT_EQ(stub.call<int>("kv_stub_open_allowed_changes"), 0);
    EXPECT_EQ(stub.call<int>("kv_stub_close_calls"), 0);
}

TEST_F(SdlBackendTest, DeviceThatDiffersFromTheRequestIsClosed) {
    struct Case {
        int rate, format, channels;
    };
    auto backend = make_sdl_backend(KV_SDL_STUB_PATH);
    ASSERT_TRUE(backend->load_library());
    int closes = 0;
    // Each case departs from the requested 32000 Hz, 16-bit, stereo in exactly one field, so each
    // of the three comparisons is tested alone.
    for (Case c : {Case{48000, AUDIO_S16LSB, 2}, Case{32000, AUDIO_F32LSB, 2}, Case{32000, AUDIO_S16LSB, 1}}) {
        stub.call("kv_stub_set_device", c.rate, c.format, c.channels);
        AudioDeviceInfo info = backend->open_device(32000);
        EXPECT_EQ(info.id, 0u);
        EXPECT_EQ(info.rate, 0u);
        EXPECT_EQ(info.buffer_frames, 0u);
        // The expected count rises before it is compared, giving 1, 2, 3: one close for each
        // refused device.
        EXPECT_EQ(stub.call<int>("kv_stub_close_calls"), ++closes);
        EXPECT_EQ(stub.call<uint32_t>("kv_stub_last_closed"), 7u);
    }
}

TEST_F(SdlBackendTest, FailedOpenGivesNoDevice) {
    auto backend = make_sdl_backend(KV_SDL_STUB_PATH);
    ASSERT_TRUE(backend->load_library());
    // SDL reports a failed open as id 0, so there is nothing to close afterwards.
    stub.call("kv_stub_set_open_id", 0u);
    AudioDeviceInfo info = backend->open_device(32000);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(info.rate, 0u);
    EXPECT_EQ(info.buffer_frames, 0u);
    EXPECT_EQ(stub.call<int>("kv_stub_close_calls"), 0);
}

TEST_F(SdlBackendTest, QueueAndStatusCalls) {
    auto backend = make_sdl_backend(KV_SDL_STUB_PATH);
    ASSERT_TRUE(backend->load_library());
    // A stereo frame of 16-bit samples takes 4 bytes: 1027 / 4 gives 256, and the 3 bytes of an
    // incomplete frame are not counted.
    stub.call("kv_stub_set_queued_bytes", 1027u);
    EXPECT_EQ(backend->get_queued_frames(7), 256u);
    const int16_t samples[6] = {};
    EXPECT_EQ(backend->queue_pcm(7, samples, 6), 0);
    // The count passed in is of single samples, not frames, and SDL wants bytes: 6 samples of 2
    // bytes make 12.
    EXPECT_EQ(stub.call<uint32_t>("kv_stub_last_queue_len"), 12u);
    stub.call("kv_stub_set_queue_result", -1);
    EXPECT_EQ(backend->queue_pcm(7, samples, 6), -1);
    stub.call("kv_stub_set_device_status", static_cast<int>(SDL_AUDIO_STOPPED));
    EXPECT_TRUE(backend->is_stopped(7));
    // Paused must not count as stopped, since a newly opened device stays paused until it is told
    // to play.
    stub.call("kv_stub_set_device_status", static_cast<int>(SDL_AUDIO_PAUSED));
    EXPECT_FALSE(backend->is_stopped(7));
    backend->pause_device(7, false);
    EXPECT_EQ(stub.call<int>("kv_stub_last_pause_on"), 0);
    backend->pause_device(7, true);
    EXPECT_EQ(stub.call<int>("kv_stub_last_pause_on"), 1);
    backend->close_device(7);
    EXPECT_EQ(stub.call<uint32_t>("kv_stub_last_closed"), 7u);
}

}  // namespace
}  // namespace qova::kelvane::audio
