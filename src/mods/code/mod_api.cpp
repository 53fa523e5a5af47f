/*
 * Implements the functions that mod code calls to read its settings, version, paths and
 * dependencies and to switch save files. Host-side getters ask the installed registry under the
 * mod lock. The exports wrap them: they decode guest arguments, call a getter and put the answer
 * in a guest register or guest memory. Strings travel back as guest heap blocks that the mod must
 * free. An export can be found by name only after registration, and registry answers stay empty
 * until a backend is installed.
 */
#include "mods/code/mod_api.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "runtime/game/game_services.h"
#include "runtime/game/mod_registry_interface.h"
#include "runtime/game/save_store.h"
#include "runtime/heap/guest_heap.h"
#include "runtime/layout/console_records.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace recomp::mods {
namespace {

// The registry the mod API exports ask; mod code calls them through the C ABI, which carries no object.
std::atomic<ModApiBackend*> g_backend{nullptr};

// One past the last directly mapped address, held in 64 bits so the sum cannot wrap.
constexpr uint64_t kWindowEnd = uint64_t{consoleos::kKseg0Base} + kGuestWindowSize;

// Without a registry every answer is the empty value of its type.
template <class Result, class Call>
Result forward(Call call) {
    // Held until the backend has answered, not just while the pointer is read, so the registry's
    // data cannot change under the mod lock midway.
    std::lock_guard lock(mod_mutex());
    ModApiBackend* backend = g_backend.load();
    if (!backend) return Result{};
    return call(*backend);
}

uint8_t* guest_byte(uint8_t* rdram, uint32_t address) {
    if (address >= consoleos::kKseg0Base && address < kWindowEnd) return &direct_u8(rdram, address);
    // Bytes are swapped within each host word, so guest byte 0 of a word sits at host offset 3.
    // The translated path has to apply that itself.
    return translate_guest_address(rdram, address ^ 3);
}

uint32_t* guest_word(uint8_t* rdram, uint32_t address) {
    // All four bytes must lie inside the window; the 64-bit sum keeps an address such as
    // 0xFFFFFFFE from wrapping to a small one.
    if (address >= consoleos::kKseg0Base && address + 4ull <= kWindowEnd) return &direct_u32(rdram, address);
    return reinterpret_cast<uint32_t*>(translate_guest_address(rdram, address));
}

// Converts whatever type the option holds; a string gives 0.
uint32_t config_as_u32(const ApiConfigValue& value) {
    if (const auto* u = std::get_if<uint32_t>(&value)) return *u;
    if (const auto* d = std::get_if<double>(&value)) {
        const double t = std::trunc(*d);
        // Written as a negated range test so that NaN, which fails both comparisons, lands here
        // too. In range, -1.5 truncates to -1 and returns 0xFFFFFFFF; 3000000000.0 is out of range
        // and returns 0x80000000.
        if (!(t >= -2147483648.0 && t <= 2147483647.0)) return 0x80000000u;
        return static_cast<uint32_t>(static_cast<int32_t>(t));
    }
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    return 0;
}

// Same rules as the integer form, but doubles pass through unchanged.
double config_as_double(const ApiConfigValue& value) {
    if (const auto* u = std::get_if<uint32_t>(&value)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    return 0.0;
}

}  // namespace

// The pointer is not owned: the backend must stay alive while it is installed. Null goes back to
// empty answers.
void install_mod_api_backend(ModApiBackend* backend) { g_backend.store(backend); }

ApiConfigValue get_mod_config_value(uint64_t mod_index, const std::string& option_id) {
    return forward<ApiConfigValue>([&](ModApiBackend& b) { return b.read_config_value(mod_index, option_id); });
}
std::string get_mod_display_name(uint64_t mod_index) {
    return forward<std::string>([&](ModApiBackend& b) { return b.display_name_of(mod_index); });
}
std::string get_mod_id(uint64_t mod_index) {
    return forward<std::string>([&](ModApiBackend& b) { return b.mod_id_of(mod_index); });
}
ModImportDetails get_mod_import_details(uint64_t mod_index, uint64_t import_index) {
    return forward<ModImportDetails>([&](ModApiBackend& b) { return b.unmet_import_of(mod_index, import_index); });
}
std::filesystem::path get_mod_file_path(uint64_t mod_index) {
    return forward<std::filesystem::path>([&](ModApiBackend& b) { return b.mod_path_of(mod_index); });
}
ApiModVersion get_mod_version(uint64_t mod_index) {
    return forward<ApiModVersion>([&](ModApiBackend& b) { return b.version_of(mod_index); });
}
// Does not use forward(), whose empty value would be 0: without a registry the answer here is 1.
int32_t is_dependency_met(uint64_t mod_index, const std::string& dependency_id) {
    std::lock_guard lock(mod_mutex());
    ModApiBackend* backend = g_backend.load();
    return backend ? backend->check_dependency(mod_index, dependency_id) : 1;
}
// Built from the config folder alone, so it needs neither the registry nor the lock.
std::filesystem::path get_mod_folder_path() { return recomp::services_config_folder() / "mods"; }

// Reads the zero-terminated string that guest argument 0 points to, byte by byte because of the
// swapped byte order.
std::string read_guest_string_arg(uint8_t* rdram, const GuestContext* ctx) {
    std::string text;
    const uint32_t start = guest_arg(ctx, 0);
    // From a start inside the window, reading stops at the window's end if no zero comes first; a
    // start past the window gives an empty string. The counter is 64-bit so it can reach that end.
    for (uint64_t a = start; a < kWindowEnd || start < consoleos::kKseg0Base; ++a) {
        const uint8_t c = *guest_byte(rdram, static_cast<uint32_t>(a));
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

void return_guest_string(uint8_t* rdram, GuestContext* ctx, const std::string& text) {
    // Rounds up to 16 bytes with room for the terminator: lengths 0 and 15 take 16 bytes, length
    // 16 takes 32.
    const std::size_t block = (text.size() / 16 + 1) * 16;
    void* host = block <= 0xFFFFFFFFu ? recomp::guest_heap_alloc(rdram, static_cast<uint32_t>(block)) : nullptr;
    if (!host) {
        // The guest sees 0 when no block could be allocated.
        set_v0(ctx, 0);
        return;
    }
    // The offset into RDRAM plus the KSEG0 base is the guest address: offset 0x1000 becomes
    // 0x80001000.
    const auto address = static_cast<uint32_t>(static_cast<uint8_t*>(host) - rdram + consoleos::kKseg0Base);
    for (std::size_t i = 0; i < text.size(); ++i) direct_u8(rdram, address + static_cast<uint32_t>(i)) = static_cast<uint8_t>(text[i]);
    direct_u8(rdram, address + static_cast<uint32_t>(text.size())) = 0;
    set_v0(ctx, address);
}

void recomp_get_config_u32(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    set_v0(ctx, config_as_u32(get_mod_config_value(mod_index, read_guest_string_arg(rdram, ctx))));
}

void recomp_get_config_double(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    // A double is returned in floating-point register 0, not in v0.
    ctx->fpr[0].d = config_as_double(get_mod_config_value(mod_index, read_guest_string_arg(rdram, ctx)));
}

void recomp_get_config_string(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    const ApiConfigValue value = get_mod_config_value(mod_index, read_guest_string_arg(rdram, ctx));
    if (const auto* text = std::get_if<std::string>(&value)) return return_guest_string(rdram, ctx, *text);
    // An option that is not a string gives 0, while an empty string still gives a block holding
    // just the terminator.
    set_v0(ctx, 0);
}

void recomp_free_config_string(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t address = guest_arg(ctx, 0);
    // Lets a mod pass on the 0 that a string getter returned without checking it.
    if (address == 0) return;
    recomp::guest_heap_free(rdram, direct_guest_pointer(rdram, address));
}

// Returns nothing in v0: the three numbers are written through the guest pointers in arguments 0
// to 2.
void recomp_get_mod_version(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    const ApiModVersion version = get_mod_version(mod_index);
    *guest_word(rdram, guest_arg(ctx, 0)) = static_cast<uint32_t>(version.major);
    *guest_word(rdram, guest_arg(ctx, 1)) = static_cast<uint32_t>(version.minor);
    *guest_word(rdram, guest_arg(ctx, 2)) = static_cast<uint32_t>(version.patch);
}

void recomp_change_save_file(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    const std::string name = read_guest_string_arg(rdram, ctx);
    // The id comes from the calling mod's index, so a mod cannot name another mod as the owner of
    // the save.
    const std::string mod_id = get_mod_id(mod_index);
    std::string refusal;
    if (!recomp::change_save_file(mod_id, name, &refusal)) {
        // The mod would go on writing its data into the wrong save: stop here.
        const std::string message = "Mod \"" + mod_id + "\" asked for an unusable save file \"" + name + "\": " + refusal;
        consoleos::show_error_message(message.c_str());
        consoleos::fatal_exit("mods/code/mod_api", __LINE__, "recomp_change_save_file", 1);
    }
}

void recomp_get_save_file_path(uint8_t* rdram, GuestContext* ctx) {
    // Made absolute so that the path does not depend on the working directory of whoever uses it.
    return_guest_string(rdram, ctx, std::filesystem::absolute(recomp::get_save_file_path()).string());
}

void recomp_get_mod_folder_path(uint8_t* rdram, GuestContext* ctx) {
    return_guest_string(rdram, ctx, std::filesystem::absolute(get_mod_folder_path()).string());
}

void recomp_get_mod_file_path(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    return_guest_string(rdram, ctx, std::filesystem::absolute(get_mod_file_path(mod_index)).string());
}

void recomp_is_dependency_met(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index) {
    // The signed answer keeps its bits, so a -1 would reach the guest as 0xFFFFFFFF.
    set_v0(ctx, static_cast<uint32_t>(is_dependency_met(mod_index, read_guest_string_arg(rdram, ctx))));
}

// Functions that depend on the calling mod are registered with the mod index, which arrives as a
// third parameter and not as a guest argument. The others answer the same for every mod.
void register_mod_api_exports() {
    recomp::add_base_export_with_mod_index("recomp_get_config_u32", recomp_get_config_u32);
    recomp::add_base_export_with_mod_index("recomp_get_config_double", recomp_get_config_double);
    recomp::add_base_export_with_mod_index("recomp_get_config_string", recomp_get_config_string);
    recomp::add_base_export("recomp_free_config_string", recomp_free_config_string);
    recomp::add_base_export_with_mod_index("recomp_get_mod_version", recomp_get_mod_version);
    recomp::add_base_export_with_mod_index("recomp_change_save_file", recomp_change_save_file);
    recomp::add_base_export("recomp_get_save_file_path", recomp_get_save_file_path);
    recomp::add_base_export("recomp_get_mod_folder_path", recomp_get_mod_folder_path);
    recomp::add_base_export_with_mod_index("recomp_get_mod_file_path", recomp_get_mod_file_path);
    recomp::add_base_export_with_mod_index("recomp_is_dependency_met", recomp_is_dependency_met);
}

}  // namespace recomp::mods
