/*
 * Converts a mod's symbol tables between ModContext and their binary form, a magic and version
 * followed by counted tables of little-endian records. Parsing checks indices against tables read
 * earlier, so the table order matters and must be the same in both functions. A failed read sticks
 * in Reader, which lets most loops run on and leaves the verdict to one test at the end.
 * Relocations into the base game are stored by section ROM address and held in memory by section
 * index, with `base_sections` translating both ways.
 */
#include "mods/code/mod_symbols.h"

#include <algorithm>
#include <cstring>

namespace recomp::mods {
namespace {

constexpr char kMagic[4] = {'K', 'V', 'M', 'S'};
constexpr uint32_t kFormatVersion = 1;

// A cursor over bytes it does not own. After the first failure each read yields zero or an empty
// string and the position stays put, so callers may check late. The position never passes the end,
// which keeps `size() - pos_` from wrapping.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    bool at_end() const { return ok_ && pos_ == bytes_.size(); }

    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    // A 16-bit length, then that many bytes with no terminator: "init" is 04 00 69 6E 69 74.
    std::string text() {
        const uint16_t length = u16();
        if (!ok_ || length > bytes_.size() - pos_) return fail(), std::string();
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
        pos_ += length;
        return s;
    }
    // A record count, refused when the rest of the file cannot hold that many
    // records of at least `min_record` bytes (so a count never drives a huge
    // allocation).
    uint32_t count(std::size_t min_record) {
        const uint32_t n = u32();
        // With 100 bytes left and records of 24, a count of 4 passes (96) and 5 is refused (120).
        // The product is taken in 64 bits because 0x10000001 records of 16 bytes would wrap to
        // just 16 in 32 bits.
        if (ok_ && static_cast<uint64_t>(n) * min_record > bytes_.size() - pos_) fail();
        // Zero after a failure makes the caller's table empty, so its loop does not run.
        return ok_ ? n : 0;
    }
    void fail() { ok_ = false; }

private:
    // Builds the value low byte first, whatever the host's byte order: 78 56 34 12 gives
    // 0x12345678. A read that does not fit consumes nothing.
    uint64_t take(std::size_t n) {
        if (!ok_ || n > bytes_.size() - pos_) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }

    std::span<const uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The counterpart of Reader, appending to `out` with the low byte first. It has no failure state.
class Writer {
public:
    void u32(uint32_t v) { put(v, 4); }
    void u16(uint16_t v) { put(v, 2); }
    void u8(uint8_t v) { put(v, 1); }
    void text(const std::string& s) {
        // The length field has 16 bits, so longer text is cut to 65535 bytes; length and bytes
        // then still agree and the next field stays aligned.
        const std::size_t length = std::min<std::size_t>(s.size(), 0xFFFF);
        u16(static_cast<uint16_t>(length));
        out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(length));
    }
    std::vector<uint8_t> out;

private:
    void put(uint64_t v, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

constexpr uint32_t kRelocRefFlag = 1;
constexpr uint32_t kSectionFixedFlag = 1;

}  // namespace

// Returns a context only when the whole input is well formed. Indices within the file are checked
// here; the ROM and RAM addresses of hooks and replacements are taken as they are and looked up at
// link time.
std::optional<ModContext> parse_mod_symbols(std::span<const uint8_t> bytes, const SectionRomMap& base_sections) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 4) != 0) return std::nullopt;
    Reader r(bytes.subspan(4));
    if (r.u32() != kFormatVersion) return std::nullopt;
    ModContext c;

    // The minimum is the size of a record with its variable parts empty: six 32-bit fields for a
    // section without relocations. The later counts follow the same rule, for example 8 for a
    // function with an empty name (4 + 2 + 2).
    const uint32_t section_count = r.count(24);
    c.sections.resize(section_count);
    for (ModSection& s : c.sections) {
        s.file_offset = r.u32();
        s.ram_addr = r.u32();
        s.size = r.u32();
        s.bss_size = r.u32();
        s.fixed_address = (r.u32() & kSectionFixedFlag) != 0;
        const uint32_t reloc_count = r.count(16);
        s.relocs.resize(reloc_count);
        for (ModRelocation& rel : s.relocs) {
            rel.address = r.u32();
            rel.target_offset = r.u32();
            const uint32_t target = r.u32();
            rel.type = r.u8();
            rel.reference_symbol = (r.u8() & kRelocRefFlag) != 0;
            r.u16();
            if (!r.ok()) return std::nullopt;
            if (rel.reference_symbol) {
                // `target` has two meanings: for a reference symbol it is the ROM address of a
                // base section, otherwise a section index of this mod or one of the two special
                // import and event values. An unknown base section refuses the file.
                auto found = base_sections.find(target);
                if (found == base_sections.end()) return std::nullopt;
                rel.target_section = found->second;
            } else if (target == kSectionImport || target == kSectionEvent || target < section_count) {
                rel.target_section = static_cast<uint16_t>(target);
            } else {
                return std::nullopt;
            }
        }
    }

    c.functions.resize(r.count(8));
    for (ModFunction& f : c.functions) {
        f.vram = r.u32();
        f.section_index = r.u16();
        f.name = r.text();
        // Marks the failure and lets the loop finish; the final at_end() test refuses the file.
        // With no sections at all, even index 0 fails.
        if (f.section_index >= section_count) r.fail();
    }
    // Read before imports and dependency events, whose indices are checked against this table's
    // size.
    c.dependencies.resize(r.count(2));
    for (std::string& d : c.dependencies) d = r.text();
    c.imports.resize(r.count(6));
    for (ModImport& i : c.imports) {
        i.dependency_index = r.u32();
        i.name = r.text();
        if (i.dependency_index >= c.dependencies.size()) r.fail();
    }
    c.dependency_events.resize(r.count(6));
    for (ModDependencyEvent& e : c.dependency_events) {
        e.dependency_index = r.u32();
        e.event_name = r.text();
        if (e.dependency_index >= c.dependencies.size()) r.fail();
    }
    c.callbacks.resize(r.count(8));
    for (ModCallback& cb : c.callbacks) {
        cb.function_index = r.u32();
        cb.dependency_event_index = r.u32();
        if (cb.function_index >= c.functions.size() || cb.dependency_event_index >= c.dependency_events.size()) r.fail();
    }
    c.event_symbols.resize(r.count(2));
    for (std::string& e : c.event_symbols) e = r.text();
    c.exported_functions.resize(r.count(4));
    for (uint32_t& e : c.exported_functions) {
        e = r.u32();
        if (e >= c.functions.size()) r.fail();
    }
    c.replacements.resize(r.count(16));
    for (ModReplacement& rep : c.replacements) {
        rep.function_index = r.u32();
        rep.section_rom = r.u32();
        rep.function_vram = r.u32();
        rep.flags = r.u32();
        if (rep.function_index >= c.functions.size()) r.fail();
    }
    c.hooks.resize(r.count(16));
    for (ModHook& h : c.hooks) {
        h.function_index = r.u32();
        h.section_rom = r.u32();
        h.function_vram = r.u32();
        h.flags = r.u8();
        // Three filler bytes after the 8-bit flags round the record up to 16; their values are
        // ignored.
        r.u8();
        r.u16();
        if (h.function_index >= c.functions.size()) r.fail();
    }
    // Covers each earlier fail() and short read, and also refuses bytes left over after the last
    // table.
    if (!r.at_end()) return std::nullopt;
    return c;
}

// Does no checking of its own: the indices in `c` must already be valid for the result to parse
// again, and parsing needs the same `base_sections` to arrive at the same section indices.
std::vector<uint8_t> write_mod_symbols(const ModContext& c, const SectionRomMap& base_sections) {
    Writer w;
    w.out.assign(kMagic, kMagic + 4);
    w.u32(kFormatVersion);
    w.u32(static_cast<uint32_t>(c.sections.size()));
    for (const ModSection& s : c.sections) {
        w.u32(s.file_offset);
        w.u32(s.ram_addr);
        w.u32(s.size);
        w.u32(s.bss_size);
        w.u32(s.fixed_address ? kSectionFixedFlag : 0);
        w.u32(static_cast<uint32_t>(s.relocs.size()));
        for (const ModRelocation& rel : s.relocs) {
            w.u32(rel.address);
            w.u32(rel.target_offset);
            uint32_t target = rel.target_section;
            if (rel.reference_symbol) {
                target = 0;
                // The map is keyed by ROM address, so the index is searched for: with 0x1000
                // mapped to section 2, a relocation into section 2 is written as 0x1000 and parsed
                // back to 2.
                for (const auto& [rom, index] : base_sections)
                    if (index == rel.target_section) target = rom;
            }
            w.u32(target);
            w.u8(rel.type);
            w.u8(rel.reference_symbol ? kRelocRefFlag : 0);
            // Filler that keeps the relocation record at the 16 bytes the parser counts on.
            w.u16(0);
        }
    }
    w.u32(static_cast<uint32_t>(c.functions.size()));
    for (const ModFunction& f : c.functions) {
        w.u32(f.vram);
        w.u16(f.section_index);
        w.text(f.name);
    }
    w.u32(static_cast<uint32_t>(c.dependencies.size()));
    for (const std::string& d : c.dependencies) w.text(d);
    w.u32(static_cast<uint32_t>(c.imports.size()));
    for (const ModImport& i : c.imports) {
        w.u32(i.dependency_index);
        w.text(i.name);
    }
    w.u32(static_cast<uint32_t>(c.dependency_events.size()));
    for (const ModDependencyEvent& e : c.dependency_events) {
        w.u32(e.dependency_index);
        w.text(e.event_name);
    }
    w.u32(static_cast<uint32_t>(c.callbacks.size()));
    for (const ModCallback& cb : c.callbacks) {
        w.u32(cb.function_index);
        w.u32(cb.dependency_event_index);
    }
    w.u32(static_cast<uint32_t>(c.event_symbols.size()));
    for (const std::string& e : c.event_symbols) w.text(e);
    w.u32(static_cast<uint32_t>(c.exported_functions.size()));
    for (uint32_t e : c.exported_functions) w.u32(e);
    w.u32(static_cast<uint32_t>(c.replacements.size()));
    for (const ModReplacement& rep : c.replacements) {
        w.u32(rep.function_index);
        w.u32(rep.section_rom);
        w.u32(rep.function_vram);
        w.u32(rep.flags);
    }
    w.u32(static_cast<uint32_t>(c.hooks.size()));
    for (const ModHook& h : c.hooks) {
        w.u32(h.function_index);
        w.u32(h.section_rom);
        w.u32(h.function_vram);
        w.u8(h.flags);
        w.u8(0);
        w.u16(0);
    }
    // `out` is a member of the local writer, so a plain return would copy the buffer; the move
    // hands it over.
    return std::move(w.out);
}

}  // namespace recomp::mods
