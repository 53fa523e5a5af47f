/* The overlay's code at 0x002F0000, built for the console's CPU at build
 * time; the image tool places it at the overlay's cartridge offset. It moves
 * the scene: x = (frame * 4) mod 160 - 80 plus half the stick's x (rounded
 * toward zero), y = the stick's y, and counts its calls; it returns x. The host function
 * overlay_move_scene_002F0000 does exactly this. The addresses come from
 * the test cartridge's layout (testcart_overlay_layout.h is written from it
 * by the image tool). */
#include "testcart_overlay_layout.h"

#define WORD(address) (*(volatile int*)(address))

int move_scene(int frame) {
    const int scaled = (int)((unsigned)frame << 2);
    const int x = scaled % 160 - 80 + WORD(TESTCART_STICK_X) / 2;
    WORD(TESTCART_SCENE_X) = x;
    WORD(TESTCART_SCENE_Y) = WORD(TESTCART_STICK_Y);
    WORD(TESTCART_OVERLAY_CALLS) = (int)((unsigned)WORD(TESTCART_OVERLAY_CALLS) + 1u);
    return x;
}
