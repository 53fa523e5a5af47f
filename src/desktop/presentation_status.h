#pragma once
// A renderer's presentation status: the mode (desktop, starting VR, VR,
// stopping) and the text the menu shows, with a counter that moves whenever
// either changes, so that a reader on another thread redraws only then.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace qova::kelvane::recomp {

enum class PresentationMode : uint32_t { Desktop = 0, StartingXr = 1, XrActive = 2, Stopping = 3 };

class PresentationStatus {
public:
    // Stores the mode and text; the counter moves only when either differs.
    void set(PresentationMode mode, const std::string& text);
    // The text alone (a queued request), the mode kept; the counter moves
    // only when the text differs.
    void set_text(const std::string& text);
    PresentationMode mode() const;
    std::string text() const;
    uint64_t generation() const { return generation_.load(); }

private:
    mutable std::mutex mutex_;
    PresentationMode mode_ = PresentationMode::Desktop;
    std::string text_ = "Desktop";
    std::atomic<uint64_t> generation_{0};
};

}  // namespace qova::kelvane::recomp
