// A stand-in for the SDL2 library: the eight audio entry points the backend
// resolves, with results the tests set through the kv_stub_* functions.
// Built without SDL_GetAudioDeviceStatus when KV_STUB_WITHOUT_DEVICE_STATUS is set.
#include <SDL.h>

#include <cstring>

namespace {
// One shared instance holds both what the fake calls should answer and what they were last asked,
// so a setting or count carries over from one test to the next until kv_stub_reset. The entry
// points write only the records, and the setters only the answers. Initial values of -1 mark an
// argument that has not been passed yet, since 0 is a valid one.
struct StubState {
    int init_result = 0;
    int init_calls = 0;
    uint32_t init_flags = 0;
    int device_rate = 0;  // 0: the device takes the asked rate
    int device_format = AUDIO_S16LSB;
    int device_channels = 2;
    uint32_t open_id = 7;
    SDL_AudioSpec desired{};
    // Address 1 stands for "never opened", because null is a real argument: it asks SDL for the
    // default device. Compare this pointer only, never read through it.
    const char* open_name = reinterpret_cast<const char*>(1);
    int open_iscapture = -1;
    int open_allowed_changes = -1;
    int open_calls = 0;
    int close_calls = 0;
    uint32_t last_closed = 0;
    uint32_t last_paused = 0;
    int last_pause_on = -1;
    uint32_t queued_bytes = 0;
    uint32_t last_queue_len = 0;
    int queue_result = 0;
    int device_status = SDL_AUDIO_PLAYING;
    char error[256] = "stub error";
};
StubState g_stub;
}  // namespace

extern "C" {

// Unmangled C linkage lets a lookup by SDL's own name find this function. The call is counted even
// when the set result is a failure.
int SDL_InitSubSystem(Uint32 flags) {
    ++g_stub.init_calls;
    g_stub.init_flags = flags;
    return g_stub.init_result;
}

SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                      SDL_AudioSpec* obtained, int allowed_changes) {
    // Recorded before the failure check, so a refused open still counts and shows its arguments.
    ++g_stub.open_calls;
    g_stub.open_name = device;
    g_stub.open_iscapture = iscapture;
    g_stub.open_allowed_changes = allowed_changes;
    g_stub.desired = *desired;
    // SDL reports a failed open as device 0; obtained is then left untouched.
    if (g_stub.open_id == 0) return 0;
    *obtained = *desired;
    obtained->freq = g_stub.device_rate ? g_stub.device_rate : desired->freq;
    // Only the rate can follow the request. With the defaults, a request for 44100 Hz mono gets
    // 44100 Hz, but 2 channels.
    obtained->format = static_cast<SDL_AudioFormat>(g_stub.device_format);
    obtained->channels = static_cast<Uint8>(g_stub.device_channels);
    return g_stub.open_id;
}

void SDL_CloseAudioDevice(SDL_AudioDeviceID dev) {
    ++g_stub.close_calls;
    g_stub.last_closed = dev;
}

void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on) {
    g_stub.last_paused = dev;
    g_stub.last_pause_on = pause_on;
}

// Queuing does not raise queued_bytes; a test sets the backlog itself. The length is recorded even
// when the result is a failure.
int SDL_QueueAudio(SDL_AudioDeviceID, const void*, Uint32 len) {
    g_stub.last_queue_len = len;
    return g_stub.queue_result;
}

Uint32 SDL_GetQueuedAudioSize(SDL_AudioDeviceID) { return g_stub.queued_bytes; }

#if !defined(KV_STUB_WITHOUT_DEVICE_STATUS)
SDL_AudioStatus SDL_GetAudioDeviceStatus(SDL_AudioDeviceID) {
    return static_cast<SDL_AudioStatus>(g_stub.device_status);
}
#endif

const char* SDL_GetError(void) { return g_stub.error; }

// ---- control from the tests
void kv_stub_reset() { g_stub = StubState{}; }
void kv_stub_set_init_result(int result) { g_stub.init_result = result; }
int kv_stub_init_calls() { return g_stub.init_calls; }
uint32_t kv_stub_init_flags() { return g_stub.init_flags; }
void kv_stub_set_device(int rate, int format, int channels) {
    g_stub.device_rate = rate;
    g_stub.device_format = format;
    g_stub.device_channels = channels;
}
void kv_stub_set_open_id(uint32_t id) { g_stub.open_id = id; }
void kv_stub_set_queued_bytes(uint32_t bytes) { g_stub.queued_bytes = bytes; }
void kv_stub_set_queue_result(int result) { g_stub.queue_result = result; }
void kv_stub_set_device_status(int status) { g_stub.device_status = status; }
void kv_stub_set_error(const char* text) {
    // Copies at most 255 bytes, so the last byte keeps its initial zero and longer text is cut.
    // strncpy fills the rest with zeros, leaving nothing of an earlier message.
    std::strncpy(g_stub.error, text, sizeof g_stub.error - 1);
}
// Points into the live state: a later open or a reset changes what the caller sees.
const SDL_AudioSpec* kv_stub_desired() { return &g_stub.desired; }
const char* kv_stub_open_name() { return g_stub.open_name; }
int kv_stub_open_iscapture() { return g_stub.open_iscapture; }
int kv_stub_open_allowed_changes() { return g_stub.open_allowed_changes; }
int kv_stub_open_calls() { return g_stub.open_calls; }
int kv_stub_close_calls() { return g_stub.close_calls; }
uint32_t kv_stub_last_closed() { return g_stub.last_closed; }
uint32_t kv_stub_last_paused() { return g_stub.last_paused; }
int kv_stub_last_pause_on() { return g_stub.last_pause_on; }
uint32_t kv_stub_last_queue_len() { return g_stub.last_queue_len; }

}  // extern "C"
