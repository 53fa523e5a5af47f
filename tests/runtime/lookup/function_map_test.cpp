// The loaded-function map answers the same for every kind of key, whether
// the key lives in the flat KSEG0 table or in the hash map: insert, replace,
// remove only what was given, empty entries, clearing and the count.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/lookup/function_map.h"

namespace {

using recomp::FunctionMap;

void fn_a(uint8_t*, GuestContext*) {}
void fn_b(uint8_t*, GuestContext*) {}

struct Key {
    uint32_t address;
    const char* what;
};
const Key kKeys[] = {
    {0x80000000u, "first KSEG0 word"},
    {0x80000400u, "the game's entry point"},
    {0x807FFFFCu, "last KSEG0 word of RAM"},
    {0x80800000u, "KSEG0 beyond RAM"},
    {0x80000402u, "unaligned KSEG0"},
    {0xA0000400u, "KSEG1"},
    {0x00200400u, "boot mapping"},
    {0x00410000u, "TLB virtual address"},
    {0x7FFFFFFCu, "just below KSEG0"},
    {0xFFFFF800u, "top of the address space"},
};

TEST(FunctionMap, EveryKindOfKeyBehavesAlike) {
    FunctionMap map;
    for (const Key& k : kKeys) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(map.find(k.address), nullptr);
        map.insert(k.address, fn_a);
        EXPECT_EQ(map.find(k.address), fn_a);
        EXPECT_EQ(map.size(), 1u);
        // Neighbouring keys, and the same RAM through another segment, stay apart.
        for (const Key& other : kKeys) {
            if (other.address == k.address) continue;
            EXPECT_EQ(map.find(other.address), nullptr) << other.what;
        }
        EXPECT_EQ(map.find(k.address + 4), nullptr);
        EXPECT_EQ(map.find(k.address - 4), nullptr);
        map.insert(k.address, fn_b);  // last writer wins
        EXPECT_EQ(map.find(k.address), fn_b);
        EXPECT_EQ(map.size(), 1u);
        map.erase_if_holds(k.address, fn_a);  // not what it holds: stays
        EXPECT_EQ(map.find(k.address), fn_b);
        map.erase_if_holds(k.address, fn_b);
        EXPECT_EQ(map.find(k.address), nullptr);
        EXPECT_EQ(map.size(), 0u);
    }
}

TEST(FunctionMap, AnEmptyEntryCountsAsMissing) {
    FunctionMap map;
    for (const Key& k : kKeys) {
        map.insert(k.address, fn_a);
        map.insert(k.address, nullptr);
        EXPECT_EQ(map.find(k.address), nullptr) << k.what;
    }
}

TEST(FunctionMap, ClearEmptiesBothTablesAndTheMapFillsAgain) {
    FunctionMap map;
    std::vector<uint32_t> addresses;
    for (const Key& k : kKeys) addresses.push_back(k.address);
    for (uint32_t a = 0x80100000u; a < 0x80140000u; a += 0x40) addresses.push_back(a);  // many pages of entries
    for (uint32_t a : addresses) map.insert(a, fn_a);
    EXPECT_EQ(map.size(), addresses.size());
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    for (uint32_t a : addresses) EXPECT_EQ(map.find(a), nullptr) << std::hex << a;
    map.insert(0x80100040u, fn_b);
    map.insert(0x00200400u, fn_b);
    EXPECT_EQ(map.find(0x80100040u), fn_b);
    EXPECT_EQ(map.find(0x00200400u), fn_b);
    EXPECT_EQ(map.size(), 2u);
}

TEST(FunctionMap, TheProcessMapIsOne) { EXPECT_EQ(&recomp::loaded_function_map(), &recomp::loaded_function_map()); }

}  // namespace
