#pragma once
// The RSP task runner for the game's audio tasks: the recompiled microcode
// routines work on an emulated 4 KiB data memory (DMEM) and read guest RDRAM.
// Graphics tasks never come here; they go to the renderer.
#include <array>
#include <cstdint>

#include "runtime/layout/console_records.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace recomp {

inline constexpr uint32_t kDmemSize = 0x1000;
inline constexpr uint32_t kDmemTaskOffset = 0xFC0;     // the 64-byte task record
inline constexpr uint32_t kDmemUcodeDataBytes = 3968;  // 0x000-0xF7F

// A recompiled microcode routine: (rdram, microcode address) -> exit reason;
// 1 means the task finished normally.
using RspMicrocodeRoutine = uint32_t (*)(uint8_t* rdram, uint32_t ucode_address);
// The host's lookup: the routine for a task's microcode, or null.
using RspMicrocodeLookup = RspMicrocodeRoutine (*)(const consoleos::OSTask* task);

// The SP's memory as the running console holds it (console.h): the DMEM
// (native 32-bit words: DMEM byte d is host byte d ^ 3) and the tables.
struct RspMemory {
    alignas(8) std::array<uint8_t, kDmemSize> dmem{};
    std::array<uint16_t, 512> reciprocal{};
    std::array<uint16_t, 512> inverse_sqrt{};
};

// Fills the running console's reciprocal and inverse-square-root tables.
void build_rsp_math_tables();

// `task` is the host pointer of the task record in RDRAM (words in host
// order). The routine comes from the running console's microcode lookup.
// True when the routine ended with exit reason 1; false, copying nothing,
// when the lookup knows no routine.
bool execute_rsp_task(uint8_t* rdram, const consoleos::OSTask* task);

// The runner as the runtime's RSP callback table: table initialisation (run
// when the Gfx Thread starts) and task execution (for the SP Task Thread).
consoleos::RspCallbacks rsp_runner_callbacks();

// The running console's DMEM and tables, as the microcode routines read them.
// Each throws std::logic_error when no console runs.
std::array<uint8_t, kDmemSize>& rsp_dmem();
const std::array<uint16_t, 512>& rsp_reciprocal_table();
const std::array<uint16_t, 512>& rsp_inverse_sqrt_table();

}  // namespace recomp
