#pragma once
// The console natives the test cartridge's code calls by name, each a thin
// reader of its arguments (a0-a3, then sp+16...) over the console OS
// services. They have the one guest function form, like every native.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace testcart {

// a0 thread record, a1 id, a2 entry, a3 argument, sp+16 stack top, sp+20 priority.
void tc_create_thread(uint8_t* rdram, GuestContext* ctx);
void tc_start_thread(uint8_t* rdram, GuestContext* ctx);           // a0 thread record
void tc_create_mesg_queue(uint8_t* rdram, GuestContext* ctx);      // a0 queue, a1 ring, a2 capacity
void tc_recv_mesg(uint8_t* rdram, GuestContext* ctx);              // a0 queue, a1 destination, a2 block -> v0
void tc_send_mesg(uint8_t* rdram, GuestContext* ctx);              // a0 queue, a1 message, a2 block -> v0
void tc_vi_set_event(uint8_t* rdram, GuestContext* ctx);           // a0 queue, a1 message, a2 retrace count
void tc_set_event_mesg(uint8_t* rdram, GuestContext* ctx);         // a0 event, a1 queue, a2 message
void tc_pi_start_dma(uint8_t* rdram, GuestContext* ctx);           // a0 RAM address, a1 cartridge offset, a2 size -> v0
void tc_sp_task_start(uint8_t* rdram, GuestContext* ctx);          // a0 task record
void tc_ai_set_next_buffer(uint8_t* rdram, GuestContext* ctx);     // a0 buffer, a1 length in bytes
void tc_run_idle_loop(uint8_t* rdram, GuestContext* ctx);          // never returns

// The console's RSP event number.
inline constexpr uint32_t kEventSp = 4;

}  // namespace testcart
