#pragma once
// The display-list command numbers of the GBI families, as every display-list
// reader here (the scene decoder, the raw interpreter, the live route's scan
// and the microcode identification) reads them. Fast3D and F3DEX share one
// encoding of the RSP commands; F3DEX2 renumbered them. The RDP commands,
// 0xE4 and up, are the same in every family, except that F3DEX2 puts its
// second RDP half-word at 0xF1, which no family treats as an RDP command.
#include <cstdint>

namespace qova::kelvane::gbi {

// The family codes of MicrocodeFamily, as the decoders carry them.
inline constexpr uint8_t kFamilyFast3D = 1;
inline constexpr uint8_t kFamilyF3DEX = 2;
inline constexpr uint8_t kFamilyF3DEX2 = 3;

// RSP commands of Fast3D and F3DEX.
namespace fast3d {
inline constexpr uint8_t kSpNoop = 0x00;
inline constexpr uint8_t kMatrix = 0x01;
inline constexpr uint8_t kMoveMem = 0x03;
inline constexpr uint8_t kVertex = 0x04;
inline constexpr uint8_t kDisplayList = 0x06;
inline constexpr uint8_t kTriangle2 = 0xB1;  // F3DEX only
inline constexpr uint8_t kRdpHalf2 = 0xB3;
inline constexpr uint8_t kRdpHalf1 = 0xB4;
inline constexpr uint8_t kClearGeometryMode = 0xB6;
inline constexpr uint8_t kSetGeometryMode = 0xB7;
inline constexpr uint8_t kEndDisplayList = 0xB8;
inline constexpr uint8_t kSetOtherModeL = 0xB9;
inline constexpr uint8_t kSetOtherModeH = 0xBA;
inline constexpr uint8_t kTexture = 0xBB;
inline constexpr uint8_t kMoveWord = 0xBC;
inline constexpr uint8_t kPopMatrix = 0xBD;
inline constexpr uint8_t kTriangle1 = 0xBF;
inline constexpr uint8_t kNoop = 0xC0;

// The move-memory index of the viewport.
inline constexpr uint8_t kMoveMemViewport = 0x80;
}  // namespace fast3d

// RSP commands of F3DEX2.
namespace f3dex2 {
inline constexpr uint8_t kNoop = 0x00;
inline constexpr uint8_t kVertex = 0x01;
inline constexpr uint8_t kModifyVertex = 0x02;
inline constexpr uint8_t kCullDisplayList = 0x03;
inline constexpr uint8_t kTriangle1 = 0x05;
inline constexpr uint8_t kTriangle2 = 0x06;
inline constexpr uint8_t kQuad = 0x07;  // two triangles
inline constexpr uint8_t kTexture = 0xD7;
inline constexpr uint8_t kPopMatrix = 0xD8;
inline constexpr uint8_t kGeometryMode = 0xD9;
inline constexpr uint8_t kMatrix = 0xDA;
inline constexpr uint8_t kMoveWord = 0xDB;
inline constexpr uint8_t kMoveMem = 0xDC;
inline constexpr uint8_t kDisplayList = 0xDE;
inline constexpr uint8_t kEndDisplayList = 0xDF;
inline constexpr uint8_t kSpNoop = 0xE0;
inline constexpr uint8_t kRdpHalf1 = 0xE1;
inline constexpr uint8_t kSetOtherModeL = 0xE2;
inline constexpr uint8_t kSetOtherModeH = 0xE3;
inline constexpr uint8_t kRdpHalf2 = 0xF1;

// The move-memory indexes of the viewport and of a light.
inline constexpr uint8_t kMoveMemViewport = 8;
inline constexpr uint8_t kMoveMemLight = 10;
}  // namespace f3dex2

// Move-word indexes, the same in every family.
inline constexpr uint8_t kMoveWordNumLight = 2;
inline constexpr uint8_t kMoveWordSegment = 6;

// RDP commands, the same in every family.
namespace rdp {
inline constexpr uint8_t kFirst = 0xE4;  // the lowest RDP command
inline constexpr uint8_t kTextureRectangle = 0xE4;
inline constexpr uint8_t kTextureRectangleFlip = 0xE5;
inline constexpr uint8_t kLoadSync = 0xE6;
inline constexpr uint8_t kPipeSync = 0xE7;
inline constexpr uint8_t kTileSync = 0xE8;
inline constexpr uint8_t kFullSync = 0xE9;
inline constexpr uint8_t kSetScissor = 0xED;
inline constexpr uint8_t kSetOtherMode = 0xEF;
inline constexpr uint8_t kLoadTlut = 0xF0;
inline constexpr uint8_t kSetTileSize = 0xF2;
inline constexpr uint8_t kLoadBlock = 0xF3;
inline constexpr uint8_t kLoadTile = 0xF4;
inline constexpr uint8_t kSetTile = 0xF5;
inline constexpr uint8_t kFillRectangle = 0xF6;
inline constexpr uint8_t kSetFillColor = 0xF7;
inline constexpr uint8_t kSetPrimColor = 0xFA;
inline constexpr uint8_t kSetEnvColor = 0xFB;
inline constexpr uint8_t kSetCombine = 0xFC;
inline constexpr uint8_t kSetTextureImage = 0xFD;
inline constexpr uint8_t kSetDepthImage = 0xFE;
inline constexpr uint8_t kSetColorImage = 0xFF;
}  // namespace rdp

// Whether a command of any family is an RDP command.
inline constexpr bool is_rdp_command(uint8_t opcode) { return opcode >= rdp::kFirst && opcode != f3dex2::kRdpHalf2; }

}  // namespace qova::kelvane::gbi
