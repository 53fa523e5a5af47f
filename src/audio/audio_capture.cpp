// Capture of the first queued seconds into a WAV file with a timing side
// file, and the PCM verification of a bounded number of buffers. Both run on
// the submitting thread inside the engine's submit mutex, so the capture
// state needs no lock of its own; write_audio_capture runs after the pump's
// final stop, when no submission can run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_diagnostics.h"
#include "audio/audio_diagnostics_state.h"
#include "audio/diagnostic_file.h"
#include "platform/file_system.h"

namespace qova::kelvane::audio {
namespace diagnostics {
namespace {

constexpr uint64_t kCaptureSamples = 384000;  // two seconds of stereo at 96000 Hz
constexpr uint64_t kMaxCaptureEntries = 1024;
constexpr uint64_t kMaxVerifiedBuffers = 128;

struct CaptureEntry {
    int64_t elapsed_ns;
    uint64_t sample_offset;
    uint64_t sample_count;
    uint64_t frames_before;
};

struct CaptureState {
    std::vector<int16_t> samples;
    uint64_t captured = 0;
    uint32_t rate = 0;
    CaptureEntry entries[kMaxCaptureEntries] = {};
    uint64_t entry_count = 0;
};
// The one capture of a run, fed from the audio hooks the natives call (C ABI, no object).
CaptureState g_capture;

void put_u16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put_u32(std::string& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// Writes one capture file as the report is written (beside it, renamed over).
// Something at the path that is not a regular file (a FIFO, a device, a
// folder, or a link to one) is never opened or replaced: one line says so.
// Other failures are silent.
void write_capture_file(const std::filesystem::path& path, const std::string& bytes) {
    platform::FileStatus status;
    if (platform::file_system().status(path, true, status) == 0 && status.kind != platform::FileKind::Missing &&
        status.kind != platform::FileKind::Regular) {
        std::fprintf(stderr, "Kelvane Recompiled: the audio capture file %s is not written: it is not a regular file.\n",
                     platform::path_utf8(path).c_str());
        std::fflush(stderr);
        return;
    }
    replace_diagnostic_file(path, bytes);
}

}  // namespace

void reset_capture(bool capturing) {
    g_capture.samples.assign(capturing ? kCaptureSamples : 0, 0);
    g_capture.captured = 0;
    g_capture.rate = 0;
    g_capture.entry_count = 0;
}

}  // namespace diagnostics

using namespace diagnostics;

void capture_audio_buffer(const int16_t* output, uint64_t sample_count, uint32_t rate, uint64_t queued_frames_before) {
    CaptureState& c = g_capture;
    if (c.samples.empty() || !enabled() || !output) return;
    const int64_t elapsed = steady_now_ns() - settings().start_ns;
    if (elapsed < settings().capture_delay_ns) return;
    if (c.entry_count >= kMaxCaptureEntries) return;
    if (c.rate == 0) c.rate = rate;
    if (rate != c.rate) return;
    const uint64_t limit = std::min<uint64_t>(4ull * c.rate, c.samples.size());
    if (c.captured >= limit) return;
    const uint64_t n = std::min(limit - c.captured, sample_count);
    c.entries[c.entry_count++] = {elapsed, c.captured, n, queued_frames_before};
    std::memcpy(c.samples.data() + c.captured, output, n * sizeof(int16_t));
    c.captured += n;
}

void write_audio_capture() {
    const CaptureState& c = g_capture;
    const std::string& path = settings().capture_path;
    if (path.empty() || c.captured == 0) return;
    const uint32_t data_bytes = static_cast<uint32_t>(2 * c.captured);
    std::string wav;
    wav.reserve(44 + data_bytes);
    wav += "RIFF";
    put_u32(wav, 36 + data_bytes);
    wav += "WAVEfmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);  // PCM
    put_u16(wav, 2);  // channels
    put_u32(wav, c.rate);
    put_u32(wav, c.rate * 4);  // bytes per second
    put_u16(wav, 4);           // bytes per frame
    put_u16(wav, 16);          // bits per sample
    wav += "data";
    put_u32(wav, data_bytes);
    for (uint64_t i = 0; i < c.captured; ++i) put_u16(wav, static_cast<uint16_t>(c.samples[i]));
    write_capture_file(path, wav);

    std::string side = "{\"rate_hz\":" + std::to_string(c.rate) + ",\"samples\":" + std::to_string(c.captured) +
                       ",\"buffers\":[";
    for (uint64_t i = 0; i < c.entry_count; ++i) {
        const CaptureEntry& e = c.entries[i];
        if (i) side += ',';
        side += "{\"elapsed_ns\":" + std::to_string(e.elapsed_ns) + ",\"sample_offset\":" +
                std::to_string(e.sample_offset) + ",\"sample_count\":" + std::to_string(e.sample_count) +
                ",\"sdl_frames_before\":" + std::to_string(e.frames_before) + "}";
    }
    side += "],\"private\":true,\"position_note\":\"SDL queue is not hardware playback position\"}\n";
    write_capture_file(path + ".timing.json", side);
}

bool audio_verification_due() {
    if (!enabled() || !settings().verify) return false;
    if (steady_now_ns() - settings().start_ns < settings().verify_delay_ns) return false;
    return state().verification_due.fetch_add(1, std::memory_order_relaxed) < kMaxVerifiedBuffers;
}

uint64_t hash_audio_pcm(const int16_t* samples, uint64_t count) {
    uint64_t hash = 0x14650FB0739D0383ull;
    for (uint64_t i = 0; i < count; ++i) {
        hash ^= static_cast<uint16_t>(samples[i]);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void verify_audio_pcm(const int16_t* source, const int16_t* output, uint64_t count, bool unity, uint64_t source_hash) {
    count_audio_event(AudioCounter::verified_buffers, 1);
    if (hash_audio_pcm(source, count) != source_hash) count_audio_event(AudioCounter::source_mutations, 1);
    uint64_t peak = 0, nonzero = 0, mismatches = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const int32_t sample = output[i];
        peak = std::max<uint64_t>(peak, static_cast<uint64_t>(std::abs(sample)));
        if (sample != 0) ++nonzero;
        if (unity && output[i] != source[i ^ 1]) ++mismatches;
    }
    count_audio_event(AudioCounter::nonzero_samples, nonzero);
    count_audio_event(AudioCounter::unity_mismatches, mismatches);
    if (enabled()) raise_to(state().verified_peak, peak);
}

}  // namespace qova::kelvane::audio
