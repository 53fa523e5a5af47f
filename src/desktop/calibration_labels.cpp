/*
 * Compiles the bitmap font into a block of display lists, one per character, and draws a string by
 * calling one list per byte. The list number returned through `base` is the only state the three
 * functions share, so making comes first and deleting last, each with a GL context current.
 */
#include "desktop/calibration_labels.h"

#include <GL/gl.h>

#include <cstring>
#include <string>

namespace qova::kelvane::recomp {
namespace {

constexpr int kGlyphColumns = int(kLabelGlyphColumns);
constexpr int kGlyphRows = int(kLabelGlyphRows);
constexpr int kScale = 3;
constexpr int kCellWidth = 18;

}  // namespace

bool make_calibration_labels(uint32_t& base) {
    while (glGetError() != GL_NO_ERROR) {
    }  // earlier errors are not ours
    const GLuint first = glGenLists(GLsizei(kLabelCharacterCount));
    if (first == 0) return false;
    // A glyph as a bitmap of 16 x 21 pixels, two bytes per row, bottom row first.
    constexpr int kHeight = kGlyphRows * kScale;
    uint8_t bitmap[kHeight * 2];
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Rows are two bytes with no padding; under an alignment of 4, GL would skip two bytes after
    // each row and read past the 42-byte array.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (uint32_t c = 0; c < kLabelCharacterCount; ++c) {
        std::memset(bitmap, 0, sizeof bitmap);
        for (int row = 0; row < kGlyphRows; ++row) {
            uint16_t wide = 0;
            for (int col = 0; col < kGlyphColumns; ++col) {
                if (kLabelGlyphs[c][row] & (0x10 >> col)) {
                    // Column 0 tests bit 0x10 and sets 0x8000, 0x4000 and 0x2000; column 4 tests
                    // 0x01 and ends at 0x0002, so the lowest bit stays clear.
                    for (int k = 0; k < kScale; ++k) wide |= uint16_t(0x8000u >> (col * kScale + k));
                }
            }
            for (int k = 0; k < kScale; ++k) {
                const int line = kHeight - 1 - (row * kScale + k);
                bitmap[line * 2] = uint8_t(wide >> 8);
                bitmap[line * 2 + 1] = uint8_t(wide);
            }
        }
        glNewList(first + c, GL_COMPILE);
        glBitmap(16, kHeight, 0.0f, 0.0f, float(kCellWidth), 0.0f, bitmap);
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    if (glGetError() != GL_NO_ERROR) {
        glDeleteLists(first, GLsizei(kLabelCharacterCount));
        return false;
    }
    base = first;
    return true;
}

void delete_calibration_labels(uint32_t base) {
    if (base != 0) glDeleteLists(base, GLsizei(kLabelCharacterCount));
}

void draw_calibration_label(uint32_t base, float x, float y, std::string_view text) {
    std::string shown(text);
    for (char& ch : shown) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < kLabelFirstCharacter || u >= kLabelFirstCharacter + kLabelCharacterCount) ch = ' ';
    }
    glRasterPos2f(x, y);
    // Each byte is added to this base, so 'A' (65) calls list base + 33; the blanking above keeps
    // every call inside the block.
    glListBase(base - kLabelFirstCharacter);
    glCallLists(GLsizei(shown.size()), GL_UNSIGNED_BYTE, shown.data());
}

}  // namespace qova::kelvane::recomp
