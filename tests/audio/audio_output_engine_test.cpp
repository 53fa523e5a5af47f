// The output engine's device state machine, submit path and status line,
// against a fake device and a hand-driven clock.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "audio/audio_output_engine.h"
#include "fake_backend.h"

namespace qova::kelvane::audio {
namespace {

using testing::FakeBackend;
using testing::StatusCapture;
using Lines = std::vector<std::string>;

// Builds interleaved stereo, so the result holds twice `frames` samples: frames_of(4096, ...)
// gives 8192, the largest buffer the engine accepts.
std::vector<int16_t> frames_of(uint64_t frames, int16_t left, int16_t right) {
    std::vector<int16_t> samples;
    for (uint64_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

class AudioEngineTest : public ::testing::Test {
protected:
    // Opens at `rate` and checks that the engine primes.
    void open_at(uint32_t rate, uint64_t now = 0) {
        // The rate comes first because the pump is what opens the device. A failed ASSERT leaves
        // only this helper, not the test that called it.
        ASSERT_TRUE(engine.set_guest_rate(rate));
        engine.pump(now);
        ASSERT_EQ(engine.state(), AudioDeviceState::priming);
    }
    // Fakes a queue filled up to the target so that a second pump at the same time starts
    // playback. It then empties the queue and drops the recorded calls and status lines, so a test
    // sees only what it causes itself.
    void open_and_play(uint32_t rate = 32000, uint64_t now = 0) {
        open_at(rate, now);
        backend.set_queued(engine.priming_target());
        engine.pump(now);
        ASSERT_EQ(engine.state(), AudioDeviceState::playing);
        backend.set_queued(0);
        backend.take_calls();
        status.take();
    }
    // The engine takes a count of samples, not frames. A gain of 1 leaves the values as they are.
    bool submit(const std::vector<int16_t>& samples, float gain = 1.0f) {
        return engine.submit(samples.data(), samples.size(), gain);
    }

    // Declaration order matters: the status line points at `status`, and the engine points at both
    // `backend` and `status_line`. Each must be built before its user and destroyed after it.
    FakeBackend backend;
    StatusCapture status;
    AudioStatusLine status_line{&StatusCapture::sink, &status};
    AudioOutputEngine engine{&backend, &status_line};
};

TEST_F(AudioEngineTest, QueuesPairsSwapped) {
    open_at(32000);
    const std::vector<int16_t> source = {1, 2, 3, 4};
    ASSERT_TRUE(submit(source));
    // Each stereo pair is swapped on its way to the device, while the order of the frames stays.
    // Other tests rely on this when they look at the first or last queued sample.
    EXPECT_EQ(backend.last_queued, (std::vector<int16_t>{2, 1, 4, 3}));
}

TEST_F(AudioEngineTest, OpensPausedAndStartsWhenPrimingCompletes) {
    // Without a device the queue reports full rather than empty, so a producer that polls it holds
    // back.
    EXPECT_TRUE(engine.queue_full());  // not started
    open_at(32000);
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: priming; guest rate 32000\n"}));
    // Three device buffers of 512 frames; a thirtieth of a second at 32000 Hz would be only about
    // 1067.
    EXPECT_EQ(engine.priming_target(), 1536u);
    EXPECT_FALSE(engine.queue_full());

    // One frame short of the target must not start playback.
    backend.set_queued(1535);
    engine.pump(1);
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
    EXPECT_TRUE(backend.take_calls().empty());  // still paused
    EXPECT_FALSE(engine.queue_full());

    backend.set_queued(1536);
    // The queue counts as full as soon as it holds the target, even before the pump has switched
    // to playing.
    EXPECT_TRUE(engine.queue_full());
    engine.pump(2);
    EXPECT_EQ(engine.state(), AudioDeviceState::playing);
    EXPECT_EQ(backend.take_calls(), (Lines{"pause 1 off"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: playing; guest rate 32000\n"}));
    auto snapshot = status_line.snapshot();
    EXPECT_EQ(snapshot.buffer_frames, 512u);
    EXPECT_EQ(snapshot.priming_target, 1536u);
    // A submit is accepted with at most target - 1 = 1535 frames queued and adds at most 4096, so
    // the queue can reach 5631 frames.
    EXPECT_EQ(snapshot.queue_bound, 1536u + 4095u);
}

// The larger of the two wins. At 48000 Hz a thirtieth is 1600, above 3 * 512 = 1536; at 22050 Hz
// it is 735, below 3 * 256 = 768. The 31999 Hz case pins the rounding: 1066.63 becomes 1067, not
// 1066.
TEST_F(AudioEngineTest, PrimingTargetIsAThirtiethOfASecondOrThreeDeviceBuffers) {
    struct Case {
        uint32_t rate;
        uint64_t buffer_frames;
        uint64_t target;
    };
    for (Case c : {Case{32000, 512, 1536}, Case{48000, 512, 1600}, Case{8000, 512, 1536}, Case{96000, 512, 3200},
                   Case{44100, 1024, 3072}, Case{22050, 256, 768}, Case{31999, 16, 1067}}) {
        // The buffer size has to be set before the pump opens the device, so each case gets its
        // own device and engine.
        FakeBackend device;
        device.buffer_frames = c.buffer_frames;
        AudioOutputEngine fresh{&device, &status_line};
        fresh.set_guest_rate(c.rate);
        fresh.pump(0);
        EXPECT_EQ(fresh.priming_target(), c.target) << c.rate << " Hz, " << c.buffer_frames << " frames";
    }
}

TEST_F(AudioEngineTest, RefusesInvalidBuffers) {
    open_at(32000);
    // 8194 is even, so only its size can get it refused; 3 is small, so only its odd count can.
    // 8192 samples, or 4096 frames, is the limit itself and must pass.
    std::vector<int16_t> big(8194, 1), odd(3, 1), largest(8192, 1);
    EXPECT_FALSE(engine.submit(big.data(), big.size(), 1.0f));
    EXPECT_FALSE(engine.submit(odd.data(), odd.size(), 1.0f));
    EXPECT_FALSE(engine.submit(nullptr, 4, 1.0f));
    EXPECT_FALSE(engine.submit(largest.data(), 0, 1.0f));
    EXPECT_EQ(backend.queue_calls, 0);
    EXPECT_TRUE(engine.submit(largest.data(), largest.size(), 1.0f));
    EXPECT_EQ(backend.last_queued.size(), 8192u);
}

// Only the frames already queued decide, not what the queue would hold afterwards. At 1535 a full
// buffer still goes in, although it takes the queue far past the target.
TEST_F(AudioEngineTest, RefusesWhileTheQueueHoldsThePrimingTarget) {
    open_at(32000);
    const auto buffer = frames_of(4096, 5, 6);
    backend.set_queued(1536);
    EXPECT_FALSE(submit(buffer));
    EXPECT_EQ(backend.queue_calls, 0);
    backend.set_queued(1535);
    EXPECT_TRUE(submit(buffer));
    EXPECT_EQ(backend.queued_frames, 1535u + 4096u);  // target + 4095 at most
    EXPECT_FALSE(submit(buffer));
}

TEST_F(AudioEngineTest, RefusesWithoutALiveDeviceAtTheGuestRate) {
    const auto buffer = frames_of(16, 1, 1);
    EXPECT_FALSE(submit(buffer));  // not started
    open_at(32000);
    // No pump follows, so the old device stays open. Samples meant for 48000 Hz would play at the
    // wrong speed on it, hence the refusal until the reopen.
    engine.set_guest_rate(48000);  // the device still runs at 32000
    EXPECT_FALSE(submit(buffer));
    EXPECT_TRUE(engine.queue_full());
    EXPECT_EQ(backend.queue_calls, 0);
}

// The ramp from 1 to 0.5 ends within these 320 frames although the device gets none of them. Had
// the refusal held it back, the second buffer would begin nearer 20000 than 10000.
TEST_F(AudioEngineTest, GainRampAdvancesEvenWhenTheBufferIsRefused) {
    open_at(32000);
    const auto buffer = frames_of(320, 20000, 20000);
    backend.set_queued(engine.priming_target());
    EXPECT_FALSE(submit(buffer, 0.5f));
    EXPECT_EQ(engine.gain().current, 0.5f);
    backend.set_queued(0);
    ASSERT_TRUE(submit(buffer, 0.5f));
    for (int16_t sample : backend.last_queued) ASSERT_EQ(sample, 10000);
}

// NaN and minus infinity end up as silence, plus infinity as unity gain.
TEST_F(AudioEngineTest, UnsafeGainsNeverReachTheDevice) {
    open_at(32000);
    const auto buffer = frames_of(400, 30000, -30000);
    for (float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()}) {
        // Each round queues 800 frames. Without this reset the queue would hold 1600 after two
        // rounds, above the target of 1536, and the third round would be refused.
        backend.set_queued(0);
        ASSERT_TRUE(submit(buffer, gain));
        // The first buffer may still be ramping from the previous round's gain; the checks look at
        // this second one, where the gain has settled.
        ASSERT_TRUE(submit(buffer, gain));
        // Comparisons with NaN are false, so NaN falls on the silent side here.
        const int16_t expected = gain > 0 ? 30000 : 0;
        // The first sample out is the right channel, -30000 in the source, because pairs are
        // swapped; the last one is the left channel.
        EXPECT_EQ(backend.last_queued.front(), static_cast<int16_t>(-expected)) << gain;
        EXPECT_EQ(backend.last_queued.back(), expected) << gain;
    }
}

// With a ramp from the initial gain of 1, these first two frames would come out above 500.
TEST_F(AudioEngineTest, StartGainAppliesWithoutARamp) {
    engine.set_gain_immediately(0.5f);
    open_at(32000);
    ASSERT_TRUE(submit(frames_of(2, 1000, 1000), 0.5f));
    EXPECT_EQ(backend.last_queued, (std::vector<int16_t>{500, 500, 500, 500}));
}

// Unlike a lost device, a rate change has no retry wait: one pump closes the old device and opens
// the new one, and reports both states.
TEST_F(AudioEngineTest, RateChangeReopensInTheSameStep) {
    open_and_play(32000);
    engine.set_guest_rate(22050);
    engine.pump(1000);
    EXPECT_EQ(backend.take_calls(), (Lines{"close 1", "open 22050"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: recovering; guest rate 22050; guest sample rate changed\n",
                                    "Audio output: priming; guest rate 22050\n"}));
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
    EXPECT_EQ(engine.device().rate, 22050u);
}

TEST_F(AudioEngineTest, FailedOpensBackOffUpToTwoSeconds) {
    backend.open_ok = false;
    engine.set_guest_rate(32000);
    std::vector<uint64_t> attempts;
    // Steps of one millisecond make each recorded time the exact moment of an attempt.
    for (uint64_t now = 0; now <= 8000; ++now) {
        engine.pump(now);
        if (!backend.take_calls().empty()) attempts.push_back(now);
    }
    // The waits are 250, 500, 1000 and then 2000 ms, where the doubling stops.
    EXPECT_EQ(attempts, (std::vector<uint64_t>{0, 250, 750, 1750, 3750, 5750, 7750}));
    // Seven failures give one line, since neither the state word nor the rate changed between
    // them.
    EXPECT_EQ(status.take(), (Lines{"Audio output: recovering; guest rate 32000; fake device error\n"}));
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
    EXPECT_TRUE(engine.queue_full());

    backend.open_ok = true;  // a later success resets the backoff
    // The last failure was at 7750, so this is the first moment at which another attempt is due.
    engine.pump(9750);
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
    backend.stopped = true;
    engine.pump(9751);
    backend.stopped = false;
    backend.open_ok = false;
    backend.take_calls();
    attempts.clear();
    for (uint64_t now = 9752; now <= 11000; ++now) {
        engine.pump(now);
        if (!backend.take_calls().empty()) attempts.push_back(now);
    }
    // The stop was noticed at 9751, so the first retry is at 9751 + 250. The waits then start over
    // at 250 and 500; without the reset they would have stayed at 2000.
    EXPECT_EQ(attempts, (std::vector<uint64_t>{10001, 10251, 10751}));
}

TEST_F(AudioEngineTest, MissingLibraryKeepsRetryingAndTheQueueStaysFull) {
    backend.load_ok = false;
    backend.error = "SDL2 load or symbol resolution failed";
    engine.set_guest_rate(32000);
    // Of these eight pumps only four fall on a due time; the others must not touch the library.
    for (uint64_t now = 0; now <= 1750; now += 250) engine.pump(now);
    EXPECT_EQ(backend.load_calls, 4);  // 0, 250, 750, 1750
    // A failed load ends the attempt before any open, so the load counter is what shows the
    // retries.
    EXPECT_TRUE(backend.take_calls().empty());
    EXPECT_EQ(status.take(),
              (Lines{"Audio output: recovering; guest rate 32000; SDL2 load or symbol resolution failed\n"}));
    EXPECT_TRUE(engine.queue_full());
    EXPECT_FALSE(submit(frames_of(4, 1, 1)));
    backend.load_ok = true;
    // 1750 + 2000: load failures follow the same backoff as failed opens.
    engine.pump(3750);
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
    engine.pump(10000);
    EXPECT_EQ(backend.load_calls, 5);  // loaded once, never asked again
}

// The first device the fake opens has id 1, so 2 and 0 name devices that are not the engine's.
TEST_F(AudioEngineTest, RemovalOfAnotherDeviceIsIgnored) {
    open_and_play();
    engine.device_removed(2);
    engine.device_removed(0);
    EXPECT_EQ(engine.state(), AudioDeviceState::playing);
    engine.pump(10);
    EXPECT_TRUE(backend.take_calls().empty());

    // The state changes at once, but the close is left to the next pump.
    engine.device_removed(1);
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
    EXPECT_TRUE(engine.queue_full());
    engine.pump(100);
    EXPECT_EQ(backend.take_calls(), (Lines{"close 1"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: recovering; guest rate 32000; SDL audio device removed\n"}));
    engine.pump(349);
    EXPECT_TRUE(backend.take_calls().empty());
    // The wait runs from the pump that closed the device, not from the event: 100 + 250.
    engine.pump(350);
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000"}));
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
}

// No event arrives here: the pump itself finds that the device has stopped, and closes it in the
// same step.
TEST_F(AudioEngineTest, StoppedDeviceIsReopened) {
    open_and_play();
    backend.stopped = true;
    engine.pump(5);
    EXPECT_EQ(backend.take_calls(), (Lines{"close 1"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: recovering; guest rate 32000; SDL audio device stopped\n"}));
    EXPECT_EQ(engine.last_error(), "SDL audio device stopped");
}

// The submit that fails also moves the state, without waiting for a pump, and the device's own
// error text ends up in the status line.
TEST_F(AudioEngineTest, QueueFailureMovesToRecoveringWithTheDeviceText) {
    open_and_play();
    backend.queue_result = -1;
    backend.error = "queue went wrong";
    EXPECT_FALSE(submit(frames_of(4, 1, 1)));
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
    engine.pump(7);
    EXPECT_EQ(status.take(), (Lines{"Audio output: recovering; guest rate 32000; queue went wrong\n"}));
}

TEST_F(AudioEngineTest, QueueFailureWithoutATextSaysDeviceFailure) {
    open_and_play();
    backend.queue_result = -1;
    // The device may have no text to give. A null must be replaced before it becomes a string.
    backend.error = nullptr;
    EXPECT_FALSE(submit(frames_of(4, 1, 1)));
    EXPECT_EQ(engine.last_error(), "device failure");
}

TEST_F(AudioEngineTest, StaleOpenIsClosedWithoutAStatusLine) {
    engine.set_guest_rate(32000);
    // The hook makes the request arrive while the pump is in the middle of opening. The device
    // that comes back is then out of date and must be closed, not primed.
    backend.on_open = [this] { engine.request_recovery(); };
    engine.pump(0);
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000", "close 1"}));
    EXPECT_TRUE(status.take().empty());
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
    // Left in place, the hook would make the next open stale as well.
    backend.on_open = nullptr;
    engine.pump(0);  // the retry time is unchanged: tried again at once
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000"}));
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
}

// The 32000 Hz device is closed unused and never announced; the first status line already names
// the new rate.
TEST_F(AudioEngineTest, RateChangeDuringTheOpenMakesItStale) {
    engine.set_guest_rate(32000);
    backend.on_open = [this] { engine.set_guest_rate(48000); };
    engine.pump(0);
    backend.on_open = nullptr;
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000", "close 1"}));
    engine.pump(1);
    EXPECT_EQ(backend.take_calls(), (Lines{"open 48000"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: priming; guest rate 48000\n"}));
}

TEST_F(AudioEngineTest, ExplicitRecoveryReopensAfterTheShortWait) {
    open_and_play();
    engine.request_recovery();
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
    engine.pump(40);
    EXPECT_EQ(status.take(),
              (Lines{"Audio output: recovering; guest rate 32000; explicit diagnostic device recovery\n"}));
    // 40 + 250: the close at 40 started the shortest wait.
    engine.pump(290);
    EXPECT_EQ(backend.take_calls(), (Lines{"close 1", "open 32000"}));
}

TEST_F(AudioEngineTest, FramesRemainingCountsOnlyALiveDevice) {
    EXPECT_EQ(engine.frames_remaining(), 0u);
    open_at(32000);
    backend.set_queued(700);
    EXPECT_EQ(engine.frames_remaining(), 700u);
    // The fake still holds 700 frames, but they no longer count once the device is given up, even
    // before a pump closes it.
    engine.request_recovery();
    EXPECT_EQ(engine.frames_remaining(), 0u);
}

TEST_F(AudioEngineTest, StopIsFinal) {
    open_and_play();
    // The close happens inside stop itself; no pump is needed.
    engine.stop();
    EXPECT_EQ(backend.take_calls(), (Lines{"close 1"}));
    EXPECT_EQ(status.take(), (Lines{"Audio output: stopped; guest rate 32000\n"}));
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
    EXPECT_FALSE(engine.enabled());
    EXPECT_TRUE(engine.queue_full());
    EXPECT_FALSE(submit(frames_of(4, 1, 1)));
    // None of these may bring a device back, even with a pump long after any retry time.
    engine.request_recovery();
    engine.device_removed(1);
    engine.set_guest_rate(48000);
    engine.pump(100000);
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
    EXPECT_TRUE(backend.take_calls().empty());
    engine.stop();
    EXPECT_TRUE(backend.take_calls().empty());
    // The rate is still stored after a stop. The word is the same as before, so it is the changed
    // rate that lets this line print.
    EXPECT_EQ(status.take(), (Lines{"Audio output: stopped; guest rate 48000\n"}));
}

// The open finishes after the stop. Its device must be closed, and the result must not overwrite
// the stopped state.
TEST_F(AudioEngineTest, StopDuringAnOpenKeepsTheEngineStopped) {
    engine.set_guest_rate(32000);
    backend.on_open = [this] { engine.stop(); };
    engine.pump(0);
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000", "close 1"}));
    EXPECT_EQ(engine.state(), AudioDeviceState::stopped);
}

TEST_F(AudioEngineTest, GuestRateOutsideTheRangeIsIgnored) {
    EXPECT_FALSE(engine.set_guest_rate(7999));
    EXPECT_FALSE(engine.set_guest_rate(96001));
    // 32000 is the default before any rate is accepted, and a refused rate leaves it alone. Both
    // ends of the range, 8000 and 96000, are valid.
    EXPECT_EQ(engine.guest_rate(), 32000u);
    EXPECT_TRUE(engine.set_guest_rate(8000));
    EXPECT_TRUE(engine.set_guest_rate(96000));
    EXPECT_EQ(engine.guest_rate(), 96000u);
}

TEST(AudioStatusLineTest, PrintsOnlyWhenTheWordOrRateChanges) {
    StatusCapture capture;
    AudioStatusLine line{&StatusCapture::sink, &capture};
    EXPECT_EQ(line.snapshot().word, "not_started");
    line.set("recovering", 32000, 0, 0, 0, "first");
    // Not printed, as word and rate are the same, but its detail is still kept as the last error.
    line.set("recovering", 32000, 0, 0, 0, "second");
    line.set("recovering", 48000, 0, 0, 0, "");
    line.set("priming", 48000, 512, 1600, 5695, "");
    // Zeros do not erase the sizes stored by the call before, just as an empty detail does not
    // erase the last error.
    line.set("priming", 48000, 0, 0, 0, "");
    EXPECT_EQ(capture.take(), (Lines{"Audio output: recovering; guest rate 32000; first\n",
                                     "Audio output: recovering; guest rate 48000\n",
                                     "Audio output: priming; guest rate 48000\n"}));
    auto snapshot = line.snapshot();
    EXPECT_EQ(snapshot.word, "priming");
    EXPECT_EQ(snapshot.rate, 48000u);
    EXPECT_EQ(snapshot.buffer_frames, 512u);
    EXPECT_EQ(snapshot.priming_target, 1600u);
    EXPECT_EQ(snapshot.queue_bound, 5695u);
    EXPECT_EQ(snapshot.last_error, "second");
}

// The limit applies to the stored copy only; the printed line carries all 400 characters.
TEST(AudioStatusLineTest, KeepsAtMost255CharactersOfTheDetail) {
    StatusCapture capture;
    AudioStatusLine line{&StatusCapture::sink, &capture};
    std::string detail(400, 'x');
    line.set("recovering", 32000, 0, 0, 0, detail.c_str());
    EXPECT_EQ(line.snapshot().last_error, std::string(255, 'x'));
    EXPECT_EQ(capture.take().front(), "Audio output: recovering; guest rate 32000; " + detail + "\n");
}

// ---- the engine with what runs beside it, stepped by hand

class AudioOutputTest : public ::testing::Test {
protected:
    FakeBackend backend;
    StatusCapture status;
    AudioStatusLine status_line{&StatusCapture::sink, &status};
    AudioOutputEngine engine{&backend, &status_line};
    // Never started in these tests, so no pump thread exists and pump_step alone moves time
    // forward.
    AudioOutput output{engine};
};

// The engine reports a default rate from the beginning, but that does not count as set: until a
// valid rate arrives, not even the library is loaded.
TEST_F(AudioOutputTest, PumpDoesNothingUntilARateIsSet) {
    output.pump_step(0);
    output.pump_step(10000);
    EXPECT_EQ(backend.load_calls, 0);
    EXPECT_TRUE(output.queue_full());
    output.set_guest_rate(5);  // ignored: still no rate
    output.pump_step(20000);
    EXPECT_EQ(backend.load_calls, 0);
    output.set_guest_rate(32000);
    output.pump_step(20001);
    EXPECT_EQ(backend.take_calls(), (Lines{"open 32000"}));
}

TEST_F(AudioOutputTest, SubmitResultFlagFollowsEachBuffer) {
    const auto buffer = frames_of(4, 1, 2);
    // The audio buffer native: reset, hand over, return the flag minus 1.
    auto native = [&](const int16_t* samples, uint64_t count) {
        // The reset puts the flag at 1, and a refused buffer turns it to 0. Minus 1, that gives 0
        // for success and -1 for failure.
        reset_audio_submit_result();
        if (count != 0) output.queue_samples(samples, count);
        return static_cast<int>(audio_submit_result()) - 1;
    };
    EXPECT_EQ(native(buffer.data(), buffer.size()), -1);  // no device yet

    output.set_guest_rate(32000);
    output.pump_step(0);
    EXPECT_EQ(native(buffer.data(), buffer.size()), 0);

    // A count of 0 leaves the flag as it was, either way.
    output.queue_samples(buffer.data(), 3);
    // Three samples are not whole frames, so the engine refused them and the flag fell to 0.
    EXPECT_EQ(audio_submit_result(), 0);
    output.queue_samples(buffer.data(), 0);
    EXPECT_EQ(audio_submit_result(), 0);
    reset_audio_submit_result();
    output.queue_samples(nullptr, 0);
    EXPECT_EQ(audio_submit_result(), 1);

    // Muted: the host drops the buffer without queueing, which is a success.
    reset_audio_submit_result();
    // Nothing was submitted since the reset, so the flag is still 1.
    EXPECT_EQ(static_cast<int>(audio_submit_result()) - 1, 0);
}

TEST_F(AudioOutputTest, DeviceEventsReachTheEngine) {
    output.set_guest_rate(32000);
    output.pump_step(0);
    output.device_removed(99);
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
    output.device_removed(1);
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
    output.pump_step(1);
    // The pump at 1 closed the device, which makes the retry due at 1 + 250.
    output.pump_step(251);
    EXPECT_EQ(engine.state(), AudioDeviceState::priming);
    output.recover();
    EXPECT_EQ(engine.state(), AudioDeviceState::recovering);
}

// This engine is shared by the whole test program, so the test holds only as long as no other test
// there starts it.
TEST(AudioProcessWide, QueueIsFullAndSubmissionsRefusedBeforeStart) {
    EXPECT_TRUE(audio_queue_full());
    EXPECT_EQ(audio_output_engine().state(), AudioDeviceState::not_started);
    const int16_t samples[4] = {1, 2, 3, 4};
    reset_audio_submit_result();
    queue_audio_samples(samples, 4);
    EXPECT_EQ(audio_submit_result(), 0);
    EXPECT_EQ(audio_output_engine().frames_remaining(), 0u);
}

}  // namespace
}  // namespace qova::kelvane::audio
