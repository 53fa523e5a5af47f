#include "host/entry/host_port.h"

#include <utility>

namespace qova::kelvane {
namespace {

// The port the host's callbacks reach: the console's tables hold them as plain
// C function pointers, so no object can be handed to them. Written only by a
// port's constructor and destructor.
std::atomic<HostPort*> g_running_host_port{nullptr};

}  // namespace

HostPort::HostPort(std::string game_id, ::recomp::RspMicrocodeRoutine audio_microcode, PresenterParts presenter)
    : game_id_(std::move(game_id)),
      audio_microcode_(audio_microcode),
      presenter_(std::move(presenter)),
      previous_(g_running_host_port.exchange(this)) {}

HostPort::~HostPort() { g_running_host_port.store(previous_); }

HostPort* running_host_port() { return g_running_host_port.load(); }

}  // namespace qova::kelvane
