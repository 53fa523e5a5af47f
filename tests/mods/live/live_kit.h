#pragma once
// Instruction encoders and a runner for live-made functions in tests: the
// words are laid out big-endian as in a mod's code file, decoded, and called
// through a run-time entry point on a fresh guest context.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/live/live_function.h"
#include "mods/live/live_thunks.h"

namespace livekit {

inline uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
inline uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (uint32_t(imm) & 0xFFFFu);
}
inline uint32_t J(uint32_t op, uint32_t address) { return (op << 26) | ((address >> 2) & 0x3FFFFFFu); }
inline uint32_t F(uint32_t fmt, uint32_t funct, uint32_t fd, uint32_t fs, uint32_t ft = 0) {
    return (17u << 26) | (fmt << 21) | (ft << 16) | (fs << 11) | (fd << 6) | funct;
}
inline uint32_t C1(uint32_t sub, uint32_t rt, uint32_t fs) { return (17u << 26) | (sub << 21) | (rt << 16) | (fs << 11); }
inline uint32_t BC1(uint32_t nd_tf, int32_t offset) { return (17u << 26) | (8u << 21) | (nd_tf << 16) | (uint32_t(offset) & 0xFFFFu); }
constexpr uint32_t kNop = 0;
constexpr uint32_t kReturn = 0x03E00008;  // jr ra
constexpr uint32_t S = 16, D = 17, W = 20, L = 21;

// Register numbers.
constexpr uint32_t zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, sp = 29, ra = 31;

struct Calls {
    std::vector<uint32_t> breaks;
    std::vector<uint32_t> status_writes;
    std::vector<uint32_t> events;
    std::vector<uint32_t> hooks;
    std::map<uint32_t, GuestFunction*> functions;
    std::vector<uint32_t> looked_up;
};

inline Calls*& current_calls() {
    static Calls* calls = nullptr;
    return calls;
}

inline const recomp::mods::live::LiveRuntime& test_runtime() {
    static const recomp::mods::live::LiveRuntime runtime = [] {
        recomp::mods::live::LiveRuntime r;
        r.status_read = [](GuestContext* ctx) { return int64_t(int32_t(ctx->status)); };
        r.status_write = [](GuestContext* ctx, uint32_t v) {
            ctx->status = v;
            current_calls()->status_writes.push_back(v);
        };
        r.do_break = [](uint32_t vram) { current_calls()->breaks.push_back(vram); };
        r.get_function = [](uint32_t address) -> GuestFunction* {
            current_calls()->looked_up.push_back(address);
            auto& f = current_calls()->functions;
            auto it = f.find(address);
            if (it == f.end()) throw std::runtime_error("no function at that address");
            return it->second;
        };
        r.trigger_event = [](uint8_t*, GuestContext*, uint32_t e) { current_calls()->events.push_back(e); };
        r.run_hook = [](uint8_t*, GuestContext*, uint64_t s) { current_calls()->hooks.push_back(uint32_t(s)); };
        return r;
    }();
    return runtime;
}

inline std::vector<uint8_t> big_endian(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        bytes.push_back(uint8_t(w >> 24));
        bytes.push_back(uint8_t(w >> 16));
        bytes.push_back(uint8_t(w >> 8));
        bytes.push_back(uint8_t(w));
    }
    return bytes;
}

inline void enter(uint8_t* rdram, GuestContext* ctx, uint64_t fn) {
    recomp::mods::live::run_live_function(rdram, ctx, *reinterpret_cast<const recomp::mods::live::LiveFunction*>(fn));
}

// One function made from `words` at `vram`, with its entry point.
struct Made {
    recomp::mods::live::LiveFunction function;
    recomp::mods::live::EntryPoints entries;
    GuestFunction* entry() const { return entries.entry(0); }
};

inline bool make(Made& m, const std::vector<uint32_t>& words, uint32_t vram, std::string& error) {
    m.function.vram = vram;
    m.function.runtime = &test_runtime();
    const auto bytes = big_endian(words);
    if (!recomp::mods::live::decode_live_function(bytes.data(), uint32_t(words.size()), m.function, error)) return false;
    return m.entries.make({{&enter, reinterpret_cast<uint64_t>(&m.function)}}, error);
}

// A context's odd float registers are reached through a pointer into the
// context itself: after a copy, point it into the copy.
inline void rebind(GuestContext& ctx) {
    if (ctx.float_mode) {
        set_fr1(&ctx);
    } else {
        set_fr0(&ctx);
    }
}

// A fresh context in the given float mode (rebind it once it has its place).
inline GuestContext fresh_context(bool fr1) {
    GuestContext ctx{};
    if (fr1) {
        set_fr1(&ctx);
    } else {
        set_fr0(&ctx);
    }
    ctx.gpr[sp] = uint64_t(int64_t(int32_t(0x80200000u)));
    return ctx;
}

}  // namespace livekit
