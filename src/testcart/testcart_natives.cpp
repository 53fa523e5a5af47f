/*
 * Guest calls land here with their arguments still in the guest context; the functions unpack
 * them, hand them to the console OS services and, where the guest expects a result, put it in v0.
 * They keep no state of their own. Two do more than forward: the cartridge transfer copies,
 * updates the code lookup and then signals completion, and the task start picks a queue by the
 * task's type.
 */
#include "testcart/testcart_natives.h"

#include <mutex>

#include "runtime/game/rom.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/message_queue.h"

namespace testcart {

void tc_create_thread(uint8_t* rdram, GuestContext* ctx) {
    // Id and priority are signed, so a guest word of 0xFFFFFFFF arrives as -1.
    consoleos::create_thread(rdram, guest_arg(ctx, 0), static_cast<int32_t>(guest_arg(ctx, 1)), guest_arg(ctx, 2),
                             guest_arg(ctx, 3), guest_stack_arg(rdram, ctx, 0),
                             static_cast<int32_t>(guest_stack_arg(rdram, ctx, 1)));
}

void tc_start_thread(uint8_t* rdram, GuestContext* ctx) { consoleos::start_thread(rdram, guest_arg(ctx, 0)); }

void tc_create_mesg_queue(uint8_t* rdram, GuestContext* ctx) {
    consoleos::create_mesg_queue(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1), static_cast<int32_t>(guest_arg(ctx, 2)));
}

void tc_recv_mesg(uint8_t* rdram, GuestContext* ctx) {
    // The signed status goes back as its bit pattern: -1 would read as 0xFFFFFFFF in v0.
    set_v0(ctx, static_cast<uint32_t>(consoleos::recv_mesg(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1),
                                                            static_cast<int32_t>(guest_arg(ctx, 2)))));
}

void tc_send_mesg(uint8_t* rdram, GuestContext* ctx) {
    set_v0(ctx, static_cast<uint32_t>(consoleos::send_mesg(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1),
                                                            static_cast<int32_t>(guest_arg(ctx, 2)))));
}

void tc_vi_set_event(uint8_t*, GuestContext* ctx) {
    consoleos::vi_set_event(guest_arg(ctx, 0), guest_arg(ctx, 1), guest_arg(ctx, 2));
}

void tc_set_event_mesg(uint8_t*, GuestContext* ctx) {
    consoleos::set_event_mesg(guest_arg(ctx, 0), guest_arg(ctx, 1), guest_arg(ctx, 2));
}

void tc_pi_start_dma(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t ram = guest_arg(ctx, 0);
    const uint32_t rom = guest_arg(ctx, 1);
    const uint32_t size = guest_arg(ctx, 2);
    std::size_t copied = 0;
    {
        // One lock spans the copy and the section load, so a holder of this mutex never sees the
        // new bytes paired with the old lookup.
        std::lock_guard lock(recomp::section_tlb_mutex());
        // The guest passes a cartridge offset, and adding 0x10000000 turns it into a cartridge bus
        // address.
        copied = recomp::read_rom_into_rdram(rdram, static_cast<uint64_t>(sign_extend32(ram)), 0x10000000u + rom, size);
        // Code that arrives is callable where the console runs it: below 1 MiB
        // through the boot mapping, below 7 MiB at its physical address, above
        // that 3 MiB lower.
        const uint32_t p = ram & 0x7FFFFFu;
        // For example, 0x80050000 masks to 0x50000 and loads at 0x250000, 0x80300000 stays at
        // 0x300000, and 0x80780000 becomes 0x480000.
        const uint32_t load = p < 0x100000u ? p + 0x200000u : p < 0x700000u ? p : p - 0x300000u;
        recomp::load_sections_for_rom_dma(rom, load, size);
    }
    // Posted after the copy and outside the lock, so a thread woken by the message finds the data
    // in place and the mutex released by this call.
    consoleos::post_pi_message();
    // A partial copy counts as failure, though the completion message has still been posted.
    set_v0(ctx, copied == size ? 0u : 0xFFFFFFFFu);
}

void tc_sp_task_start(uint8_t* rdram, GuestContext* ctx) {
    // Graphics tasks go to the renderer on the Gfx Thread; the rest to the RSP.
    const uint32_t task = guest_arg(ctx, 0);
    const auto* record = reinterpret_cast<const consoleos::OSTask*>(rdram + consoleos::to_physical_address(task));
    if (record->type == consoleos::kGraphicsTaskType) {
        consoleos::SpTaskAction action;
        action.task_address = task;
        // The action carries the record's contents beside its guest address, because another
        // thread handles it later.
        action.task = *record;
        consoleos::console_events().gfx_actions().post(action);
    } else {
        consoleos::console_events().post_sp_task(record);
    }
}

void tc_ai_set_next_buffer(uint8_t* rdram, GuestContext* ctx) {
    consoleos::queue_audio_buffer(rdram, guest_arg(ctx, 0), guest_arg(ctx, 1));
}

void tc_run_idle_loop(uint8_t* rdram, GuestContext*) { consoleos::run_idle_loop(rdram); }

}  // namespace testcart
