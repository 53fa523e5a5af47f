#include "game/hooks/graphics_task_submission.h"

#include <cstring>

#include "desktop/desktop_renderer.h"
#include "game/hooks/task_game_view_reader.h"
#include "runtime/layout/console_records.h"

namespace qova::kelvane::recomp {
namespace {

uint32_t task_word(const uint8_t* rdram, uint32_t offset) {
    uint32_t word;
    std::memcpy(&word, rdram + offset, 4);
    return word;
}

}  // namespace

bool submit_graphics_task_with_game_view(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                         std::string& error) {
    TaskGameView game;
    // A record outside RDRAM is the renderer's to refuse; its view stays the
    // one of a task without game state.
    const uint32_t task_offset = consoleos::physical_offset(task_address);
    if (rdram && (task_offset & 3) == 0 && uint64_t(task_offset) + sizeof(consoleos::OSTask) <= rdram_size) {
        game = read_task_game_view(rdram, rdram_size, task_word(rdram, task_offset + consoleos::kTaskDataPtr),
                                   task_word(rdram, task_offset + consoleos::kTaskDataSize));
    }
    return desktop_renderer().submit_graphics_task(rdram, rdram_size, task_address, game, error);
}

}  // namespace qova::kelvane::recomp
