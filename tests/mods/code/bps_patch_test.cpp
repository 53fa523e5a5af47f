/*
 * Runs apply_bps_patch on small patches written with BpsEncoder and checks the result code
 * together with the output vector. Good patches must give exact bytes, including copies that
 * overlap their own output. Broken ones go through one table and must leave the output as it was.
 * The remaining cases press on sizes: the output bound from both sides, and a declared target size
 * far beyond what the actions produce.
 */
#include "mods/code/bps_patch.h"

#include <gtest/gtest.h>

#include <numeric>

#include "bps_encoder.h"

using namespace recomp::mods;

namespace {

// Element i holds i + 1, so a copied byte shows which offset it came from.
std::vector<uint8_t> counting(std::size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{1});
    return v;
}

TEST(BpsPatch, MixedActionsProduceTheTarget) {
    const std::vector<uint8_t> source = counting(64);
    BpsEncoder p(source.size(), 0, "meta data is skipped");
    p.source_read(8);                    // 1..8
    p.target_read({0xAA, 0xBB});         // AA BB
    // The source copy offset starts at 0 and is left behind the last byte read, here at 44. The
    // next source copy is relative to that.
    p.source_copy(4, 40);                // source[40..43]
    // The output holds 8 + 2 + 4 = 14 bytes by now, so six bytes from offset 8 reach exactly to
    // its end.
    p.target_copy(6, 8);                 // AA BB, then the four copied bytes
    p.source_copy(2, -20);               // source offset 44 - 20 = 24
    std::vector<uint8_t> want(source.begin(), source.begin() + 8);
    want.insert(want.end(), {0xAA, 0xBB});
    want.insert(want.end(), source.begin() + 40, source.begin() + 44);
    want.insert(want.end(), {0xAA, 0xBB, source[40], source[41], source[42], source[43]});
    want.insert(want.end(), source.begin() + 24, source.begin() + 26);

    // Starts with other content to show that applying replaces the output and does not append to
    // it.
    std::vector<uint8_t> out{1, 2, 3};
    ASSERT_EQ(apply_bps_patch(source, p.finish(), out), BpsResult::Applied);  // CRCs all zero, target size wrong
    EXPECT_EQ(out, want);
}

TEST(BpsPatch, TargetCopyRepeatsBytesItHasJustAppended) {
    const std::vector<uint8_t> source(4, 0);
    BpsEncoder p(4, 6);
    p.target_read({0x5A});
    // Only one byte exists when this copy of five begins. It must go byte by byte, each read
    // finding what the previous step wrote; a block copy would read past the end.
    p.target_copy(5, 0);
    std::vector<uint8_t> out;
    ASSERT_EQ(apply_bps_patch(source, p.finish(), out), BpsResult::Applied);
    EXPECT_EQ(out, std::vector<uint8_t>(6, 0x5A));
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> patch;
    BpsResult want;
};

// The default source size matches the 16-byte source of the test below, so a patch gets past the
// size check and is judged by its actions.
std::vector<uint8_t> with(const std::function<void(BpsEncoder&)>& body, uint64_t source_size = 16,
                          uint64_t target_size = 16) {
    BpsEncoder p(source_size, target_size);
    body(p);
    return p.finish();
}

TEST(BpsPatch, BrokenPatchesAreRefusedAndLeaveTheOutputAlone) {
    const std::vector<uint8_t> source = counting(16);
    // A target read whose byte is the first of the checksums: the actions end
    // 11 bytes before the end.
    std::vector<uint8_t> short_by_one = with([](BpsEncoder& p) { p.target_read({5}); });
    short_by_one.pop_back();
    std::vector<uint8_t> long_by_one = with([](BpsEncoder& p) { p.source_read(4); });
    long_by_one.insert(long_by_one.end() - 12, 0x00);  // an unfinished number 13 bytes before the end
    std::vector<uint8_t> unterminated = {'B', 'P', 'S', '1', 0x10};
    std::vector<uint8_t> wide = {'B', 'P', 'S', '1'};
    // Ten bytes without the end bit carry 70 bits. The filler after them keeps the patch from
    // simply running out first.
    wide.insert(wide.end(), 10, 0x7F);  // past 64 bits
    wide.push_back(0x80);
    wide.insert(wide.end(), 20, 0x80);
    // One target read, then a target copy of 2^40 bytes: under 32 bytes that would
    // otherwise grow the output until memory ran out.
    BpsEncoder huge(16, 16);
    huge.target_read({1});
    huge.target_copy(1ull << 40, 0);

    // The bounds are missed narrowly where possible: 17 bytes read from a source of 16, or two
    // copied from offset 15, where only one is left.
    const BadCase cases[] = {
        {"only the magic", {'B', 'P', 'S', '1'}, BpsResult::Malformed},
        {"wrong magic", {'B', 'P', 'S', '2', 0x90, 0x90, 0x80}, BpsResult::Malformed},
        {"source one byte larger", with([](BpsEncoder&) {}, 17), BpsResult::SourceSizeMismatch},
        {"source read past the source", with([](BpsEncoder& p) { p.source_read(17); }), BpsResult::Malformed},
        {"source copy below 0", with([](BpsEncoder& p) { p.source_copy(1, -1); }), BpsResult::Malformed},
        {"source copy past the end", with([](BpsEncoder& p) { p.source_copy(2, 15); }), BpsResult::Malformed},
        {"source copy offset overflows", with([](BpsEncoder& p) {
             p.source_copy(1, INT64_MAX);
             p.source_copy(1, INT64_MAX);
         }),
         BpsResult::Malformed},
        {"target copy with no output", with([](BpsEncoder& p) { p.target_copy(1, 0); }), BpsResult::Malformed},
        {"target copy beyond the output", with([](BpsEncoder& p) {
             p.source_read(2);
             // Two bytes are out, at offsets 0 and 1, so offset 2 is the first that does not exist
             // yet.
             p.target_copy(1, 2);
         }),
         BpsResult::Malformed},
        {"target read past the patch", with([](BpsEncoder& p) { p.action(1, 40); }), BpsResult::Malformed},
        {"actions end 11 bytes before the end", short_by_one, BpsResult::Malformed},
        {"actions end 13 bytes before the end", long_by_one, BpsResult::Malformed},
        {"header number runs off the end", unterminated, BpsResult::Malformed},
        {"number past 64 bits", wide, BpsResult::Malformed},
        {"output past 64 MiB", huge.finish(), BpsResult::Malformed},
        {"metadata runs to the end", {'B', 'P', 'S', '1', 0x90, 0x90, 0x83, 'a', 'b', 'c'}, BpsResult::Malformed},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Marker bytes: a refusal that had already cleared or written the output would show here.
        std::vector<uint8_t> out{9, 9};
        EXPECT_EQ(apply_bps_patch(source, c.patch, out), c.want);
        EXPECT_EQ(out, (std::vector<uint8_t>{9, 9}));
    }
    // Confirms that the patch itself is tiny, so its size gives no hint of the output it asks for.
    EXPECT_LT(huge.finish().size(), 32u);
}

TEST(BpsPatch, OutputMayReachTheBoundButNotPassIt) {
    const std::vector<uint8_t> source(8, 0);
    std::vector<uint8_t> out;
    BpsEncoder exact(8, kMaxBpsOutputSize);
    exact.target_read({7});
    // One byte read plus kMaxBpsOutputSize - 1 copied lands exactly on the bound. The second patch
    // copies one more and goes over by a single byte.
    exact.target_copy(kMaxBpsOutputSize - 1, 0);
    ASSERT_EQ(apply_bps_patch(source, exact.finish(), out), BpsResult::Applied);
    EXPECT_EQ(out.size(), kMaxBpsOutputSize);
    EXPECT_EQ(out.back(), 7);

    BpsEncoder over(8, kMaxBpsOutputSize);
    over.target_read({7});
    over.target_copy(kMaxBpsOutputSize, 0);
    EXPECT_EQ(apply_bps_patch(source, over.finish(), out), BpsResult::Malformed);
}

TEST(BpsPatch, AHugeDeclaredTargetSizeIsNotReservedInFull) {
    const std::vector<uint8_t> source = counting(16);
    // Reserving 2^62 bytes would fail, yet the patch yields only 16. It must apply, so the
    // declared size can be neither trusted for allocation nor required to match.
    BpsEncoder p(16, 1ull << 62);
    p.source_read(16);
    std::vector<uint8_t> out;
    ASSERT_EQ(apply_bps_patch(source, p.finish(), out), BpsResult::Applied);
    EXPECT_EQ(out, source);
}

}  // namespace
