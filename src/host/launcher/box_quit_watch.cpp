/*
 * Polls the quit flag on a helper thread and, once it is set, ends the box thread's child programs
 * at each poll until finish() stops and joins the thread.
 */
#include "host/launcher/box_quit_watch.h"

#include <chrono>

#include "platform/child_program.h"
#include "platform/quit_signals.h"

namespace qova::kelvane {
namespace {
// How often the signal flag is looked at while a box is open.
constexpr std::chrono::milliseconds kPollPeriod{10};
}  // namespace

// thread_ is the last member declared, so the mutex and flags exist before watch() uses them.
BoxQuitWatch::BoxQuitWatch(int box_thread) : thread_([this, box_thread] { watch(box_thread); }) {}

BoxQuitWatch::~BoxQuitWatch() { finish(); }

bool BoxQuitWatch::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return quit_seen_;
}

void BoxQuitWatch::watch(int box_thread) {
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (platform::quit_signal_received()) {
            quit_seen_ = true;
            // Released during the call, so that finish() can set its flag meanwhile.
            lock.unlock();
            platform::end_child_programs_of_thread(box_thread);
            lock.lock();
        }
        wake_.wait_for(lock, kPollPeriod, [this] { return finished_; });
    }
}

}  // namespace qova::kelvane
