#pragma once
// One guest function made callable at run time: its decoded instructions,
// how each call leaving it is bound, the section-relative immediates that
// take their value from a section address table when they run, and the
// routines of the runtime it calls. The interpreter runs it on the caller's
// guest context; an entry thunk (see live_thunks.h) makes it a GuestFunction.
#include <cstdint>
#include <string>
#include <vector>

#include "mods/live/mips_decoder.h"
#include "runtime/contract/guest_contract.h"

namespace recomp::mods::live {

// What the interpreter calls out to, as the generated code of the game does.
struct LiveRuntime {
    int64_t (*status_read)(GuestContext*) = nullptr;
    void (*status_write)(GuestContext*, uint32_t) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    GuestFunction* (*get_function)(uint32_t address) = nullptr;
    void (*trigger_event)(uint8_t* rdram, GuestContext* ctx, uint32_t event) = nullptr;
    void (*run_hook)(uint8_t* rdram, GuestContext* ctx, uint64_t slot) = nullptr;
};

// How one call (jal, or j leaving the function) reaches its callee.
struct LiveCallBinding {
    enum class Kind : uint8_t {
        by_address,  // get_function(the instruction's target address) at each call
        slot,        // the function in *slot at each call (imports, reference symbols)
        event,       // trigger_event(number)
    };
    Kind kind = Kind::by_address;
    GuestFunction* const* slot = nullptr;
    uint32_t number = 0;
};

// An immediate that is half of a section address plus an offset, read from
// `table[section]` each time the instruction runs (the table is filled after
// the code is made).
struct LiveSectionImmediate {
    enum class Half : uint8_t { high, low } half = Half::low;
    const uint32_t* table = nullptr;
    uint32_t section = 0;
    uint32_t offset = 0;
};

struct LiveLink {
    LiveCallBinding call;
    bool has_immediate = false;
    LiveSectionImmediate immediate;
};

struct LiveFunction {
    uint32_t vram = 0;            // link-time guest address of the first instruction
    // Where the first instruction runs once the loader has placed its
    // section: *run_section + run_offset (the table is filled after the code
    // is made). Without a table, or before the section has an address, the
    // code runs at vram. Branches and jumps are encoded against vram; an
    // address taken from a register (a jump table's word, a label's address)
    // is where the code runs.
    const uint32_t* run_section = nullptr;
    uint32_t run_offset = 0;
    std::vector<MipsOp> ops;      // one per instruction word
    std::vector<LiveLink> links;  // indexed by MipsOp::link
    const LiveRuntime* runtime = nullptr;
    // run_hook slots at entry and before each return; -1 for none.
    int64_t entry_hook = -1;
    int64_t return_hook = -1;
};

// Decodes `count` big-endian instruction words at `code` into `out.ops`.
// False with `error` naming the first word the decoder refuses, or a control
// transfer in a delay slot.
bool decode_live_function(const uint8_t* code, uint32_t count, LiveFunction& out, std::string& error);

// Runs the function on `ctx` until it returns.
void run_live_function(uint8_t* rdram, GuestContext* ctx, const LiveFunction& function);

}  // namespace recomp::mods::live
