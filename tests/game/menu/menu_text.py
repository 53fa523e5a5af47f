#!/usr/bin/env python3
"""Reads the test cartridge's pause menu back from a capture of the game
window, as a person reads it: the rows' bars top to bottom, each bar's text
glyph by glyph in the program's bitmap font.

The menu's place in the cartridge's 320 x 240 frame and the glyph pitch are
read from the cartridge's layout header, the glyphs from the font header (the
one place each is kept). The capture is any multiple of the frame's size: each
frame pixel is read at its centre. A row's bar starts at the menu's left
column; a glyph pixel is ink where it differs from the bar's colour.

Usage:
  menu_text.py <capture.ppm> <testcart_layout.h> <label_font.h>
      prints one line per row, top to bottom ("?" for a cell that is no glyph)
Exit status 0 when at least one row was read.
"""
import re
import sys

FRAME_WIDTH, FRAME_HEIGHT = 320, 240
BLACK = 24  # a channel at or below this is the frame's background


def read_ppm(path):
    data = open(path, 'rb').read()
    fields = []
    at = 0
    while len(fields) < 4:  # magic, width, height, depth; comments skipped
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b'#':
            at = data.index(b'\n', at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b'P6' or fields[3] != b'255':
        raise SystemExit(f'{path}: not a binary 8-bit PPM')
    return int(fields[1]), int(fields[2]), data[at + 1:]


def layout(path):
    text = open(path).read()

    def number(name):
        m = re.search(r'\b' + name + r'\s*=\s*(-?[0-9]+)u?\b', text)
        if not m:
            raise SystemExit(f'{name} not found in {path}')
        return int(m.group(1))

    return {name: number(name) for name in
            ('kMenuLeft', 'kMenuTop', 'kMenuBarHeight', 'kMenuTextInset', 'kMenuGlyphPitch', 'kMenuTextMax')}


def glyphs(path):
    """The font's glyphs as {rows: character}, rows a tuple of seven line masks."""
    text = open(path).read()
    first = int(re.search(r'kLabelFirstCharacter\s*=\s*([0-9]+)', text).group(1))
    table = text[text.index('kLabelGlyphs['):]
    table = table[table.index('{') + 1:table.index('};')]
    rows = [tuple(int(v, 16) for v in re.findall(r'0x([0-9A-Fa-f]{2})', line))
            for line in re.findall(r'\{([^}]*)\}', table)]
    found = {}
    for index, glyph in enumerate(rows):
        if len(glyph) != 7:
            raise SystemExit(f'{path}: glyph {index} has {len(glyph)} lines')
        found.setdefault(glyph, chr(first + index))
    return found


def read_menu(capture, numbers, font):
    width, height, pixels = read_ppm(capture)
    sx, sy = width / FRAME_WIDTH, height / FRAME_HEIGHT

    def pixel(x, y):
        if not (0 <= x < FRAME_WIDTH and 0 <= y < FRAME_HEIGHT):
            return (0, 0, 0)
        i = 3 * (int((y + 0.5) * sy) * width + int((x + 0.5) * sx))
        return tuple(pixels[i:i + 3])

    def differs(a, b):
        return sum(abs(a[k] - b[k]) for k in range(3)) > 96

    def lit(c):
        return max(c) > BLACK

    left, inset, pitch = numbers['kMenuLeft'], numbers['kMenuTextInset'], numbers['kMenuGlyphPitch']
    lines = []
    y = numbers['kMenuTop']
    while y < FRAME_HEIGHT:
        if not lit(pixel(left, y)):
            y += 1
            continue
        bar = pixel(left, y)
        text = ''
        for cell in range(numbers['kMenuTextMax']):
            x0 = left + inset + pitch * cell
            if differs(pixel(x0 + 2, y), bar):  # past the bar's end
                break
            rows = tuple(sum((0x10 >> dx) for dx in range(5) if differs(pixel(x0 + dx, y + 1 + r), bar))
                         for r in range(7))
            text += font.get(rows, '?')
        lines.append(text.rstrip())
        y += numbers['kMenuBarHeight']
    return lines


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    lines = read_menu(argv[1], layout(argv[2]), glyphs(argv[3]))
    for line in lines:
        print(line)
    return 0 if lines else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
