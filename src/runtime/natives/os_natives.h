#pragma once
// Natives for the console OS: threads, message queues, event bindings,
// interrupt control and the game's own thread-dispatch path.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// The game's dispatch: takes the head of its ready-thread list and runs the
// thread's saved pc. Never returns: every way ends in guest_trap.
[[noreturn]] void run_next_guest_ready_thread(uint8_t* rdram);
// Calls of run_next_guest_ready_thread so far in this process.
uint32_t guest_dispatch_count();

}  // namespace recomp

void set_tv_type_ntsc_native(uint8_t* rdram, GuestContext* ctx);
void disable_interrupts_native(uint8_t* rdram, GuestContext* ctx);
void restore_interrupts_native(uint8_t* rdram, GuestContext* ctx);
void set_int_mask_native(uint8_t* rdram, GuestContext* ctx);
void create_thread_native(uint8_t* rdram, GuestContext* ctx);
void start_thread_native(uint8_t* rdram, GuestContext* ctx);
void set_thread_pri_native(uint8_t* rdram, GuestContext* ctx);
void get_faulted_thread_native(uint8_t* rdram, GuestContext* ctx);
void create_mesg_queue_native(uint8_t* rdram, GuestContext* ctx);
void send_mesg_native(uint8_t* rdram, GuestContext* ctx);
void jam_mesg_native(uint8_t* rdram, GuestContext* ctx);
void recv_mesg_native(uint8_t* rdram, GuestContext* ctx);
void set_event_mesg_native(uint8_t* rdram, GuestContext* ctx);
void vi_set_event_native(uint8_t* rdram, GuestContext* ctx);
void create_vi_manager_native(uint8_t* rdram, GuestContext* ctx);
void enqueue_and_yield_native(uint8_t* rdram, GuestContext* ctx);
void dispatch_thread_native(uint8_t* rdram, GuestContext* ctx);
