/*
 * Runs the steps of a rebinding and the swap that keeps a device's table free of duplicates. A
 * capture goes from begin_capture through update_capture, which waits for release, to
 * capture_input, which binds and saves; update_capture then returns it to Idle after the next
 * release. The state is shared under the options mutex, with a counter for the menu and an atomic
 * flag that tells without locking whether a capture is running.
 */
#include "options/binding_capture.h"

#include "options/options_store.h"

namespace qova::kelvane::recomp {
namespace {

std::uint16_t& slot_of(BindingPair& pair, std::uint32_t slot) {
    return slot == 0 ? pair.primary : pair.alternate;
}

BindingTable& table_of(PortOptions& options, std::uint32_t device) {
    switch (device) {
        case 2: return options.xrBind;
        case 1: return options.padBind;
        default: return options.keyBind;
    }
}

}  // namespace

void assign_binding(BindingTable& table, std::uint32_t action, std::uint32_t slot, InputCode code) {
    if (action >= kBindingActionCount || slot > 1) return;
    std::uint16_t& target = slot_of(table[action], slot);
    // Kept before the scan because the displaced slot receives it. If this slot holds 10 and
    // another holds 20, assigning 20 leaves 20 here and 10 there.
    const std::uint16_t old = target;
    if (code == old) return;
    // Unbinding skips the scan; otherwise 0 would match an empty slot elsewhere and hand it the
    // old code.
    if (code != 0) {
        bool first = true;
        for (std::uint32_t a = 0; a < kBindingActionCount; ++a) {
            for (std::uint32_t s = 0; s < 2; ++s) {
                if (a == action && s == slot) continue;
                std::uint16_t& other = slot_of(table[a], s);
                if (other != code) continue;
                // A single slot may take the old code, as giving it to two would create a new
                // duplicate.
                other = first ? old : 0;
                first = false;
            }
        }
    }
    target = code;
}

void PortOptionsStore::select_binding(std::uint32_t device, std::uint32_t action) {
    if (device >= kBindingDeviceCount) return;
    std::lock_guard lock(mutex_);
    capture_.device = device;
    // The device has already changed by now, even when the action is out of range.
    if (action < kBindingActionCount) capture_.action = action;
    ++capture_count_;
}

void PortOptionsStore::begin_capture(std::uint32_t slot) {
    if (slot > 1) return;
    std::lock_guard lock(mutex_);
    ++capture_count_;
    capture_.slot = slot;
    // An input still held from before cannot be bound, because capture_input accepts one in
    // AwaitInput alone.
    capture_.step = BindingCaptureStep::AwaitRelease;
    capture_.last_offered_reserved = 0;
    publish_capture_locked();
}

void PortOptionsStore::update_capture(bool all_released, bool wanted) {
    std::lock_guard lock(mutex_);
    const BindingCaptureStep entry = capture_.step;
    if (!wanted) {
        // With all_released also true, the block below finishes the job in the same call:
        // AwaitInput becomes Finishing, then Idle.
        if (capture_.step != BindingCaptureStep::Idle) capture_.step = BindingCaptureStep::Finishing;
        capture_.last_offered_reserved = 0;
    }
    if (all_released) {
        if (capture_.step == BindingCaptureStep::AwaitRelease && wanted) {
            capture_.step = BindingCaptureStep::AwaitInput;
        } else if (capture_.step == BindingCaptureStep::Finishing) {
            capture_.step = BindingCaptureStep::Idle;
        }
    }
    if (capture_.step != entry) ++capture_count_;
    publish_capture_locked();
}

bool PortOptionsStore::capture_input(std::uint8_t device, InputCode code) {
    std::lock_guard lock(mutex_);
    // The options have to be loaded before the table is changed, because the whole record is
    // written below.
    ensure_loaded_locked();
    const bool counts = capture_.step == BindingCaptureStep::AwaitInput && device == capture_.device &&
                        code != 0 && is_capturable_input_code(device, code);
    if (counts) {
        if (is_reserved_input_code(device, code)) {
            // The step stays AwaitInput, so the user can press a different input.
            capture_.last_offered_reserved = 1;
        } else {
            // Leaving AwaitInput here makes further presses fail the test above until a new
            // capture begins.
            capture_.step = BindingCaptureStep::Finishing;
            capture_.last_offered_reserved = 0;
            // Every code that gets here is valid for the device, so the record
            // needs no sanitizing; it is stored and saved even when it did not change.
            assign_binding(table_of(options_, capture_.device), capture_.action, capture_.slot, code);
            count_change_locked();
            write_file_locked();  // a failed write leaves the binding in memory
            ++capture_count_;
            publish_capture_locked();
            return true;
        }
    }
    // Refused offers end here. The count moves while the reserved mark is set, whether this offer
    // or an earlier one set it.
    if (capture_.last_offered_reserved != 0) ++capture_count_;
    return false;
}

void PortOptionsStore::cancel_capture() {
    std::lock_guard lock(mutex_);
    // Finishing rather than Idle keeps the capture active until update_capture sees the inputs
    // released.
    if (capture_.step != BindingCaptureStep::Idle) capture_.step = BindingCaptureStep::Finishing;
    capture_.last_offered_reserved = 0;
    ++capture_count_;
    publish_capture_locked();
}

BindingCaptureState PortOptionsStore::capture_status() {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so its fields belong to one moment.
    return capture_;
}

// Every change of the step is made under the mutex and mirrored before the
// mutex is released; the input sampling asks several times a frame.
void PortOptionsStore::publish_capture_locked() {
    capture_active_mirror_.store(capture_.step != BindingCaptureStep::Idle, std::memory_order_release);
}

// The acquire pairs with the release store in publish_capture_locked and spares frequent callers
// the mutex.
bool PortOptionsStore::capture_active() { return capture_active_mirror_.load(std::memory_order_acquire); }

std::uint64_t PortOptionsStore::capture_change_count() {
    std::lock_guard lock(mutex_);
    return capture_count_;
}

void pc_options_select_binding(std::uint32_t device, std::uint32_t action) {
    port_options_store().select_binding(device, action);
}
void begin_binding_capture(std::uint32_t slot) { port_options_store().begin_capture(slot); }
void update_binding_capture(bool all_released, bool wanted) {
    port_options_store().update_capture(all_released, wanted);
}
bool capture_binding_input(std::uint8_t device, InputCode code) {
    return port_options_store().capture_input(device, code);
}
void cancel_binding_capture() { port_options_store().cancel_capture(); }
BindingCaptureState binding_capture_status() { return port_options_store().capture_status(); }
bool binding_capture_active() { return port_options_store().capture_active(); }
std::uint64_t binding_capture_change_count() { return port_options_store().capture_change_count(); }

}  // namespace qova::kelvane::recomp
