#pragma once
// The console's RSP task record as it lies in guest memory: 64 bytes of guest
// words. RDRAM holds guest words as host words, so a task read from RDRAM word
// by word is this record with host-order values.
#include <cstdint>

namespace consoleos {

struct OSTask {
    uint32_t type;             // +0x00: 1 graphics, 2 audio
    uint32_t flags;            // +0x04
    uint32_t ucode_boot;       // +0x08
    uint32_t ucode_boot_size;  // +0x0C
    uint32_t ucode;            // +0x10
    uint32_t ucode_size;       // +0x14
    uint32_t ucode_data;       // +0x18
    uint32_t ucode_data_size;  // +0x1C
    uint32_t dram_stack;       // +0x20
    uint32_t dram_stack_size;  // +0x24
    uint32_t output_buff;      // +0x28
    uint32_t output_buff_size; // +0x2C
    uint32_t data_ptr;         // +0x30
    uint32_t data_size;        // +0x34
    uint32_t yield_data_ptr;   // +0x38
    uint32_t yield_data_size;  // +0x3C
};
static_assert(sizeof(OSTask) == 64);

inline constexpr uint32_t kGraphicsTaskType = 1;
inline constexpr uint32_t kAudioTaskType = 2;

}  // namespace consoleos
