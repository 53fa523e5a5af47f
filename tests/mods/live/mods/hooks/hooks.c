// Hooks on the test cartridge's scene mover (0x002F0000, a static function
// of the game): the entry hook counts the calls and notes the mover's call
// counter before the body runs; the return hook hands the host what it saw,
// with the counter after the body and the mover's return value (the scene's
// x) as recomphook_get_return_s32 gives it.
#include "testcart_overlay_layout.h"

#define WORD(address) (*(volatile int*)(address))

extern int recomphook_get_return_s32(void);  // the base program's return-value export
extern void test_hooks_seen(int entries, int counter_at_entry, int counter_at_return, int returned);  // the host's

static int entries;
static int counter_at_entry;

void count_entry(void) {
    entries++;
    counter_at_entry = WORD(TESTCART_OVERLAY_CALLS);
}

void after_move(void) {
    test_hooks_seen(entries, counter_at_entry, WORD(TESTCART_OVERLAY_CALLS), recomphook_get_return_s32());
}
