// A live mod other mods use: its export gives a colour of its palette and
// first raises its event with the colour's number.
extern void colour_asked(unsigned which);  // this mod's event

static const unsigned palette[4] = {0x20408000u, 0x11223300u, 0x30C05000u, 0xF0F0F000u};

unsigned palette_colour(unsigned which) {
    colour_asked(which);
    return palette[which & 3];
}
