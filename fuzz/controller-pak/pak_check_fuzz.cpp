// Controller Pak files through the check the setup window and a headless start
// make: no file at all, any bytes as the whole file, or the blank pak with
// the input laid over its first bytes (where the ID blocks and both index
// tables are). The result follows the pak rules (32,768 bytes, bank count 1,
// one index table whose checksum holds), the message is set exactly for an
// invalid pak, and the file is never changed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/files/controller_pak_recovery.h"
#include "work_folder.h"

using namespace qova::kelvane;

namespace {

constexpr std::size_t kPakSize = 32768;

const std::filesystem::path& pak_path() {
    static const std::filesystem::path path = kv_fuzz::work_folder("kv-pak-fuzz") / "controller.pak";
    return path;
}

bool table_holds_checksum(const std::vector<uint8_t>& image, std::size_t table) {
    unsigned sum = 0;
    for (std::size_t i = table + 0x0A; i < table + 0x100; ++i) sum += image[i];
    return (sum & 0xFF) == image[table + 1];
}

std::vector<uint8_t> read_back(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& path = pak_path();
    FuzzedDataProvider input(data, size);
    const int kind = input.ConsumeIntegralInRange<int>(0, 2);
    std::filesystem::remove(path);

    std::vector<uint8_t> file;
    if (kind == 0) {
        std::string message = "stale";
        if (validate_controller_pak(path, message) != PakCheckResult::Missing || !message.empty()) std::abort();
        return 0;
    }
    if (kind == 1) {
        file = input.ConsumeRemainingBytes<uint8_t>();
    } else {
        file.resize(kPakSize);
        build_blank_controller_pak(file.data());
        const std::vector<uint8_t> over = input.ConsumeRemainingBytes<uint8_t>();
        for (std::size_t i = 0; i < over.size() && i < kPakSize; ++i) file[i] ^= over[i];
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out) std::abort();
    }

    std::string message = "stale";
    const PakCheckResult result = validate_controller_pak(path, message);
    const bool valid = file.size() == kPakSize && file[0x3A] == 0x01 &&
                       (table_holds_checksum(file, 0x100) || table_holds_checksum(file, 0x200));
    if (result != (valid ? PakCheckResult::Valid : PakCheckResult::Invalid)) std::abort();
    if (valid != message.empty()) std::abort();
    if (file.size() != kPakSize && message != "Existing Controller Pak is not exactly 32 KiB.") std::abort();
    if (read_back(path) != file) std::abort();
    return 0;
}
