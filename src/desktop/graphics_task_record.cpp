/*
 * Copies the microcode and data addresses and sizes of a graphics task out of guest memory into a
 * request. One check of the whole record comes first, and the word reads after it rely on that
 * check and test nothing themselves.
 */
#include "desktop/graphics_task_record.h"

#include <cstring>

#include "runtime/layout/console_records.h"

namespace qova::kelvane::recomp {
namespace {

uint32_t task_word(const uint8_t* rdram, uint32_t offset) {
    // Host RDRAM holds native words, so an aligned guest word reads as is.
    uint32_t word;
    std::memcpy(&word, rdram + offset, 4);
    return word;
}

}  // namespace

bool read_graphics_task_record(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                               GraphicsTaskRequest& request) {
    const uint32_t offset = consoleos::physical_offset(task_address);
    // The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap round
    // to a small number and pass the bound. A record that ends exactly at the end of RDRAM is
    // accepted.
    if (!rdram || (offset & 3) != 0 || uint64_t(offset) + sizeof(consoleos::OSTask) > rdram_size) return false;
    request.task_address = task_address;
    request.ucode_address = task_word(rdram, offset + consoleos::kTaskUcode);
    request.ucode_size = task_word(rdram, offset + consoleos::kTaskUcodeSize);
    request.ucode_data_address = task_word(rdram, offset + consoleos::kTaskUcodeData);
    request.ucode_data_size = task_word(rdram, offset + consoleos::kTaskUcodeDataSize);
    request.data_address = task_word(rdram, offset + consoleos::kTaskDataPtr);
    request.data_size = task_word(rdram, offset + consoleos::kTaskDataSize);
    request.rdram = rdram;
    request.rdram_size = rdram_size;
    return true;
}

}  // namespace qova::kelvane::recomp
