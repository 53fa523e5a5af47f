#pragma once
// Installs the runtime services the game library reads, pointing the runtime
// folder at a scratch folder and collecting error messages.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cartridge_fixture.h"
#include "runtime/game/game_services.h"

namespace kvtest {

struct ServiceFake {
    std::filesystem::path folder;
    std::string game_id = "kv_test_game";
    std::atomic<uint32_t> save_type{0};
    std::atomic<bool> exiting{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    std::function<void()> on_message;  // runs on the thread that showed it

    void install() {
        recomp::GameServices s;
        s.config_folder = [this] { return folder; };
        s.current_game_id = [this]() -> std::optional<std::string> { return game_id; };
        s.save_type = [this] { return save_type.load(); };
        s.exit_requested = [this] { return exiting.load(); };
        s.show_error_message = [this](const std::string& text) {
            if (on_message) on_message();
            std::lock_guard lock(mutex);
            messages.push_back(text);
            changed.notify_all();
        };
        recomp::set_game_services(std::move(s));
    }

    // Waits until `count` messages were shown (no time-out: a missing message
    // is a hang that the test runner reports).
    std::vector<std::string> wait_for_messages(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return messages.size() >= count; });
        return messages;
    }
};

}  // namespace kvtest
