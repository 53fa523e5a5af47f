// Moves the test cartridge's scene up by the stored option "shift" after the
// game's scene mover (0x002F0000) placed it, and lights the moving triangle
// blue in place of the game's colour function (0x800009C0).
#include "testcart_overlay_layout.h"

#define WORD(address) (*(volatile int*)(address))

extern unsigned recomp_get_config_u32(const char* option);  // the mod API: this mod's stored option

void shift_scene(void) { WORD(TESTCART_SCENE_Y) += (int)recomp_get_config_u32("shift"); }

unsigned triangle_colour(void) { return 0x3070F000u; }
