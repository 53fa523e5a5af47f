#include "audio/sdl_backend.h"

#include <cstring>
#include <mutex>

#include <SDL2/SDL.h>

#include "platform/dynamic_library.h"
#include "platform/sdl_library.h"

namespace qova::kelvane::audio {
namespace {

// SDL2's headers give the audio spec, its constants and the types of the
// entry points; nothing here links against SDL2, every entry point is resolved
// from the process's one open of the library (platform/sdl_library.h).
constexpr uint8_t kStereoChannels = 2;
constexpr uint16_t kDeviceBufferFrames = 512;

using InitSubSystemFn = decltype(&::SDL_InitSubSystem);
using OpenAudioDeviceFn = decltype(&::SDL_OpenAudioDevice);
using CloseAudioDeviceFn = decltype(&::SDL_CloseAudioDevice);
using PauseAudioDeviceFn = decltype(&::SDL_PauseAudioDevice);
using QueueAudioFn = decltype(&::SDL_QueueAudio);
using GetQueuedAudioSizeFn = decltype(&::SDL_GetQueuedAudioSize);
using GetAudioDeviceStatusFn = decltype(&::SDL_GetAudioDeviceStatus);
using GetErrorFn = decltype(&::SDL_GetError);

// The name the process-wide backend loads. Kept in fixed storage so that it
// is valid before any constructor has run; its lock is made on first use, as
// a std::mutex is not constant-initialised with every thread library.
constexpr std::size_t kMaxLibraryName = 4096;
std::mutex& name_mutex() {
    static std::mutex mutex;
    return mutex;
}
// The library name the process-wide backend loads, set before any constructor may run.
constinit char g_library_name[kMaxLibraryName] = "";
constinit bool g_library_name_set = false;

std::string configured_library_name() {
    std::lock_guard lock(name_mutex());
    return g_library_name_set ? std::string(g_library_name) : std::string(platform::sdl_library_file_name());
}

template <typename Fn>
bool resolve(platform::LibraryHandle library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(platform::find_library_symbol(library, name));
    return slot != nullptr;
}

class SdlBackend : public Backend {
public:
    constexpr SdlBackend() = default;

    ~SdlBackend() override {
        // Once the audio subsystem is up, SDL's drivers may run threads of
        // their own (device hot-plug) until SDL is quit, and the renderer may
        // still quit SDL after audio has stopped. Unmapping the library under
        // them crashes at exit, so an initialised library stays loaded until
        // the process ends; only a library that never came up is released.
        if (library_ && !loaded_) platform::close_sdl_library(library_);
    }

    bool load_library() override {
        if (loaded_) return true;
        if (!library_) {
            std::string name = fixed_name_ ? std::string(fixed_name_) : configured_library_name();
            library_ = platform::open_sdl_library(name);
            if (!library_) return false;
        }
        // Resolved one by one in this order; the first missing one fails the load.
        if (!resolve(library_, "SDL_InitSubSystem", init_subsystem_)) return false;
        if (!resolve(library_, "SDL_OpenAudioDevice", open_audio_device_)) return false;
        if (!resolve(library_, "SDL_CloseAudioDevice", close_audio_device_)) return false;
        if (!resolve(library_, "SDL_PauseAudioDevice", pause_audio_device_)) return false;
        if (!resolve(library_, "SDL_QueueAudio", queue_audio_)) return false;
        if (!resolve(library_, "SDL_GetQueuedAudioSize", get_queued_audio_size_)) return false;
        if (!resolve(library_, "SDL_GetAudioDeviceStatus", get_audio_device_status_)) return false;
        if (!resolve(library_, "SDL_GetError", get_error_)) return false;
        if (init_subsystem_(SDL_INIT_AUDIO) != 0) return false;
        loaded_ = true;
        return true;
    }

    AudioDeviceInfo open_device(uint32_t rate) override {
        if (!open_audio_device_) return {};
        SDL_AudioSpec desired{};
        desired.freq = static_cast<int>(rate);
        desired.format = AUDIO_S16LSB;
        desired.channels = kStereoChannels;
        desired.samples = kDeviceBufferFrames;
        desired.callback = nullptr;  // queue mode
        SDL_AudioSpec obtained{};
        SDL_AudioDeviceID id = open_audio_device_(nullptr, 0, &desired, &obtained, 0);
        bool exact = obtained.freq == static_cast<int>(rate) && obtained.format == AUDIO_S16LSB &&
                     obtained.channels == kStereoChannels;
        if (id != 0 && !exact) {
            close_audio_device_(id);
            return {};
        }
        if (id == 0) return {};
        return {id, static_cast<uint32_t>(obtained.freq), obtained.samples};
    }

    void close_device(uint32_t device) override {
        if (close_audio_device_) close_audio_device_(device);
    }

    void pause_device(uint32_t device, bool paused) override {
        if (pause_audio_device_) pause_audio_device_(device, paused ? 1 : 0);
    }

    int32_t queue_pcm(uint32_t device, const int16_t* samples, uint32_t sample_count) override {
        if (!queue_audio_) return -1;
        return queue_audio_(device, samples, sample_count * 2u);
    }

    uint32_t get_queued_frames(uint32_t device) override {
        if (!get_queued_audio_size_) return 0;
        return get_queued_audio_size_(device) / 4u;  // 4 bytes per stereo frame
    }

    bool is_stopped(uint32_t device) override {
        if (!get_audio_device_status_) return true;
        return get_audio_device_status_(device) == SDL_AUDIO_STOPPED;
    }

    const char* get_last_error() override {
        if (!get_error_) return kSdlLoadFailedText;
        const char* text = get_error_();
        return text ? text : "";
    }

protected:
    const char* fixed_name_ = nullptr;  // null: the process-wide configured name

private:
    platform::LibraryHandle library_ = nullptr;
    bool loaded_ = false;
    InitSubSystemFn init_subsystem_ = nullptr;
    OpenAudioDeviceFn open_audio_device_ = nullptr;
    CloseAudioDeviceFn close_audio_device_ = nullptr;
    PauseAudioDeviceFn pause_audio_device_ = nullptr;
    QueueAudioFn queue_audio_ = nullptr;
    GetQueuedAudioSizeFn get_queued_audio_size_ = nullptr;
    GetAudioDeviceStatusFn get_audio_device_status_ = nullptr;
    GetErrorFn get_error_ = nullptr;
};

class NamedSdlBackend final : public SdlBackend {
public:
    explicit NamedSdlBackend(std::string name) : name_(std::move(name)) { fixed_name_ = name_.c_str(); }

private:
    std::string name_;
};

// The one SDL audio backend per process (SDL's audio is process-wide itself).
constinit SdlBackend g_sdl_backend;

}  // namespace

Backend& process_sdl_backend() { return g_sdl_backend; }

bool set_sdl_library_name(std::string_view name) {
    if (name.empty() || name.size() >= kMaxLibraryName || name.find('\0') != std::string_view::npos) return false;
    std::lock_guard lock(name_mutex());
    std::memcpy(g_library_name, name.data(), name.size());
    g_library_name[name.size()] = '\0';
    g_library_name_set = true;
    return true;
}

std::string sdl_library_name() { return configured_library_name(); }

std::unique_ptr<Backend> make_sdl_backend(std::string library_name) {
    return std::make_unique<NamedSdlBackend>(std::move(library_name));
}

}  // namespace qova::kelvane::audio
