#pragma once
// What the host installs for the console's SP-task native: the task goes to
// the desktop renderer together with its game view, read here on the game
// thread that started the task.
#include <cstdint>
#include <string>

namespace qova::kelvane::recomp {

class KelvaneDesktopRenderer;

// Reads the task's game view (task_game_view_reader.h; the list words come
// from the task record when the record lies in RDRAM) and hands the task with
// it to `renderer`'s submit_graphics_task, whose result it returns.
bool submit_graphics_task_with_game_view(KelvaneDesktopRenderer& renderer, uint8_t* rdram, uint64_t rdram_size,
                                         uint32_t task_address, std::string& error);

// The same on the running console's renderer (RendererTaskHooks::renderer),
// the form the SP-task native calls; with none the task is refused.
bool submit_graphics_task_with_game_view(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                                         std::string& error);

}  // namespace qova::kelvane::recomp
