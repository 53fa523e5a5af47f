/*
 * Holds a mode and a text under one mutex and counts their changes, so a reader can watch the
 * counter without locking and fetch the values only when it has moved.
 */
#include "desktop/presentation_status.h"

namespace qova::kelvane::recomp {

void PresentationStatus::set(PresentationMode mode, const std::string& text) {
    std::lock_guard lock(mutex_);
    const bool changed = mode != mode_ || text != text_;
    mode_ = mode;
    text_ = text;
    // Raised after the new values are stored and before the lock is released, so a reader that
    // sees the new count cannot then fetch the old values.
    if (changed) generation_.fetch_add(1);
}

void PresentationStatus::set_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text != text_) {
        text_ = text;
        generation_.fetch_add(1);
    }
}

PresentationMode PresentationStatus::mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

std::string PresentationStatus::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace qova::kelvane::recomp
