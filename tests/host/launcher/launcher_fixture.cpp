/*
 * Builds the surroundings the launcher tests run in: a temporary folder, environment variables
 * that are put back afterwards, and cartridge and Controller Pak files. The guards do their work
 * in constructor and destructor, so their scope sets how long a change lasts. Making the cartridge
 * image also registers its digest as the supported one, so a test that writes it gets a matching
 * file.
 */
#include "launcher_fixture.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "environment_values.h"
#include "host/files/controller_pak_recovery.h"
#include "host/files/profile_paths.h"
#include "host/files/rom_check.h"
#include "runtime/launch/launch_environment.h"

namespace kvlaunch {

TempFolder::TempFolder() : folder_("kv-launcher", std::filesystem::temp_directory_path()) {
    // An empty path is how a failed folder shows; throwing here stops a test from working on
    // relative paths by mistake.
    if (folder_.path().empty()) throw std::runtime_error("no temporary folder could be made");
}

TempFolder::~TempFolder() {
    // A test may have taken the owner's rights away; the removal needs them.
    std::error_code ec;
    // This body runs before folder_ is destroyed, so the rights are back in time. Adding keeps the
    // other permission bits, and the error code keeps the destructor from throwing.
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, since the pointer from getenv may not survive it.
    // previous_ stays empty for a variable that was unset, which differs from one set to an empty
    // string.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
        kvtest::set_environment_value(name, *value);
    } else {
        kvtest::unset_environment_value(name);
    }
    ::recomp::reload_launch_environment();
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        kvtest::set_environment_value(name_.c_str(), *previous_);
    } else {
        kvtest::unset_environment_value(name_.c_str());
    }
    ::recomp::reload_launch_environment();
}

const std::vector<uint8_t>& supported_cartridge() {
    // Built once, on first use; the fixed seed gives the same bytes in every run.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(qova::kelvane::kCartridgeImageSize);
        std::mt19937 random(20261215);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        bytes[0] = 0x80, bytes[1] = 0x37, bytes[2] = 0x12, bytes[3] = 0x40;
        // The digest covers the whole image, so the four fixed bytes must be in place first.
        qova::kelvane::set_supported_cartridge_digest(XXH3_64bits(bytes.data(), bytes.size()));
        return bytes;
    }();
    return image;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE returns from this function alone, so the caller carries on after a failed write.
    ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_cartridge(const std::filesystem::path& path) { write_bytes(path, supported_cartridge()); }

void write_blank_pak(const std::filesystem::path& path) {
    std::vector<uint8_t> pak(32768);
    qova::kelvane::build_blank_controller_pak(pak.data());
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, pak);
}

void write_damaged_pak(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, std::vector<uint8_t>(32768, 0));
}

std::optional<std::string> stored_setting(const std::filesystem::path& ini, const std::string& key) {
    return qova::kelvane::read_launcher_setting(ini, key);
}

}  // namespace kvlaunch
