/*
 * Turns decoded guest functions into host entry points whose calls all go through pointers read at
 * call time. The constructor sizes the output, recompile decodes one function and turns each
 * relocation into a link on the instruction it patches, and finish resolves what had to wait,
 * makes the entries and hands the output over. Functions may be added in any order, since a call
 * between them is kept as a pending place until finish. One failed recompile marks the whole
 * output as not good.
 */
#include "mods/live/live_generator.h"

#include <cstdio>

namespace recomp::mods::live {

namespace {

// Section in the upper 32 bits and offset in the lower: section 2 at 0x40 gives
// 0x0000000200000040. The message in finish takes the key apart the same way.
uint64_t place_key(uint32_t section, uint32_t offset) { return (uint64_t(section) << 32) | offset; }

// Every entry is made with this routine and the address of its body as the 64-bit argument. The
// body must therefore stay where it is for as long as the entry can be called.
void enter(uint8_t* rdram, GuestContext* ctx, uint64_t fn) {
    run_live_function(rdram, ctx, *reinterpret_cast<const LiveFunction*>(fn));
}

// Keeps a relocation from changing an instruction that has no such field: a 26-bit target needs j
// or jal, an upper half needs lui, and a lower half needs an instruction that adds or ors a 16-bit
// immediate.
bool fits(MipsOpKind kind, LiveRelocation::Type type) {
    using K = MipsOpKind;
    switch (type) {
    case LiveRelocation::Type::jump26: return kind == K::jal || kind == K::j;
    case LiveRelocation::Type::high16: return kind == K::lui;
    case LiveRelocation::Type::low16:
        switch (kind) {
        case K::addiu: case K::addi: case K::daddiu: case K::ori:
        case K::lb: case K::lbu: case K::lh: case K::lhu: case K::lw: case K::lwu: case K::ld:
        case K::lwl: case K::lwr: case K::sb: case K::sh: case K::sw: case K::sd: case K::swl: case K::swr:
        case K::lwc1: case K::ldc1: case K::swc1: case K::sdc1: case K::ll: case K::sc:
            return true;
        default:
            return false;
        }
    }
    // Reached only by a type value that matches no enumerator, such as a raw number cast to the
    // type.
    return false;
}

}  // namespace

// An import that no call relocation named has no slot, being past the end or a null entry, so
// setting it does nothing.
void LiveOutput::set_import(std::size_t import, GuestFunction* f) {
    if (import < import_slots.size() && import_slots[import]) *import_slots[import] = f;
}

LiveGenerator::LiveGenerator(std::size_t function_count, LiveGeneratorInput input)
    : input_(std::move(input)), output_(std::make_unique<LiveOutput>()), added_(function_count, false) {
    // The routines are read from input_ because the parameter has already been moved from.
    LiveRuntime& r = output_->runtime;
    r.status_read = input_.cop0_status_read;
    r.status_write = input_.cop0_status_write;
    r.do_break = input_.do_break;
    r.get_function = input_.get_function;
    r.trigger_event = input_.trigger_event;
    r.run_hook = input_.run_hook;
    output_->bodies.resize(function_count);
    // The array starts out null and is never resized, so calls can hold pointers into it before
    // finish fills it.
    output_->function_slots = std::make_unique<GuestFunction*[]>(function_count);
}

// Each slot is its own allocation, so growing the vector moves the owners and leaves earlier slot
// pointers valid. Asking first for import 5 makes six entries, of which only the last has a slot.
GuestFunction* const* LiveGenerator::import_slot(uint32_t import) {
    auto& slots = output_->import_slots;
    if (import >= slots.size()) slots.resize(import + 1);
    if (!slots[import]) slots[import] = std::make_unique<GuestFunction*>(nullptr);
    return slots[import].get();
}

bool LiveGenerator::recompile(const LiveSourceFunction& source, std::size_t index, std::string& error) {
    if (index >= added_.size() || added_[index]) {
        error = "function index out of range or given twice";
        failed_ = true;
        return false;
    }
    auto body = std::make_unique<LiveFunction>();
    body->vram = source.vram;
    body->runtime = &output_->runtime;
    // A mod's own sections are placed by the loader at the addresses of the
    // local table. Rebuilt game functions (source sections given) stay where
    // the game put them, and their table is numbered another way.
    if (input_.source_sections.empty() && input_.local_section_addresses) {
        body->run_section = input_.local_section_addresses + source.section;
        body->run_offset = source.section_offset;
    }
    // The kinds checked against the relocations below come from this decoding, and it needs vram
    // already set for its error text.
    if (!decode_live_function(source.code, source.word_count, *body, error)) {
        failed_ = true;
        return false;
    }
    if (auto it = input_.entry_hooks.find(uint32_t(index)); it != input_.entry_hooks.end())
        body->entry_hook = int64_t(it->second);
    if (auto it = input_.return_hooks.find(uint32_t(index)); it != input_.return_hooks.end())
        body->return_hook = int64_t(it->second);
    for (const LiveRelocation& rel : source.relocations) {
        if (rel.word >= body->ops.size() || !fits(body->ops[rel.word].kind, rel.type)) {
            char text[128];
            std::snprintf(text, sizeof text, "relocation of type %u does not fit the instruction at 0x%08X",
                          unsigned(rel.type), source.vram + 4 * rel.word);
            error = text;
            failed_ = true;
            return false;
        }
        MipsOp& op = body->ops[rel.word];
        // The link is kept by number, because the vector may move its elements as later
        // relocations are added.
        const std::size_t link = body->links.size();
        body->links.emplace_back();
        LiveLink& l = body->links.back();
        op.link = uint32_t(link);
        if (rel.type == LiveRelocation::Type::jump26) {
            switch (rel.target) {
            case LiveRelocation::Target::import:
                l.call = {LiveCallBinding::Kind::slot, import_slot(rel.offset), 0};
                break;
            case LiveRelocation::Target::event:
                // The relocation counts events from the output's own first one: with a base of 10,
                // offset 3 triggers event 13.
                l.call = {LiveCallBinding::Kind::event, nullptr, input_.base_event_index + rel.offset};
                break;
            case LiveRelocation::Target::base_section: {
                // Each such call gets a slot of its own, even when two name the same place, and
                // reference_targets tells the caller what belongs in it.
                const std::size_t slot = output_->reference_targets.size();
                output_->reference_targets.emplace_back(uint16_t(rel.section), rel.offset);
                // The slot array is made at finish; remember the slot by number for now.
                l.call = {LiveCallBinding::Kind::slot, nullptr, uint32_t(slot)};
                break;
            }
            case LiveRelocation::Target::own_section:
                // A jump to a place of this same function stays inside it
                // (the interpreter takes it there); anything else is a call.
                if (op.kind == MipsOpKind::j && rel.section == source.section && rel.offset >= source.section_offset &&
                    rel.offset - source.section_offset < 4ull * source.word_count)
                    break;
                // The callee may not have been added yet, so only its place is noted here.
                pending_.push_back({index, link, place_key(rel.section, rel.offset)});
                break;
            }
        } else {
            const bool base = rel.target == LiveRelocation::Target::base_section;
            if (rel.target != LiveRelocation::Target::own_section && !base) {
                error = "an address half relocation names an import or an event";
                failed_ = true;
                return false;
            }
            l.has_immediate = true;
            l.immediate.half =
                rel.type == LiveRelocation::Type::high16 ? LiveSectionImmediate::Half::high : LiveSectionImmediate::Half::low;
            l.immediate.table = base ? input_.base_section_addresses : input_.local_section_addresses;
            l.immediate.section = rel.section;
            l.immediate.offset = rel.offset;
        }
    }
    by_place_[place_key(source.section, source.section_offset)] = index;
    output_->bodies[index] = std::move(body);
    added_[index] = true;
    return true;
}

// Gives the output away, so the generator is spent afterwards. The output is returned on failure
// too, with good left false.
std::unique_ptr<LiveOutput> LiveGenerator::finish(std::string& error) {
    LiveOutput& out = *output_;
    bool good = !failed_;
    for (bool a : added_) good = good && a;
    // The extra element gives the array a slot even when there are no reference calls.
    out.reference_slots = std::make_unique<GuestFunction*[]>(out.reference_targets.size() + 1);
    if (good) {
        // Reference calls point at their slots now that the array exists.
        for (auto& body : out.bodies)
            for (LiveLink& l : body->links)
                if (l.call.kind == LiveCallBinding::Kind::slot && l.call.slot == nullptr)
                    l.call.slot = &out.reference_slots[l.call.number];
        // Calls between functions of the output go through their entry slots.
        for (const PendingCall& p : pending_) {
            LiveLink& l = out.bodies[p.function]->links[p.link];
            // Only the exact start of a function is in the map, so a call into the middle of one
            // is an error.
            auto it = by_place_.find(p.place);
            if (it == by_place_.end()) {
                char text[96];
                std::snprintf(text, sizeof text, "a call into section %u at 0x%X, where no function starts",
                              unsigned(p.place >> 32), unsigned(p.place & 0xFFFFFFFFu));
                error = text;
                good = false;
            } else {
                // The slot is still null here. It is filled below, and the interpreter reads it at
                // each call.
                l.call = {LiveCallBinding::Kind::slot, &out.function_slots[it->second], 0};
            }
        }
    }
    if (good) {
        std::vector<EntryRequest> requests;
        requests.reserve(out.bodies.size());
        for (auto& body : out.bodies) requests.push_back({&enter, reinterpret_cast<uint64_t>(body.get())});
        if (out.entries.make(requests, error)) {
            for (std::size_t k = 0; k < out.bodies.size(); ++k) {
                // Requests were made in body order, so entry k runs body k.
                out.functions.push_back(out.entries.entry(k));
                out.function_slots[k] = out.entries.entry(k);
            }
        } else {
            good = false;
        }
    }
    out.good = good;
    return std::move(output_);
}

}  // namespace recomp::mods::live
