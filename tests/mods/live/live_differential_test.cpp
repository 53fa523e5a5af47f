// The same C functions compiled for the host and, by clang for MIPS II, into
// an image the live interpreter runs from guest memory: equal results on
// tables of inputs. The same for a mod the mod toolchain built, loaded as
// the program loads mods (in mod memory, away from its link address).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "differential/diff_functions.h"
#include "dispatch.h"
#include "guest_memory_fixture.h"
#include "mips_image.h"
#include "live_kit.h"
#include "mods/code/code_blob.h"
#include "mods/code/code_handles.h"
#include "runtime/lookup/code_sections.h"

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
        std::vector<recomp::mods::live::EntryRequest> requests;
        for (const mipsimage::Function& f : image.functions) {
            auto fn = std::make_unique<recomp::mods::live::LiveFunction>();
            fn->vram = f.address;
            fn->runtime = &test_runtime();
            ASSERT_TRUE(recomp::mods::live::decode_live_function(image.code(f), f.size / 4, *fn, error)) << f.name << ": " << error;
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
    recomp::mods::live::EntryPoints entries_;
    std::vector<std::unique_ptr<recomp::mods::live::LiveFunction>> functions_;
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

// live_dispatch (mods/dispatch): a dense switch and a computed goto, each a
// jr through a table of code addresses that the loader relocated to where
// the mod's code runs.
class LiveModDifferential : public GuestMemoryTest {
protected:
    static std::vector<uint8_t> read_bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void SetUp() override {
        GuestMemoryTest::SetUp();
        // A jump the code takes for a call ends the process: say where it went.
        recomp::set_unresolved_function_handler(+[](GuestContext*, uint32_t address) {
            std::fprintf(stderr, "live_dispatch went to 0x%08X, where no function is\n", address);
        });
        files_.symbols = read_bytes(KV_DISPATCH_MOD_DIR "/mod_syms.bin");
        files_.binary = read_bytes(KV_DISPATCH_MOD_DIR "/mod_binary.bin");
        ASSERT_FALSE(files_.symbols->empty());
        uint32_t used = 0;
        ASSERT_EQ(recomp::mods::load_mod_code_blob(state_, rdram, {}, mod_, files_, kImageBase, true, used),
                  recomp::mods::CodeLoadResult::Good);
        std::string error;
        ASSERT_EQ(recomp::mods::create_code_handle(state_, mod_, 0, error), recomp::mods::CodeLoadResult::Good) << error;
        const auto& context = mod_.recompiler_context;
        // Linked at 0x80000000, placed in mod memory: the tables' words moved with it.
        ASSERT_EQ(context.sections[0].ram_addr, 0x80000000u);
        ASSERT_EQ(mod_.section_addresses[0], kImageBase);
        for (std::size_t i = 0; i < context.sections.size(); ++i)
            mod_.code_handle->set_section_address(i, mod_.section_addresses[i]);
        ASSERT_EQ(mod_.code_handle->resolve_reference_symbols(context, error), recomp::mods::CodeLoadResult::Good) << error;
    }
    void TearDown() override {
        recomp::set_unresolved_function_handler(nullptr);
        if (!mod_.code_handle) return;
        const auto& context = mod_.recompiler_context;
        for (std::size_t i = 0; i < context.functions.size(); ++i) {
            const auto& f = context.functions[i];
            recomp::unregister_function_at_vram(
                mod_.section_addresses[f.section_index] - context.sections[f.section_index].ram_addr + f.vram,
                mod_.code_handle->get_function_handle(i).function());
        }
    }
    int32_t call(const char* name, uint32_t x, uint32_t y) {
        const auto& functions = mod_.recompiler_context.functions;
        for (std::size_t i = 0; i < functions.size(); ++i) {
            if (functions[i].name != name) continue;
            ctx_ = GuestContext{};
            set_fr0(&ctx_);
            ctx_.gpr[sp] = uint64_t(int64_t(int32_t(kStackTop)));
            ctx_.gpr[a0] = uint64_t(int64_t(int32_t(x)));
            ctx_.gpr[a1] = uint64_t(int64_t(int32_t(y)));
            mod_.code_handle->get_function_handle(i).function()(rdram, &ctx_);
            return int32_t(ctx_.gpr[v0]);
        }
        ADD_FAILURE() << "no function " << name;
        return 0;
    }
    // The steps in guest memory at kRecords (two native words are two guest words).
    void place(const std::vector<dispatch_step>& steps) {
        if (steps.empty()) return;  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(rdram + (kRecords - 0x80000000u), steps.data(), steps.size() * sizeof(dispatch_step));
    }

    recomp::mods::ModCodeState state_;
    recomp::mods::ModCodeEntry mod_;
    recomp::mods::ModCodeFiles files_;
    GuestContext ctx_{};
};

// What the two tests below rely on: the compiler really jumped through
// tables. The constants hold whole words that point into the code, and
// the code has jr through registers other than ra (two switches, the
// second inlined into the run loop, and the computed goto).
TEST_F(LiveModDifferential, TheModsCodeJumpsThroughTablesOfCodeAddresses) {
    const auto& context = mod_.recompiler_context;
    ASSERT_GE(context.sections.size(), 2u);
    int words_into_code = 0;
    for (std::size_t i = 1; i < context.sections.size(); ++i)
        for (const auto& r : context.sections[i].relocs)
            words_into_code += r.type == 2 && r.target_section == 0 && !r.reference_symbol;
    EXPECT_GE(words_into_code, 10 + 4);  // a ten-case switch and the four handlers
    const auto& code = context.sections[0];
    int register_jumps = 0;
    for (uint32_t at = 0; at + 4 <= code.size; at += 4) {
        const uint8_t* w = context.code_image.data() + code.file_offset + at;
        const uint32_t word = uint32_t(w[0]) << 24 | uint32_t(w[1]) << 16 | uint32_t(w[2]) << 8 | w[3];
        register_jumps += (word & 0xFC1FFFFFu) == 0x00000008u && (word >> 21 & 31) != 31;  // jr rs, rs != ra
    }
    EXPECT_GE(register_jumps, 3);
}

TEST_F(LiveModDifferential, EveryCaseOfADenseSwitchMatchesTheHost) {
    const int accumulators[] = {0, 1, -1, 77, int(0x80000000u), 0x12345678};
    const int values[] = {0, 1, 5, 31, 33, -3, 0x0F0F0F0F};
    for (int op = -2; op <= 12; ++op)
        for (int acc : accumulators)
            for (int value : values) {
                const dispatch_step step{op, value};
                place({step});
                EXPECT_EQ(call("dispatch_apply", uint32_t(acc), kRecords), dispatch_apply(acc, &step))
                    << "op " << op << " acc " << acc << " value " << value;
            }
}

TEST_F(LiveModDifferential, ProgramsThroughAComputedGotoMatchTheHost) {
    std::vector<std::vector<dispatch_step>> programs = {
        {},
        {{0, 9}},
        {{1, 2}, {2, 3}, {3, 4}},
        {{3, 7}, {7, 1}, {11, 5}, {15, 2}, {19, 3}, {23, 1}, {27, 0x70}, {31, 6}, {35, 4}, {39, 10}, {43, 0}},
    };
    uint32_t seed = 12345;
    for (int n : {5, 16, 40}) {
        std::vector<dispatch_step> program;
        for (int k = 0; k < n; ++k) {
            seed = seed * 1103515245u + 12345u;
            program.push_back({int((seed >> 16) % 48), int(seed >> 8)});
        }
        programs.push_back(program);
    }
    for (const auto& program : programs) {
        place(program);
        EXPECT_EQ(call("dispatch_run", kRecords, uint32_t(program.size())),
                  dispatch_run(program.data(), int(program.size())))
            << program.size() << " steps";
    }
}

}  // namespace
