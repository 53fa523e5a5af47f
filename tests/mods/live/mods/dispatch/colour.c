/* Replaces the test cartridge's triangle colour (0x800009C0) with the
   result of a step program that passes through every handler and every
   case of dispatch.c. */
#include "dispatch.h"

static const struct dispatch_step program[] = {
    {0, 0x10}, {1, 5},  {2, 2},  {3, 0x21}, {7, 0x30}, {11, 4},  {15, 3},  {19, 0x3C},
    {23, 0x40}, {27, 0x11}, {31, 9}, {35, 0x1F}, {39, 2}, {43, 0}, {6, 0x77},
};

unsigned triangle_colour(void) {
    const unsigned value = (unsigned)dispatch_run(program, (int)(sizeof program / sizeof program[0]));
    return (value & 0x00FFFFFFu) << 8;
}
