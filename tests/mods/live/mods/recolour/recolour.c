// Replaces the test cartridge's triangle colour (0x800009C0) with colour 1 of
// live_palette's palette, whose event this mod hears: the blue channel says
// which colour the event named (1 -> +2), so the colour shows both the import
// and the event.
extern unsigned palette_colour(unsigned which);  // live_palette's export

static unsigned asked;

void on_colour_asked(unsigned which) { asked = which + 1; }

unsigned triangle_colour(void) {
    const unsigned colour = palette_colour(1);
    return colour + (asked << 8);
}
