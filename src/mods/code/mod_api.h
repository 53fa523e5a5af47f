#pragma once
// The mod API: the ten natives the mod system exports to mod code, the two
// string routines they share, and the forwarders through which they reach the
// mod registry under the runtime's mod lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "runtime/contract/guest_contract.h"

namespace recomp::mods {

// A configuration value as the registry gives it: none, an Enum choice (u32),
// a Number (double), a String, a Bool, in this order.
using ApiConfigValue = std::variant<std::monostate, uint32_t, double, std::string, bool>;

struct ApiModVersion {
    int32_t major = 0, minor = 0, patch = 0;
};

struct ModImportDetails {
    std::string dependency_id;
    std::string function_name;
};

// What the exports need of the registry. The registry implements it and
// installs itself; every call is made with the runtime's mod lock held.
class ModApiBackend {
public:
    virtual ~ModApiBackend() = default;
    virtual ApiConfigValue read_config_value(uint64_t mod_index, const std::string& option_id) = 0;
    virtual std::string display_name_of(uint64_t mod_index) = 0;
    virtual std::string mod_id_of(uint64_t mod_index) = 0;
    virtual ModImportDetails unmet_import_of(uint64_t mod_index, uint64_t import_index) = 0;
    virtual std::filesystem::path mod_path_of(uint64_t mod_index) = 0;
    virtual ApiModVersion version_of(uint64_t mod_index) = 0;
    // 0 met, 1 not declared by the mod, 2 not loaded, 3 loaded below the minimum.
    virtual int32_t check_dependency(uint64_t mod_index, const std::string& dependency_id) = 0;
};

// Null removes it (the forwarders then answer none, empty texts and 1).
void install_mod_api_backend(ModApiBackend* backend);

// ---- Forwarders (each holds the runtime's mod lock for one registry call) ------------

ApiConfigValue get_mod_config_value(uint64_t mod_index, const std::string& option_id);
std::string get_mod_display_name(uint64_t mod_index);
std::string get_mod_id(uint64_t mod_index);
ModImportDetails get_mod_import_details(uint64_t mod_index, uint64_t import_index);
std::filesystem::path get_mod_file_path(uint64_t mod_index);
ApiModVersion get_mod_version(uint64_t mod_index);
int32_t is_dependency_met(uint64_t mod_index, const std::string& dependency_id);
// <runtime configuration folder>/mods; no lock.
std::filesystem::path get_mod_folder_path();

// ---- String routines ---------------------------------------------------------------------

// The NUL-terminated guest string at a0 (it ends at the guest window's end at
// the latest).
std::string read_guest_string_arg(uint8_t* rdram, const GuestContext* ctx);
// A copy of `text` in a new guest heap block of the smallest multiple of 16
// bytes above its length, NUL-terminated, v0 = its address; without a block,
// v0 = 0 and nothing is written.
void return_guest_string(uint8_t* rdram, GuestContext* ctx, const std::string& text);

// ---- The exports ---------------------------------------------------------------------------

void recomp_get_config_u32(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);
void recomp_get_config_double(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);
void recomp_get_config_string(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);
void recomp_free_config_string(uint8_t* rdram, GuestContext* ctx);
void recomp_get_mod_version(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);
// A save file the save store refuses (a name that would leave the saves
// folder) is fatal: the message is shown and the process ends with status 1.
void recomp_change_save_file(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);
void recomp_get_save_file_path(uint8_t* rdram, GuestContext* ctx);
void recomp_get_mod_folder_path(uint8_t* rdram, GuestContext* ctx);
void recomp_get_mod_file_path(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);
void recomp_is_dependency_met(uint8_t* rdram, GuestContext* ctx, uint64_t mod_index);

// Adds the ten exports to the base export registries, in the order above.
void register_mod_api_exports();

}  // namespace recomp::mods
