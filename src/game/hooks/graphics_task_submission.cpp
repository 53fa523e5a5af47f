/*
 * Submits a graphics task to the desktop renderer along with the game state that belongs to it.
 * The view is read before the submission, on the calling thread, while guest memory still matches
 * the task. The overload without a renderer looks up the running one and forwards to the other.
 */
#include "game/hooks/graphics_task_submission.h"

#include "desktop/desktop_renderer.h"
#include "desktop/graphics_task_record.h"
#include "game/hooks/task_game_view_reader.h"

namespace qova::kelvane::recomp {

bool submit_graphics_task_with_game_view(KelvaneDesktopRenderer& renderer, uint8_t* rdram, uint64_t rdram_size,
                                         uint32_t task_address, std::string& error) {
    TaskGameView game;
    // A record outside RDRAM is the renderer's to refuse; its view stays the
    // one of a task without game state.
    GraphicsTaskRequest record;
    // The view is located through the record's data address and size, so an unreadable record
    // leaves it default-made.
    if (read_graphics_task_record(rdram, rdram_size, task_address, record))
        game = read_task_game_view(rdram, rdram_size, record.data_address, record.data_size);
    return renderer.submit_graphics_task(rdram, rdram_size, task_address, game, error);
}

bool submit_graphics_task_with_game_view(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                         std::string& error) {
    KelvaneDesktopRenderer* renderer = running_desktop_renderer();
    // Checked before any guest memory is read; the caller gets false and the reason in error.
    if (!renderer) {
        error = "No desktop renderer in the console's port";
        return false;
    }
    return submit_graphics_task_with_game_view(*renderer, rdram, rdram_size, task_address, error);
}

}  // namespace qova::kelvane::recomp
