#pragma once
// The game's camera as its draw state gives it: at the origin looking down
// -Z, a perspective projection with x, y and w scales 1.2, 1.6 and 1, and a
// viewport over the whole frame of `frame_width` x `frame_height` pixels.
#include "graphics/raw_backend.h"

namespace rendertest {

inline qova::N64RawFast3DDrawState game_camera_state(int frame_width, int frame_height) {
    qova::N64RawFast3DDrawState s;
    for (float& e : s.projection) e = 0;
    s.projection[0] = 1.2f;
    s.projection[5] = 1.6f;
    s.projection[10] = -1.0f;
    s.projection[11] = -1.0f;
    s.projection[14] = -2.0f;
    s.perspective = 1;
    s.projection_y_over_w = 1.6f;
    s.projection_x_length = 1.2f;
    s.projection_y_length = 1.6f;
    s.projection_w_length = 1.0f;
    s.viewport[0] = int16_t(4 * frame_width / 2);
    s.viewport[1] = int16_t(4 * frame_height / 2);
    s.viewport[3] = int16_t(4 * frame_width / 2);
    s.viewport[4] = int16_t(4 * frame_height / 2);
    return s;
}

}  // namespace rendertest
