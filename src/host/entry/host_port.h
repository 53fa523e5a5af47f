#pragma once
// The host's side of the console's port for one run: the state the host's
// callbacks share (the game the first VI tick starts, the game's RSP audio
// microcode, the RDRAM base the host received, whether the desktop renderer
// is open, the native main handoff's count and the main thread's quit
// message) and what the Gfx Thread's windowed presenter is built with (the
// desktop renderer, the live-frame channel's name, the display-list task
// source). The program entry builds one after the game's registration, handed
// the registered game's id, its audio microcode and the presenter's parts by
// the constructor, and keeps it until it returns, past the run.
//
// The callbacks sit in the console's tables as plain C function pointers
// without a context, so they reach the port being run through one
// process-wide pointer, as the natives reach the running console: a HostPort
// is the running one from its construction to its destruction, and the one
// before it runs again after. With none running the callbacks see the state
// of a fresh process (the game id kGameId, no microcode, no RDRAM, the
// renderer closed, no handoff yet, no quit message, a presenter on the real
// desktop renderer) and what they would record is dropped.
#include <atomic>
#include <cstdint>
#include <string>

#include "host/entry/presenter_parts.h"
#include "runtime/natives/rsp_runner.h"

namespace qova::kelvane {

class HostPort {
public:
    HostPort(std::string game_id, ::recomp::RspMicrocodeRoutine audio_microcode, PresenterParts presenter = {});
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    const std::string& game_id() const { return game_id_; }
    ::recomp::RspMicrocodeRoutine audio_microcode() const { return audio_microcode_; }
    // What the Gfx Thread's windowed presenter is built with.
    const PresenterParts& presenter() const { return presenter_; }
    // The RDRAM base as the host last received it (from the renderer context or
    // the game-init hook; both store the same pointer). Atomic so that readers
    // on game threads never race the writers, though the value never changes.
    std::atomic<uint8_t*>& rdram() { return rdram_; }
    // 1 while the desktop renderer is open.
    std::atomic<uint8_t>& desktop_renderer_active() { return desktop_renderer_active_; }
    std::atomic<uint64_t>& main_handoff_count() { return main_handoff_count_; }
    // Posted by post_quit_message, taken by pump_window_messages.
    std::atomic<bool>& quit_message() { return quit_message_; }

private:
    const std::string game_id_;
    const ::recomp::RspMicrocodeRoutine audio_microcode_;
    const PresenterParts presenter_;
    std::atomic<uint8_t*> rdram_{nullptr};
    std::atomic<uint8_t> desktop_renderer_active_{0};
    std::atomic<uint64_t> main_handoff_count_{0};
    std::atomic<bool> quit_message_{false};
    HostPort* previous_;
};

// The port being run, or null.
HostPort* running_host_port();

}  // namespace qova::kelvane
