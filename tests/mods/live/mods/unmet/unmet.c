// Replaces the test cartridge's triangle colour with one from a mod it names
// as an optional dependency; without that mod the first call is fatal.
extern unsigned absent_colour(void);  // absent_mod's export

unsigned triangle_colour(void) { return absent_colour(); }
