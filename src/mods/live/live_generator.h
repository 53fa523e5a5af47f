#pragma once
// The live recompiler's generator: a mod's functions, given one at a time as
// MIPS words with the relocations that fall inside them, become one output
// with an entry point per function. Calls are bound as the relocations say:
// to another function of the same output, to an import slot, to an event, or
// to a base-game function through a reference slot; a call without a
// relocation finds its callee through get_function when it runs. Halves of
// section addresses (lui/addiu pairs) read the section address tables when
// they run, so the tables may be filled after the code is made.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mods/live/live_function.h"
#include "mods/live/live_thunks.h"

namespace recomp::mods::live {

// What the generated code calls and reads, in the order the loader fills it.
struct LiveGeneratorInput {
    uint32_t base_event_index = 0;
    void (*cop0_status_write)(GuestContext*, uint32_t) = nullptr;
    int64_t (*cop0_status_read)(GuestContext*) = nullptr;
    void (*switch_error)(const char*, uint32_t, uint32_t) = nullptr;
    void (*do_break)(uint32_t) = nullptr;
    GuestFunction* (*get_function)(uint32_t) = nullptr;
    void* unused_routine = nullptr;  // a routine entry the loader leaves empty
    void (*idle_loop)(uint8_t*) = nullptr;
    void (*trigger_event)(uint8_t*, GuestContext*, uint32_t) = nullptr;
    const uint32_t* base_section_addresses = nullptr;   // reference (base-game) sections
    const uint32_t* local_section_addresses = nullptr;  // the output's own sections
    void (*run_hook)(uint8_t*, GuestContext*, uint64_t) = nullptr;
    std::unordered_map<uint32_t, uint64_t> entry_hooks;   // function index -> hook slot
    std::unordered_map<uint32_t, uint64_t> return_hooks;  // function index -> hook slot
    std::vector<uint16_t> source_sections;
};

// One relocation inside a function, by the word it patches.
struct LiveRelocation {
    enum class Type : uint8_t { jump26 = 4, high16 = 5, low16 = 6 };
    enum class Target : uint8_t {
        own_section,   // `section` of this output at `offset`
        base_section,  // a base-game section (a reference symbol) at `offset`
        import,        // import number `offset`
        event,         // the output's event number `offset`
    };
    uint32_t word = 0;  // index of the patched instruction within the function
    Type type = Type::jump26;
    Target target = Target::own_section;
    uint32_t section = 0;
    uint32_t offset = 0;
};

struct LiveSourceFunction {
    uint32_t vram = 0;          // link-time address
    uint32_t section = 0;       // the output's section holding it
    uint32_t section_offset = 0;  // vram minus the section's link-time address
    const uint8_t* code = nullptr;  // big-endian words
    uint32_t word_count = 0;
    std::vector<LiveRelocation> relocations;
};

struct LiveOutput {
    bool good = false;
    std::vector<GuestFunction*> functions;  // entry points, in function order
    // Reference slots: what each refers to (base section, offset); set each
    // before the code runs.
    std::vector<std::pair<uint16_t, uint32_t>> reference_targets;
    void set_reference(std::size_t slot, GuestFunction* f) { reference_slots[slot] = f; }
    void set_import(std::size_t import, GuestFunction* f);

    // The storage the generated code reads (stable addresses).
    std::unique_ptr<GuestFunction*[]> reference_slots;
    std::vector<std::unique_ptr<GuestFunction*>> import_slots;
    std::unique_ptr<GuestFunction*[]> function_slots;
    std::vector<std::unique_ptr<LiveFunction>> bodies;
    LiveRuntime runtime;
    EntryPoints entries;
};

class LiveGenerator {
public:
    LiveGenerator(std::size_t function_count, LiveGeneratorInput input);

    // Adds function `index`. False with `error` for a word the decoder
    // refuses or a relocation that does not fit its instruction.
    bool recompile(const LiveSourceFunction& function, std::size_t index, std::string& error);

    // Makes the entry points. The output's good flag is set when every
    // function was added and the entry points could be made.
    std::unique_ptr<LiveOutput> finish(std::string& error);

private:
    GuestFunction* const* import_slot(uint32_t import);

    LiveGeneratorInput input_;
    std::unique_ptr<LiveOutput> output_;
    std::vector<bool> added_;
    // (section, offset) of each added function, for calls between them.
    std::unordered_map<uint64_t, std::size_t> by_place_;
    struct PendingCall {
        std::size_t function;
        std::size_t link;
        uint64_t place;
    };
    std::vector<PendingCall> pending_;
    bool failed_ = false;
};

}  // namespace recomp::mods::live
