// A viewer of the live-frame channel for the tests, run as its own process.
//
//   live_frame_reader <name> <last sequence> <report file> [create]
//
// It writes its lines to the report file (made anew), each whole at once.
// With "create" it first makes the object at the name itself (as a viewer
// started before the game would), then closes it. It writes "ready", maps the
// object read-only and keeps a copy of the header and event only when the
// write counter is even and unchanged around the copy. Every kept event is
// checked: magic, version, length, CRC-32, and the sequence its texels name
// against the header's. It stops once it has kept the event of the last
// sequence and writes "kept <n> bad <n> distinct <n>"; exit status 0 when
// nothing was bad.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graphics/live_frame_backend.h"
#include "graphics/scene_event.h"
#include "platform/shared_memory.h"

using namespace qova::kelvane;

namespace {

uint32_t u32_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t u64_at(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t load_counter(const uint8_t* view) {
    // The page is mapped read-only; an atomic load only reads it.
    return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(reinterpret_cast<const uint64_t*>(view + 24)))
        .load(std::memory_order_acquire);
}

// The tests' scenes: one texture whose every texel word is the sequence.
bool event_checks_out(const std::vector<uint8_t>& copy) {
    const uint8_t* h = copy.data();
    const uint64_t sequence = u64_at(h + 32);
    const uint32_t length = u32_at(h + 40);
    if (std::memcmp(h, kLiveFrameMagic, 8) != 0 || length < kSceneEventHeaderBytes + 12) return false;
    const uint8_t* e = h + kLiveFrameHeaderBytes;
    if (std::memcmp(e, kSceneEventMagic, 8) != 0 || u32_at(e + 8) != kSceneEventVersion) return false;
    const uint32_t payload = u32_at(e + 12);
    if (payload + kSceneEventHeaderBytes != length) return false;
    if (crc32_ieee(e + kSceneEventHeaderBytes, payload) != u32_at(e + 16)) return false;
    const uint8_t* p = e + kSceneEventHeaderBytes;
    if (u32_at(p + 4) != 1) return false;  // one texture
    const uint32_t bytes = u32_at(p + 16);
    if (uint64_t(bytes) + 20 > payload) return false;
    for (uint32_t i = 0; i < bytes; i += 4)
        if (u32_at(p + 20 + i) != uint32_t(sequence)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string name = argv[1];
    const uint64_t last = std::strtoull(argv[2], nullptr, 10);
    std::ofstream report(std::filesystem::path(argv[3]), std::ios::binary | std::ios::trunc);
    if (!report) return 2;
    const auto write_line = [&report](const std::string& line) { report << line + "\n" << std::flush; };
    platform::SharedMemoryFailure failure;
    if (argc > 4 && std::strcmp(argv[4], "create") == 0) {
        platform::SharedMemoryRegion made;
        if (!made.create(name, kLiveFrameMappingBytes, platform::SharedMemoryCreate::open_or_create, failure)) {
            write_line(std::string("create failed ") + platform::shared_memory_step_name(failure.step) + " " +
                       std::to_string(failure.code));
            return 3;
        }
        std::memset(made.data(), 0xA5, 4096);  // the backend must clear this
    }
    write_line("ready");

    platform::SharedMemoryRegion region;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!region.open_read_only(name, kLiveFrameMappingBytes, failure)) {
        if (std::chrono::steady_clock::now() > deadline) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const uint8_t* view = region.data();
    std::vector<uint8_t> copy(kLiveFrameMappingBytes);
    uint64_t kept = 0, bad = 0;
    std::set<uint64_t> distinct;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        const uint64_t before = load_counter(view);
        if (before == 0 || (before & 1) != 0) continue;
        std::memcpy(copy.data(), view, kLiveFrameHeaderBytes);
        const uint32_t length = u32_at(copy.data() + 40);
        if (length > kLiveFrameEventCapacity) continue;  // torn header; the counter check below would drop it
        std::memcpy(copy.data() + kLiveFrameHeaderBytes, view + kLiveFrameHeaderBytes, length);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (load_counter(view) != before) continue;
        ++kept;
        const uint64_t sequence = u64_at(copy.data() + 32);
        if (!event_checks_out(copy)) {
            ++bad;
        } else if (distinct.insert(sequence).second && sequence == last) {
            done = true;
        }
    }
    write_line("kept " + std::to_string(kept) + " bad " + std::to_string(bad) + " distinct " +
               std::to_string(distinct.size()) + (done ? "" : " unfinished"));
    return bad == 0 && done ? 0 : 1;
}
