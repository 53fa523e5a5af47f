// The same C functions compiled for the host and, by clang for MIPS II, into
// an image the live interpreter runs from guest memory: equal results on
// tables of inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "differential/diff_functions.h"
#include "guest_memory_fixture.h"
#include "mips_image.h"
#include "live_kit.h"

namespace {

using namespace livekit;

constexpr uint32_t kImageBase = 0x81000000u;  // mod memory: beyond RDRAM, inside the window
constexpr uint32_t kStackTop = 0x80300000u;
constexpr uint32_t kRecords = 0x80180000u;

class LiveDifferential : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        mipsimage::Image image;
        std::string error;
        ASSERT_TRUE(mipsimage::read_image(KV_DIFF_IMAGE, KV_DIFF_SYMBOLS, kImageBase, image, error)) << error;
        mipsimage::place(image, rdram);
        std::vector<recomp::live::EntryRequest> requests;
        for (const mipsimage::Function& f : image.functions) {
            auto fn = std::make_unique<recomp::live::LiveFunction>();
            fn->vram = f.address;
            fn->runtime = &test_runtime();
            ASSERT_TRUE(recomp::live::decode_live_function(image.code(f), f.size / 4, *fn, error)) << f.name << ": " << error;
            requests.push_back({&enter, reinterpret_cast<uint64_t>(fn.get())});
            names_.push_back(f.name);
            functions_.push_back(std::move(fn));
        }
        ASSERT_TRUE(entries_.make(requests, error)) << error;
        for (std::size_t k = 0; k < functions_.size(); ++k) {
            by_name_[names_[k]] = entries_.entry(k);
            calls_.functions[functions_[k]->vram] = entries_.entry(k);
        }
        current_calls() = &calls_;
    }
    void TearDown() override { current_calls() = nullptr; }

    // A context as a game-start caller gives it: FR=0, a stack, ra nowhere.
    GuestContext& context() {
        ctx_ = GuestContext{};
        set_fr0(&ctx_);
        ctx_.gpr[sp] = uint64_t(int64_t(int32_t(kStackTop)));
        return ctx_;
    }
    void call(const char* name) {
        ASSERT_TRUE(by_name_.count(name)) << name;
        by_name_[name](rdram, &ctx_);
    }
    static uint64_t sx(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }
    static uint32_t bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    static float as_float(uint32_t b) {
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    uint64_t result64() const { return (uint64_t(uint32_t(ctx_.gpr[v0])) << 32) | uint32_t(ctx_.gpr[v1]); }

    GuestContext ctx_{};
    Calls calls_;
    recomp::live::EntryPoints entries_;
    std::vector<std::unique_ptr<recomp::live::LiveFunction>> functions_;
    std::vector<std::string> names_;
    std::map<std::string, GuestFunction*> by_name_;
};

TEST_F(LiveDifferential, IntegersMatchTheHost) {
    const int values[] = {0, 1, -1, 7, -7, 1000, -123456, 0x7FFFFFFF, int(0x80000000u), 0x12345678};
    for (int a : values)
        for (int b : values)
            for (int c : {0, 5, -9, 0x40000000}) {
                if (b == -1 && a == int(0x80000000u)) continue;  // undefined in C on both sides
                GuestContext& ctx = context();
                ctx.gpr[a0] = sx(uint32_t(a));
                ctx.gpr[a1] = sx(uint32_t(b));
                ctx.gpr[a2] = sx(uint32_t(c));
                call("int_mix");
                EXPECT_EQ(int32_t(ctx_.gpr[v0]), int_mix(a, b, c)) << a << " " << b << " " << c;
            }
    for (int a : values)
        for (int b : values) {
            GuestContext& ctx = context();
            ctx.gpr[a0] = sx(uint32_t(a));
            ctx.gpr[a1] = sx(uint32_t(b));
            call("unsigned_mix");
            EXPECT_EQ(uint32_t(ctx_.gpr[v0]), unsigned_mix(unsigned(a), unsigned(b))) << a << " " << b;
        }
    for (int which = -2; which < 10; ++which) {
        GuestContext& ctx = context();
        ctx.gpr[a0] = sx(uint32_t(which));
        call("switch_table");
        EXPECT_EQ(int32_t(ctx_.gpr[v0]), switch_table(which)) << which;
    }
}

TEST_F(LiveDifferential, SixtyFourBitIntegersMatchTheHost) {
    const long long values[] = {0, 1, -1, 0x100000000ll, -0x123456789abcll, 0x7FFFFFFFFFFFFFFFll, 977};
    for (long long a : values)
        for (long long b : values) {
            GuestContext& ctx = context();
            // o32: a 64-bit argument is a register pair, the high word first.
            ctx.gpr[a0] = sx(uint32_t(uint64_t(a) >> 32));
            ctx.gpr[a1] = sx(uint32_t(a));
            ctx.gpr[a2] = sx(uint32_t(uint64_t(b) >> 32));
            ctx.gpr[a3] = sx(uint32_t(b));
            call("long_mix");
            EXPECT_EQ(result64(), uint64_t(long_mix(a, b))) << a << " " << b;
        }
}

TEST_F(LiveDifferential, FloatsAndDoublesMatchTheHostBitForBit) {
    const float floats[] = {0.0f, 1.0f, -1.5f, 3.25f, 1e-3f, -2e5f, 0.1f};
    for (float a : floats)
        for (float b : floats) {
            GuestContext& ctx = context();
            *fpr_word(&ctx, 12) = bits(a);
            *fpr_word(&ctx, 14) = bits(b);
            call("float_mix");
            const float want = float_mix(a, b);
            EXPECT_EQ(*fpr_word(&ctx_, 0), bits(want)) << a << " " << b;
        }
    const double doubles[] = {0.0, 1.0, -1.5, 3.25, 1e-7, -2e9, 0.1, 12345.678};
    for (double a : doubles)
        for (double b : doubles) {
            GuestContext& ctx = context();
            ctx.fpr[12].d = a;  // FR=0: the even register of the pair holds the double
            ctx.fpr[14].d = b;
            call("double_mix");
            const double want = double_mix(a, b);
            EXPECT_EQ(std::memcmp(&ctx_.fpr[0].d, &want, 8), 0) << a << " " << b << " " << ctx_.fpr[0].d << " " << want;
        }
    for (float a : {0.0f, 2.9f, -2.9f, 1e9f, -1e9f}) {
        GuestContext& ctx = context();
        *fpr_word(&ctx, 12) = bits(a);
        call("float_to_int");
        EXPECT_EQ(int32_t(ctx_.gpr[v0]), float_to_int(a)) << a;
    }
    for (int a : {0, -7, 1 << 30})
        for (unsigned b : {0u, 3u, 0xFFFFFFFFu}) {
            GuestContext& ctx = context();
            ctx.gpr[a0] = sx(uint32_t(a));
            ctx.gpr[a1] = sx(b);
            call("int_to_double");
            EXPECT_EQ(ctx_.fpr[0].d, int_to_double(a, b)) << a << " " << b;
        }
}

TEST_F(LiveDifferential, MemoryThroughEveryWidthAndCallsBetweenFunctionsMatchTheHost) {
    for (int seed : {0, 1, 99, 100, 101, 4096, -5000}) {
        diff_record host_record{};
        const int want = record_fill(&host_record, seed);
        GuestContext& ctx = context();
        ctx.gpr[a0] = sx(kRecords);
        ctx.gpr[a1] = sx(uint32_t(seed));
        calls_.looked_up.clear();
        call("record_fill");
        EXPECT_EQ(int32_t(ctx_.gpr[v0]), want) << seed;
        EXPECT_FALSE(calls_.looked_up.empty());  // record_sum was called through the lookup
        // The guest record reads back as the host's (big-endian fields).
        EXPECT_EQ(rdram[(kRecords & 0x7FFFFF) ^ 3], host_record.byte_value);
        EXPECT_EQ(int8_t(rdram[((kRecords & 0x7FFFFF) + 1) ^ 3]), host_record.signed_byte);
        uint32_t word;
        std::memcpy(&word, rdram + (kRecords & 0x7FFFFF) + 8, 4);
        EXPECT_EQ(int32_t(word), host_record.word_value);
    }
    // A block of words: the checksum.
    std::vector<unsigned> words(1024);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = unsigned(i * 2654435761u);
    std::memcpy(rdram + 0x200000, words.data(), words.size() * 4);  // native words are guest words
    GuestContext& ctx = context();
    ctx.gpr[a0] = sx(0x80200000u);
    ctx.gpr[a1] = words.size();
    call("checksum");
    EXPECT_EQ(uint32_t(ctx_.gpr[v0]), checksum(words.data(), int(words.size())));
}

}  // namespace
