#pragma once
// Keeps a modal box from holding back the player's quit request (SIGINT or
// SIGTERM). While a watch lives, a helper thread looks for the quit signal;
// once it has arrived, the box is closed by ending the programs that the box's
// thread started (the run's box is shown by a helper program, and returns when
// that program ends), again and again until the watch ends, since a box that
// lost its program may try another way of showing itself.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qova::kelvane {

class BoxQuitWatch {
public:
    // Watches for the box that thread `box_thread` (a system thread id) shows.
    explicit BoxQuitWatch(int box_thread);
    ~BoxQuitWatch();
    BoxQuitWatch(const BoxQuitWatch&) = delete;
    BoxQuitWatch& operator=(const BoxQuitWatch&) = delete;

    // Ends the watch; true when the quit signal arrived while it lived (the
    // box was then closed for it, or would have been).
    bool finish();

private:
    void watch(int box_thread);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    bool quit_seen_ = false;
    std::thread thread_;
};

}  // namespace qova::kelvane
