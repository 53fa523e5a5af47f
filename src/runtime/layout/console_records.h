#pragma once
// The console's own records as they lie in guest memory, and the console OS's
// fixed boot words: the layout every game for the console shares, whatever
// the game. Offsets are from a record's guest address; fields are guest words
// (halfwords, bytes) read with the RDRAM byte-order rules of the guest
// contract.
//
// What belongs here: offsets and record types of the console (threads,
// message queues, timers, RSP tasks, message headers) and the addresses the
// console itself fixes. Addresses that are the game's own choice belong in
// game_addresses.h. Only the fields the port reads or writes are named.
#include <cstddef>
#include <cstdint>

namespace consoleos {

// The unmapped segments: KSEG0 (cached) and KSEG1 (uncached) both show
// physical memory from their base, so clearing an address's top three bits
// gives its physical offset, which is its offset into host RDRAM.
inline constexpr uint32_t kKseg0Base = 0x80000000u;
inline constexpr uint32_t kKseg1Base = 0xA0000000u;
inline constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;
inline constexpr uint32_t physical_offset(uint32_t address) { return address & kPhysicalMask; }
// Whether `address` lies in KSEG0 or KSEG1, reached without the TLB.
inline constexpr bool in_unmapped_segment(uint32_t address) {
    return (address >> 29) == (kKseg0Base >> 29) || (address >> 29) == (kKseg1Base >> 29);
}

// ---- Boot words (written by the runtime before the game runs) -------------------------
inline constexpr uint32_t kTvTypeWord = 0x80000300u;     // 1 = NTSC
inline constexpr uint32_t kRomBaseWord = 0x80000308u;    // cartridge base address
inline constexpr uint32_t kResetTypeWord = 0x8000030Cu;  // 0 = cold reset
inline constexpr uint32_t kMemorySizeWord = 0x80000318u;  // bytes of RDRAM

// ---- Guest thread record --------------------------------------------------------------
inline constexpr uint32_t kThreadNext = 0x00;      // u32: next thread of its queue, 0 for the last
inline constexpr uint32_t kThreadPriority = 0x04;  // i32
inline constexpr uint32_t kThreadQueue = 0x08;     // u32: head word of its queue; 0xFFFFFFFF running; 0 none
inline constexpr uint32_t kThreadState = 0x10;     // u16
inline constexpr uint32_t kThreadHalf12 = 0x12;    // u16 the game's dispatch resets
inline constexpr uint32_t kThreadId = 0x14;        // i32
inline constexpr uint32_t kThreadWord18 = 0x18;    // u32 the game's dispatch resets
inline constexpr uint32_t kThreadInitialSp = 0x1C;  // u32: the creation stack pointer minus 16
// Saved context: 64-bit registers as two words, the high one first.
inline constexpr uint32_t kThreadSavedA0 = 0x38;
inline constexpr uint32_t kThreadSavedSp = 0xF0;
inline constexpr uint32_t kThreadSavedStatus = 0x118;  // u32
inline constexpr uint32_t kThreadSavedPc = 0x11C;      // u32
// Written by a fault event.
inline constexpr uint32_t kThreadFaultCode = 0x120;
inline constexpr uint32_t kThreadFaultAddress = 0x124;

// ---- Guest message queue --------------------------------------------------------------
inline constexpr uint32_t kMqReceivers = 0x00;  // u32: head word of the threads waiting for a message
inline constexpr uint32_t kMqSenders = 0x04;    // u32: head word of the threads waiting for room
inline constexpr uint32_t kMqCount = 0x08;      // i32: messages held
inline constexpr uint32_t kMqFirst = 0x0C;      // i32: ring index of the oldest message
inline constexpr uint32_t kMqCapacity = 0x10;   // i32: ring size in messages
inline constexpr uint32_t kMqRing = 0x14;       // u32: guest address of the ring of u32 messages
inline constexpr uint32_t kMqSize = 0x18;

// ---- Message header (the message an event binding posts points at one) ---------------
inline constexpr uint32_t kMesgHdrType = 0x00;     // u16
inline constexpr uint32_t kMesgHdrPriority = 0x02;  // u8
inline constexpr uint32_t kMesgHdrQueue = 0x04;    // u32

// ---- Guest timer ----------------------------------------------------------------------
inline constexpr uint32_t kTimerIntervalOffset = 0x08;  // u64 count ticks, 0 = one-shot
inline constexpr uint32_t kTimerDeadlineOffset = 0x10;  // u64 count ticks since the time base
inline constexpr uint32_t kTimerQueueOffset = 0x18;
inline constexpr uint32_t kTimerMessageOffset = 0x1C;

// ---- RSP task -------------------------------------------------------------------------
// 64 bytes of guest words. RDRAM holds guest words as host words, so a task
// read from RDRAM word by word is this record with host-order values.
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

// The words of a task that are read or written one by one in guest memory.
inline constexpr uint32_t kTaskType = offsetof(OSTask, type);
inline constexpr uint32_t kTaskUcode = offsetof(OSTask, ucode);
inline constexpr uint32_t kTaskUcodeSize = offsetof(OSTask, ucode_size);
inline constexpr uint32_t kTaskUcodeData = offsetof(OSTask, ucode_data);
inline constexpr uint32_t kTaskUcodeDataSize = offsetof(OSTask, ucode_data_size);
inline constexpr uint32_t kTaskOutputBuff = offsetof(OSTask, output_buff);
inline constexpr uint32_t kTaskOutputBuffSize = offsetof(OSTask, output_buff_size);
inline constexpr uint32_t kTaskDataPtr = offsetof(OSTask, data_ptr);
inline constexpr uint32_t kTaskDataSize = offsetof(OSTask, data_size);

inline constexpr uint32_t kGraphicsTaskType = 1;
inline constexpr uint32_t kAudioTaskType = 2;

}  // namespace consoleos
