/*
 * Runs an RSP task on the host by preparing the running console's DMEM and calling the microcode
 * routine that the port's lookup returns. The routines read DMEM and the two math tables through
 * the accessors at the end, so the tables must be built before the first task runs.
 */
#include "runtime/natives/rsp_runner.h"

#include <cstring>
#include <stdexcept>

#include "runtime/os/events/console.h"

namespace recomp {

namespace {

RspMemory& running_rsp() {
    if (consoleos::Console* console = consoleos::running_console()) return console->rsp();
    throw std::logic_error("No console is running");
}

}  // namespace

void build_rsp_math_tables() {
    RspMemory& rsp = running_rsp();
    // Set by hand because the formula gives 0x20000 for i = 0, which the 16-bit cast would turn
    // into 0.
    rsp.reciprocal[0] = 0xFFFF;
    for (uint64_t i = 1; i < 512; ++i) {
        // The cast drops bit 16, which is set in each of these results: i = 1 gives 0x1FF00,
        // stored as 0xFF00.
        rsp.reciprocal[i] = static_cast<uint16_t>((((1ull << 34) / (i + 512)) + 1) >> 8);
    }
    for (uint64_t i = 0; i < 512; ++i) {
        uint64_t x = (i + 512) >> (i & 1);
        // The largest a with a^2 * x < 2^44, searched from 2^17 upwards bit by bit.
        uint64_t a = 0;
        for (int bit = 22; bit >= 0; --bit) {
            uint64_t candidate = a | (1ull << bit);
            if (candidate * candidate * x < (1ull << 44)) a = candidate;
        }
        if (a < 0x20000) a = 0x20000;
        // For i = 1, x is 256 and a is 262143, so a >> 1 is 0x1FFFF and 0xFFFF is stored.
        rsp.inverse_sqrt[i] = static_cast<uint16_t>(a >> 1);
    }
}

bool execute_rsp_task(uint8_t* rdram, const consoleos::OSTask* task) {
    RspMicrocodeLookup lookup = consoleos::running_port().rsp_microcode_lookup;
    RspMicrocodeRoutine routine = lookup != nullptr ? lookup(task) : nullptr;
    if (routine == nullptr) return false;
    std::array<uint8_t, kDmemSize>& dmem = running_rsp().dmem;
    // The record as it lies in RDRAM, word by word (DMEM keeps the same word layout).
    consoleos::OSTask record;
    std::memcpy(&record, task, sizeof(record));
    std::memcpy(dmem.data() + kDmemTaskOffset, &record, sizeof(record));
    // The address is cut to 24 bits and aligned down to 8 bytes.
    uint32_t data = record.ucode_data & 0xFFFFF8u;
    for (uint32_t i = 0; i < kDmemUcodeDataBytes; ++i) {
        // data < 16 MiB, so every byte lies inside the guest's read-write window.
        dmem[i ^ 3] = rdram[(data + i) ^ 3];
    }
    return routine(rdram, record.ucode) == 1;
}

consoleos::RspCallbacks rsp_runner_callbacks() {
    consoleos::RspCallbacks callbacks;
    callbacks.init_tables = &build_rsp_math_tables;
    callbacks.execute_task = &execute_rsp_task;
    return callbacks;
}

std::array<uint8_t, kDmemSize>& rsp_dmem() { return running_rsp().dmem; }
const std::array<uint16_t, 512>& rsp_reciprocal_table() { return running_rsp().reciprocal; }
const std::array<uint16_t, 512>& rsp_inverse_sqrt_table() { return running_rsp().inverse_sqrt; }

}  // namespace recomp
