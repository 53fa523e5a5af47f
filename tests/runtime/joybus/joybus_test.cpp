#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "guest_memory_fixture.h"
#include "runtime/joybus/joybus.h"
#include "test_console.h"

namespace {

using namespace recomp;

// The host side of the test: one controller on channel 0, an optional pak
// held in a plain array, and counters of what the runtime asked for.
struct FakeHost {
    static inline bool controller = true;
    static inline int channels = 1;  // devices on channels 0 .. channels-1
    static inline bool pak = true;
    static inline uint16_t buttons = 0;
    static inline float x = 0, y = 0;
    static inline bool write_fails = false;
    static inline uint8_t pak_bytes[32768];
    static inline int reads = 0, writes = 0, dma_events = 0, input_polls = 0;

    static bool device_info(int32_t channel, PifDeviceInfo* info) {
        if (channel >= channels || !controller) return false;
        info->present = 1;
        info->pak_present = pak ? 1 : 0;
        return true;
    }
    static bool read_input(int32_t, uint16_t* b, float* sx, float* sy) {
        ++input_polls;
        *b = buttons;
        *sx = x;
        *sy = y;
        return true;
    }
    static bool read_pak(int32_t, uint32_t address, uint8_t* data, uint32_t length) {
        ++reads;
        std::memcpy(data, pak_bytes + address, length);
        return true;
    }
    static bool write_pak(int32_t, uint32_t address, const uint8_t* data, uint32_t length) {
        ++writes;
        if (write_fails) return false;
        std::memcpy(pak_bytes + address, data, length);
        return true;
    }
    static void after_si_dma() { ++dma_events; }
    static PifHostCallbacks callbacks() { return {&device_info, &read_input, &read_pak, &write_pak, &after_si_dma}; }
};

// The data CRC computed independently: bitwise long division by x^8 + x^7 + x^2 + 1
// over the message followed by eight zero bits.
uint8_t reference_crc(const std::vector<uint8_t>& bytes) {
    std::vector<int> bits;
    for (uint8_t b : bytes) {
        for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
    }
    for (int i = 0; i < 8; ++i) bits.push_back(0);
    unsigned rem = 0;
    for (int bit : bits) {
        rem = (rem << 1) | unsigned(bit);
        if (rem & 0x100) rem ^= 0x185;
    }
    return static_cast<uint8_t>(rem);
}

class JoybusTest : public GuestMemoryTest {
protected:
    static constexpr uint32_t kBlock = 0x80100000u;

    void SetUp() override {
        GuestMemoryTest::SetUp();
        FakeHost::controller = true;
        FakeHost::channels = 1;
        FakeHost::pak = true;
        FakeHost::buttons = 0;
        FakeHost::x = FakeHost::y = 0;
        FakeHost::write_fails = false;
        std::memset(FakeHost::pak_bytes, 0, sizeof FakeHost::pak_bytes);
        FakeHost::reads = FakeHost::writes = FakeHost::dma_events = FakeHost::input_polls = 0;
        init_pif_channel_state(state, FakeHost::callbacks());
    }

    // Writes the 64 PIF bytes to guest memory, runs a write DMA, then a read DMA, and returns the result.
    std::vector<uint8_t> exchange(std::vector<uint8_t> pif, bool read_back = true) {
        pif.resize(64, 0xFE);
        for (uint32_t i = 0; i < 64; ++i) store_u8(rdram, kBlock + i, pif[i]);
        EXPECT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 1, kBlock), 0);
        if (read_back) {
            EXPECT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 0, kBlock), 0);
        }
        std::vector<uint8_t> out(64);
        for (uint32_t i = 0; i < 64; ++i) out[i] = load_u8(rdram, kBlock + i);
        return out;
    }

    static std::vector<uint8_t> status_frame() { return {0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF}; }
    static std::vector<uint8_t> read_frame() { return {0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}; }
    static std::vector<uint8_t> pak_read_frame(uint16_t raw_address) {
        std::vector<uint8_t> f = {0x03, 0x21, 0x02, uint8_t(raw_address >> 8), uint8_t(raw_address)};
        f.resize(5 + 33, 0xFF);
        return f;
    }
    static std::vector<uint8_t> pak_write_frame(uint16_t raw_address, uint8_t fill) {
        std::vector<uint8_t> f = {0x23, 0x01, 0x03, uint8_t(raw_address >> 8), uint8_t(raw_address)};
        for (int i = 0; i < 32; ++i) f.push_back(uint8_t(fill + i));
        f.push_back(0xFF);
        return f;
    }
    static std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        out.push_back(0xFE);
        return out;
    }

    PifChannelState state;
};

TEST(PakCrc, MatchesAnIndependentComputation) {
    std::vector<uint8_t> zeros(32, 0), ones(32, 0xFF), abc = {'a', 'b', 'c'};
    EXPECT_EQ(pak_data_crc(zeros.data(), zeros.size()), 0x00);
    EXPECT_EQ(pak_data_crc(ones.data(), ones.size()), 0x0A);
    EXPECT_EQ(pak_data_crc(abc.data(), abc.size()), 0xE8);
    std::vector<uint8_t> ramp(32);
    for (int seed = 0; seed < 50; ++seed) {
        for (int i = 0; i < 32; ++i) ramp[i] = uint8_t(seed * 37 + i * 11);
        EXPECT_EQ(pak_data_crc(ramp.data(), ramp.size()), reference_crc(ramp)) << seed;
    }
}

struct StickCase {
    float value;
    int8_t expected;
};
class StickRounding : public ::testing::TestWithParam<StickCase> {};
TEST_P(StickRounding, ClampScaleAndRoundHalfAway) { EXPECT_EQ(stick_axis_byte(GetParam().value), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Values, StickRounding,
                         ::testing::Values(StickCase{1.5f, 80}, StickCase{1.0f, 80}, StickCase{-0.5f, -40},
                                           StickCase{0.00625f, 1}, StickCase{-0.00625f, -1}, StickCase{0.0f, 0},
                                           StickCase{-3.0f, -80},
                                           StickCase{std::numeric_limits<float>::infinity(), 80},
                                           StickCase{std::numeric_limits<float>::quiet_NaN(), 0}));

TEST_F(JoybusTest, ReadButtonsReportsButtonsAndScaledStick) {
    FakeHost::buttons = 0x9020;
    FakeHost::x = 1.5f;
    FakeHost::y = -0.5f;
    auto out = exchange(concat({read_frame()}));
    EXPECT_EQ(out[1], 0x04);  // no error bits
    EXPECT_EQ(out[3], 0x90);
    EXPECT_EQ(out[4], 0x20);
    EXPECT_EQ(int8_t(out[5]), 80);
    EXPECT_EQ(int8_t(out[6]), -40);
    EXPECT_EQ(FakeHost::dma_events, 2);
}

TEST_F(JoybusTest, WalkRulesForEndFillerSkippedChannelsAndShortFrames) {
    // Starts with the end marker: nothing runs.
    exchange({0xFE, 0x01, 0x04, 0x01});
    EXPECT_EQ(FakeHost::input_polls, 0);
    // Fillers keep the channel: the read still lands on channel 0.
    FakeHost::buttons = 0x1234;
    auto out = exchange(concat({{0xFF, 0xFF}, read_frame()}));
    EXPECT_EQ(out[3], 0x04);  // receive length, no error bits
    EXPECT_EQ(out[5], 0x12);
    EXPECT_EQ(out[6], 0x34);
    EXPECT_EQ(FakeHost::input_polls, 2);
    // A zero byte skips channel 0: the command reaches channel 1, where no device answers.
    out = exchange(concat({{0x00}, read_frame()}));
    EXPECT_EQ(out[2] & 0x80, 0x80);
    // Channels past the controller report no device on every frame.
    out = exchange(concat({read_frame(), read_frame(), read_frame(), read_frame(), read_frame()}));
    for (int c = 1; c < 5; ++c) EXPECT_EQ(out[1 + 7 * c] & 0x80, 0x80) << c;
    EXPECT_EQ(out[1] & 0xC0, 0);
    // A frame that would pass byte 64 is not executed.
    FakeHost::input_polls = 0;
    std::vector<uint8_t> pif(64, 0xFF);
    pif[60] = 0x01;
    pif[61] = 0x04;
    pif[62] = 0x01;
    exchange(pif);
    EXPECT_EQ(FakeHost::input_polls, 0);
}

TEST_F(JoybusTest, AFrameEndingExactlyAtByte64WithNoReceiveBytesRuns) {
    // The receive bytes would start at byte 64: the command still runs (and
    // is answered through its length byte) without anything read or written
    // past the PIF RAM.
    struct Case {
        uint32_t at;        // where the frame starts (fillers before it)
        uint8_t command;
        uint32_t transmit;  // transmit length: the frame ends at at + 2 + transmit = 64
    };
    const Case cases[] = {
        {0, 0x00, 62},   // status, the whole RAM one frame
        {61, 0x01, 1},   // read buttons, the last three bytes
        {61, 0x00, 1},   // status, the last three bytes
        {30, 0x03, 32},  // a pak write too short to be one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        FakeHost::input_polls = FakeHost::writes = 0;
        std::vector<uint8_t> pif(64, 0xFF);
        pif[c.at] = static_cast<uint8_t>(c.transmit);
        pif[c.at + 1] = 0x00;
        pif[c.at + 2] = c.command;
        ASSERT_EQ(c.at + 2 + c.transmit, 64u);
        auto out = exchange(pif);
        EXPECT_EQ(out[c.at + 1], 0x40);  // too short: the bad-command bit
        EXPECT_EQ(out[c.at + 2], c.command);
        EXPECT_EQ(FakeHost::input_polls, 0);
        EXPECT_EQ(FakeHost::writes, 0);
    }
}

TEST_F(JoybusTest, UnknownCommandsAndShortLengthsSetTheErrorBit) {
    auto out = exchange(concat({{0x01, 0x01, 0x77, 0xFF}}));
    EXPECT_EQ(out[1], 0x41);
    out = exchange(concat({{0x01, 0x02, 0x01, 0xFF, 0xFF}}));
    EXPECT_EQ(out[1], 0x42);  // read buttons with only 2 receive bytes
    out = exchange(concat({{0x02, 0x21, 0x02, 0x00, 0xFF}}));  // pak read with a 2-byte transmit
    EXPECT_EQ(out[1], 0x61);
    EXPECT_EQ(FakeHost::reads, 0);
}

TEST_F(JoybusTest, NoControllerSetsTheAbsentBitAndResetsTheHandshake) {
    FakeHost::controller = false;
    auto out = exchange(concat({status_frame()}));
    EXPECT_EQ(out[1], 0x83);
    EXPECT_EQ(state.pak_startup_state, uint8_t(PakStartupState::NoController));
}

TEST_F(JoybusTest, StatusFollowsThePakHandshake) {
    auto out = exchange(concat({status_frame()}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3, out.begin() + 6), (std::vector<uint8_t>{0x05, 0x00, 0x03}));
    EXPECT_EQ(state.pak_startup_state, uint8_t(PakStartupState::PakInsertedInitial));
    // A probe read at 0x8013 is the probe at 0x8000 (check bits ignored): zeros, CRC 0.
    out = exchange(concat({pak_read_frame(0x8013)}));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[5 + i], 0) << i;
    EXPECT_EQ(out[5 + 32], 0x00);
    EXPECT_EQ(state.pak_startup_state, uint8_t(PakStartupState::StartupHandshakeAccepted));
    EXPECT_EQ(FakeHost::reads, 0);
    out = exchange(concat({status_frame()}));
    EXPECT_EQ(out[5], 0x03);
    exchange(concat({pak_write_frame(0x8000, 0xFE)}));
    EXPECT_EQ(state.pak_startup_state, uint8_t(PakStartupState::Ready));
    EXPECT_TRUE(state.probe_read_seen && state.probe_write_seen);
    out = exchange(concat({status_frame()}));
    EXPECT_EQ(out[5], 0x01);
    // Losing the pak drops the handshake.
    FakeHost::pak = false;
    out = exchange(concat({status_frame()}));
    EXPECT_EQ(out[5], 0x02);
    EXPECT_EQ(state.pak_startup_state, uint8_t(PakStartupState::ControllerNoPak));
    EXPECT_EQ(pak_startup_state_name(state.pak_startup_state), "ControllerNoPak");
    EXPECT_EQ(pak_startup_state_name(9), "Unknown");
}

TEST_F(JoybusTest, PakWriteThenReadRoundTripsWithTheDataCrc) {
    auto out = exchange(concat({pak_write_frame(0x0420 | 0x1F, 0x10)}));
    std::vector<uint8_t> data;
    for (int i = 0; i < 32; ++i) data.push_back(uint8_t(0x10 + i));
    EXPECT_EQ(out[5 + 32], reference_crc(data));
    EXPECT_EQ(FakeHost::writes, 1);
    EXPECT_EQ(FakeHost::pak_bytes[0x420], 0x10);
    EXPECT_EQ(FakeHost::pak_bytes[0x43F], 0x2F);
    out = exchange(concat({pak_read_frame(0x0420)}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 5, out.begin() + 37), data);
    EXPECT_EQ(out[37], reference_crc(data));
}

TEST_F(JoybusTest, FailedPakWriteAnswersWithAWrongCrc) {
    FakeHost::write_fails = true;
    auto out = exchange(concat({pak_write_frame(0x0040, 0x55)}));
    std::vector<uint8_t> data;
    for (int i = 0; i < 32; ++i) data.push_back(uint8_t(0x55 + i));
    EXPECT_EQ(out[37], uint8_t(reference_crc(data) ^ 0xFF));
}

TEST_F(JoybusTest, ReadDmaRerunsOnlyReadButtons) {
    FakeHost::channels = 2;
    FakeHost::buttons = 0x0001;
    auto pif = concat({status_frame(), read_frame()});
    pif.resize(64, 0xFE);
    for (uint32_t i = 0; i < 64; ++i) store_u8(rdram, kBlock + i, pif[i]);
    ASSERT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 1, kBlock), 0);
    FakeHost::pak = false;  // a status re-run would now answer "no pak"
    FakeHost::buttons = 0x0002;
    ASSERT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 0, kBlock), 0);
    EXPECT_EQ(load_u8(rdram, kBlock + 5), 0x03);  // status answer kept from the write DMA
    EXPECT_EQ(load_u8(rdram, kBlock + 6 + 3), 0x00);  // fresh buttons, high byte
    EXPECT_EQ(load_u8(rdram, kBlock + 6 + 4), 0x02);  // and low byte
    EXPECT_EQ(FakeHost::input_polls, 2);
}

TEST_F(JoybusTest, RefusedDmasCallNothing) {
    EXPECT_EQ(process_si_dma(state, nullptr, kGuestRdramSize, 1, kBlock), -1);
    EXPECT_EQ(process_si_dma(state, rdram, 63, 1, 0x80000000u), -1);
    EXPECT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 1, 0x807FFFC1u), -1);  // within 63 bytes of the end
    EXPECT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 1, 0x807FFFC0u), 0);   // the last whole block
    EXPECT_EQ(process_si_dma(state, rdram, kGuestRdramSize, 2, kBlock), -1);
    EXPECT_EQ(FakeHost::dma_events, 1);
}

TEST_F(JoybusTest, BlockWhoseLastWordPassesTheEndOfRdramIsRefused) {
    // Bytes are swizzled within 32-bit words: a block at 2 in 66 bytes reads
    // and writes host bytes up to 67.
    struct Case {
        std::size_t size;
        uint32_t address;
        int32_t expected;
    };
    for (const Case& c : {Case{66, 2, -1}, Case{66, 0, 0}, Case{68, 2, 0}, Case{68, 4, 0}, Case{67, 3, -1}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, block at " << c.address);
        std::vector<uint8_t> small(c.size, 0xFE);
        for (uint32_t direction : {1u, 0u}) {
            EXPECT_EQ(process_si_dma(state, small.data(), small.size(), direction, c.address), c.expected);
        }
    }
}

TEST_F(JoybusTest, NativeUsesTheProcessStateAndSignExtendsTheResult) {
    // The process's state: the running console's.
    const TestConsole console;
    init_pif_channel_state(get_pif_channel_state(), FakeHost::callbacks());
    GuestContext ctx{};
    set_gpr_u32(&ctx, 4, 7);
    set_gpr_u32(&ctx, 5, kBlock);
    si_start_dma_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[2], ~0ull);
    set_gpr_u32(&ctx, 4, 1);
    si_start_dma_native(rdram, &ctx);
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_FALSE(is_pak_ready());
}

}  // namespace
