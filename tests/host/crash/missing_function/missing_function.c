// After the game's scene mover (0x002F0000) has run, calls a guest function
// at an address in RDRAM where no code was ever placed: the lookup finds
// nothing, and the run must end in the crash reporter.
typedef void (*GuestFunction)(void);

void call_missing(void) { ((GuestFunction)0x80700000u)(); }
