#pragma once
// Where the test cartridge keeps things: its cartridge image, its code
// sections and the guest memory its game uses. Shared by the image tool and
// the game itself, so that both agree on every offset.
#include <cstddef>
#include <cstdint>

#include "runtime/layout/game_addresses.h"

namespace testcart {

inline constexpr const char* kGameId = "kelvane_testcart";
// The game id mods name the test cartridge by (never the game's own "qova_kelvane").
inline constexpr const char* kModGameId = "kelvane_testcart";
inline constexpr const char* kInternalName = "KELVANE TESTCART";  // header name at 0x20
inline constexpr uint32_t kImageSize = 0x800000;                   // 8 MiB

// ---- Code sections (cartridge offset, guest address, size) ----------------------------
// The boot segment: cartridge 0x1000 onward is copied to 0x80000400 at game start.
inline constexpr uint32_t kBootRom = 0x1000;
inline constexpr uint32_t kBootRam = 0x80000400u;
inline constexpr uint32_t kBootSectionSize = 0x800;
// Sections of the table wholly inside the boot range (cartridge 0x1000, 1 MiB):
// the boot section and the seven mapped at 0x002xxxxx.
inline constexpr std::size_t kBootRangeSections = 8;
// Game code the boot segment also carries, reached through the fixed boot
// mapping (0x00200000-0x003FFFFF is physical 0): its cartridge offset is
// kBootRom + (physical - 0x400).
inline constexpr uint32_t boot_mapped_rom(uint32_t vram) { return kBootRom + (vram - 0x00200000u) - 0x400u; }
// The test cartridge puts these routines where the game has them, so that the
// host's overrides and the runtime's own calls find them.
inline constexpr uint32_t kIdleRam = game_addresses::kIdleThreadEntry;
inline constexpr uint32_t kIdleSectionSize = 0x28;       // up to the game thread's entry
inline constexpr uint32_t kGameThreadRam = game_addresses::kGameThreadEntry;
inline constexpr uint32_t kMainRam = game_addresses::kMainFunction;
inline constexpr uint32_t kCountHandlerRam = game_addresses::kCountInterruptHandler;
inline constexpr uint32_t kViManagerSetupRam = game_addresses::kViManagerSetup;
// The audio thread's frame routine and the audio producer it calls (the
// host's diagnostics hook stands in for that call, as in generated code).
inline constexpr uint32_t kAudioFrameRam = game_addresses::kAudioProducerCaller;
inline constexpr uint32_t kAudioProducerRam = game_addresses::kAudioProducerFunction;
inline constexpr uint32_t kAudioRoutineSize = 0x80;
inline constexpr uint32_t kMappedSectionSize = 0x100;
inline constexpr uint32_t kViManagerSetupSize = 0x40;
// An overlay outside the boot segment, brought in by PI DMA to physical
// 0xF0000 and called through a pointer at its boot-mapped address.
inline constexpr uint32_t kOverlayRom = 0x200000;
inline constexpr uint32_t kOverlayDestination = 0x800F0000u;
inline constexpr uint32_t kOverlayRam = 0x002F0000u;
inline constexpr uint32_t kOverlaySize = 0x100;
// One page of code reached only through a TLB entry: its cartridge bytes are
// brought to physical kTlbPhysical (cartridge offset - 0xC00, where the game
// keeps its code) and the odd page of the pair at 0x0042C000 maps it.
inline constexpr uint32_t kTlbRom = 0x281C00;
inline constexpr uint32_t kTlbPhysical = 0x00281000u;
inline constexpr uint32_t kTlbPairRam = 0x0042C000u;
inline constexpr uint32_t kTlbPageRam = 0x0042D000u;
inline constexpr uint32_t kTlbFunctionRam = 0x0042D190u;
inline constexpr uint32_t kTlbDataRam = 0x0042D800u;  // a word of the page read as data
inline constexpr uint32_t kTlbPageSize = 0x1000;
inline constexpr uint32_t kTlbIndex = 1;
// A texture (16x16, 16-bit RGBA checkerboard), brought in by PI DMA.
inline constexpr uint32_t kTextureRom = 0x300000;
inline constexpr uint32_t kTextureBytes = 16 * 16 * 2;
// The graphics microcode's data segment, carried by the boot segment (it
// arrives with the boot copy): it holds the microcode's banner, by which the
// renderer knows the display lists are F3DEX2.
inline constexpr uint32_t kGfxMicrocodeData = 0x800C0000u;
inline constexpr uint32_t kGfxMicrocodeDataRom = kBootRom + (kGfxMicrocodeData & 0x7FFFFFu) - 0x400u;
inline constexpr uint32_t kGfxMicrocodeDataSize = 0x40;
inline constexpr const char* kGfxMicrocodeBanner = "RSP Gfx ucode F3DEX.NoN fifo 2.05";

// ---- Guest memory of the game -----------------------------------------------------------
inline constexpr uint32_t kStateBase = 0x80320000u;  // the game's counters (words below)
inline constexpr uint32_t kBootReached = kStateBase + 0x00;
inline constexpr uint32_t kMainReached = kStateBase + 0x04;
inline constexpr uint32_t kIdleStarted = kStateBase + 0x08;
inline constexpr uint32_t kFrames = kStateBase + 0x0C;         // VI messages the game thread received
inline constexpr uint32_t kOverlayCalls = kStateBase + 0x10;
inline constexpr uint32_t kOverlayLoaded = kStateBase + 0x14;
inline constexpr uint32_t kGfxTasks = kStateBase + 0x18;
inline constexpr uint32_t kAudioFrames = kStateBase + 0x1C;    // frame messages the audio thread received
inline constexpr uint32_t kAudioBuffers = kStateBase + 0x20;   // buffers handed to the AI
inline constexpr uint32_t kSceneX = kStateBase + 0x24;         // the moving triangle's x
inline constexpr uint32_t kAudioDone = kStateBase + 0x28;      // frame number the audio routine finished
inline constexpr uint32_t kLastAudioMessage = kStateBase + 0x2C;
inline constexpr uint32_t kButtons = kStateBase + 0x30;        // controller 1, read by SI every frame
inline constexpr uint32_t kStickX = kStateBase + 0x34;         // signed
inline constexpr uint32_t kPakCounter = kStateBase + 0x38;     // the counter the game shows
inline constexpr uint32_t kPakCounterAtBoot = kStateBase + 0x3C;
inline constexpr uint32_t kPakWrites = kStateBase + 0x40;
inline constexpr uint32_t kPakCrcGood = kStateBase + 0x44;     // transfers whose data CRC matched
inline constexpr uint32_t kPakReady = kStateBase + 0x48;
inline constexpr uint32_t kCountFires = kStateBase + 0x4C;     // written by the count handler only
inline constexpr uint32_t kTlbCalls = kStateBase + 0x50;       // calls of the TLB-mapped function
inline constexpr uint32_t kTlbData = kStateBase + 0x54;        // a word it read through the mapping
inline constexpr uint32_t kViManagerSetups = kStateBase + 0x58; // calls of the VI manager's set-up routine
inline constexpr uint32_t kPiDmas = kStateBase + 0x5C;         // PI DMAs whose completion message arrived
inline constexpr uint32_t kAudioRefused = kStateBase + 0x60;   // buffers the AI did not take
inline constexpr uint32_t kStickY = kStateBase + 0x64;         // signed, up is positive
inline constexpr uint32_t kSceneY = kStateBase + 0x68;         // the moving triangle's y
inline constexpr uint32_t kProducerCalls = kStateBase + 0x6C;  // runs of the audio producer

// The words the host reads to tell that the game is in play are the game's
// own (game_addresses::kInLevelByte, kPauseWord, kMenuListWord): the test
// cartridge sets them when its level starts.

inline constexpr uint32_t kPifBlock = 0x80323000u;     // 64 bytes exchanged with the PIF
inline constexpr uint32_t kPakData = 0x80323040u;      // one 32-byte pak block
inline constexpr uint32_t kButtonA = 0x8000u;
inline constexpr uint32_t kPakProbeBlock = 0x400u;     // pak address 0x8000
inline constexpr uint32_t kCounterBlock = 0;           // the counter lives in pak block 0
inline constexpr uint32_t kCountPeriod = 781250;           // 1/60 s of the 46.875 MHz count

inline constexpr uint32_t kViQueue = 0x80321000u;      // VI messages for the game thread
inline constexpr uint32_t kViRing = 0x80321040u;
inline constexpr uint32_t kAudioQueue = 0x80321100u;   // frame numbers for the audio thread
inline constexpr uint32_t kAudioRing = 0x80321140u;
inline constexpr uint32_t kSpQueue = 0x80321200u;      // RSP-done messages for the audio thread
inline constexpr uint32_t kSpRing = 0x80321240u;
inline constexpr uint32_t kGfxDoneQueue = 0x80321280u;  // RDP-done messages for the game thread
inline constexpr uint32_t kGfxDoneRing = 0x803212C0u;
inline constexpr uint32_t kAudioDoneQueue = 0x80321400u;  // "buffer handed over" for the game thread
inline constexpr uint32_t kAudioDoneRing = 0x80321440u;
inline constexpr uint32_t kPiQueue = 0x80321480u;      // PI DMA completions for the game thread
inline constexpr uint32_t kPiRing = 0x803214C0u;
inline constexpr uint32_t kMessageSlot = 0x80321300u;  // where received messages land
inline constexpr uint32_t kAudioMessageSlot = 0x80321304u;
inline constexpr uint32_t kQueueCapacity = 8;

inline constexpr uint32_t kIdleThread = 0x80322000u;   // thread records
inline constexpr uint32_t kGameThread = 0x80322200u;
inline constexpr uint32_t kAudioThread = 0x80322400u;
inline constexpr uint32_t kIdleStackTop = 0x80330000u;
inline constexpr uint32_t kGameStackTop = 0x80340000u;
inline constexpr uint32_t kAudioStackTop = 0x80350000u;
inline constexpr uint32_t kMainStackTop = 0x80360000u;
inline constexpr int32_t kIdlePriority = 1;            // lowered to 0 once the idle thread idles
inline constexpr int32_t kIdleLoopPriority = 0;
inline constexpr int32_t kViManagerPriority = 254;
inline constexpr int32_t kGamePriority = 10;
inline constexpr int32_t kAudioPriority = 12;
inline constexpr uint32_t kViMessage = 0x56490000u;    // 'VI'
inline constexpr uint32_t kSpMessage = 0x53500000u;    // 'SP'
inline constexpr uint32_t kDpMessage = 0x44500000u;    // 'DP'
inline constexpr uint32_t kPiMessage = 0x50490000u;    // 'PI'
inline constexpr uint32_t kEventSp = 4;                // the console's event numbers: RSP,
inline constexpr uint32_t kEventPi = 8;                // PI DMA
inline constexpr uint32_t kEventDp = 9;                // and RDP

inline constexpr uint32_t kGfxTask = 0x80370000u;      // OSTask records
inline constexpr uint32_t kAudioTask = 0x80370040u;
inline constexpr uint32_t kDisplayList = 0x80371000u;
inline constexpr uint32_t kDisplayListSlot = 0x200;   // one list per frame parity
inline constexpr uint32_t kVertices = 0x80372000u;     // the moving triangle's, one slot per frame parity
inline constexpr uint32_t kStillVertices = kVertices + 0x200;  // the z-buffered pair and the culled triangle
inline constexpr uint32_t kStillVertexCount = 9;
inline constexpr uint32_t kTexture = 0x80373000u;
inline constexpr uint32_t kGfxData = 0x80374000u;      // viewport, matrices and lights
inline constexpr uint32_t kViewport = kGfxData + 0x00;
inline constexpr uint32_t kProjection = kGfxData + 0x40;
inline constexpr uint32_t kModelview = kGfxData + 0x80;
inline constexpr uint32_t kLightDirectional = kGfxData + 0xC0;
inline constexpr uint32_t kLightAmbient = kGfxData + 0xD0;
inline constexpr uint32_t kAudioBuffer = 0x80380000u;
inline constexpr uint32_t kAudioSamples = 1600;  // 16-bit samples per buffer: 800 stereo frames, 1/60 s at 48 kHz
inline constexpr uint32_t kAudioMicrocode = game_addresses::kAudioMicrocode;
inline constexpr uint32_t kAudioMicrocodeData = game_addresses::kAudioMicrocodeData;
// The square tone, one per channel so that a swap of the channels shows: the
// left (the first sample of each stereo frame) at 960 Hz, the right at 600 Hz
// and half the level (at 48 kHz; periods in stereo frames).
inline constexpr int16_t kLeftToneAmplitude = 8000;
inline constexpr uint32_t kLeftTonePeriod = 50;
inline constexpr int16_t kRightToneAmplitude = 4000;
inline constexpr uint32_t kRightTonePeriod = 80;

// ---- The player (testcart_player.cpp) ---------------------------------------------------
// Two actors laid out as the game lays out its players (offsets in
// game_addresses::player_actor): the local player, with the player tag, and a
// second actor without it. Each has its control and view records; the look
// step's control record is shared (its byte 125 holds the game's own
// look-spring setting).
inline constexpr uint32_t kPlayerActor = 0x80390000u;
inline constexpr uint32_t kSecondActor = 0x80392000u;
inline constexpr uint32_t kPlayerControl = 0x80394000u;
inline constexpr uint32_t kPlayerView = 0x80394200u;
inline constexpr uint32_t kSecondControl = 0x80394600u;
inline constexpr uint32_t kSecondView = 0x80394800u;
inline constexpr uint32_t kLookControl = 0x80394C00u;
inline constexpr uint32_t kLookSpringSeen = kStateBase + 0x70;  // v0 of the last look-spring hook call
inline constexpr uint32_t kPlayerFrames = kStateBase + 0x74;    // player updates the game ran
inline constexpr uint32_t kControlStateButton = 0x0400u;        // D-pad down: control state 1 while held
// The frame's sub-lists, inside the graphics task's data range: the world
// (drawn through the player's view matrix into the top strip; the list ends
// by restoring the frame's projection and whole-frame scissor) and the
// first-person weapon (the player's word 936), drawn over the whole frame.
inline constexpr uint32_t kWorldList = kDisplayList + 2 * kDisplayListSlot;  // after both frame lists
inline constexpr uint32_t kWeaponList = kWorldList + 0x100;
inline constexpr uint32_t kDepthSquareList = kWeaponList + 0x40;
inline constexpr uint32_t kMenuList = kDepthSquareList + 0x80;  // the pause menu's rows (testcart_menu.h)
inline constexpr uint32_t kFrameListsEnd = kMenuList + 0x600;   // the task's data range ends here
inline constexpr uint32_t kWorldVertices = 0x80372400u;
inline constexpr uint32_t kWeaponVertices = 0x80372600u;
inline constexpr uint32_t kWorldMatrix = kGfxData + 0x100;  // the view matrix in the console's form
inline constexpr uint32_t kWorldStripRows = 10;             // frame rows of the top strip
// The player's view matrix projects 60 degrees high at 4:3 (0x00249E08).
inline constexpr float kPlayerFocalY = 1.7320508f;
inline constexpr float kPlayerFocalX = kPlayerFocalY * 0.75f;

// ---- The depth square -------------------------------------------------------------------
// A flat magenta square at a known depth, drawn through a perspective
// projection of its own whose view is the identity (camera space is the
// vertices' space: x right, y up, looking down -z). Its own sub-list loads
// that projection and then the frame's again. The camera-space corners are
// the numbers below, so a test can project them as any camera would. In the
// frame it lies above the moving triangle's sweep, between the blue triangle
// and the culled yellow one (frame x 168..199, rows 32..63).
inline constexpr uint32_t kDepthSquareVertices = 0x80372700u;  // four vertices
inline constexpr uint32_t kDepthSquareProjection = kGfxData + 0x140;  // console fixed point
inline constexpr int16_t kDepthSquareLeft = 60, kDepthSquareRight = 300;
inline constexpr int16_t kDepthSquareBottom = 440, kDepthSquareTop = 680;
inline constexpr int16_t kDepthSquareZ = -1600;  // 1600 units (16 m at 100 units a metre) ahead
inline constexpr uint32_t kDepthSquareColour = 0xFF00FFFFu;  // RGBA
// Its projection: 60 degrees high, 4:3 (the player's own focal lengths),
// near 1 and far 4000 units.
inline constexpr float kDepthSquareFocalY = 1.7320508f;
inline constexpr float kDepthSquareFocalX = kDepthSquareFocalY * 0.75f;
inline constexpr float kDepthSquareNear = 1.0f, kDepthSquareFar = 4000.0f;

// ---- The refused-task mode --------------------------------------------------------------
// A pak whose counter block (block 0) holds kRefusedTaskMarker in its second
// word makes the game start, after its first frame's own graphics task, a
// second one that the renderer refuses: its display list is said to run past
// the end of RDRAM. This is how a test makes a run end in a guest trap.
inline constexpr uint32_t kRefusedTaskMarker = 0x54524150u;  // "TRAP", big-endian in the pak
inline constexpr uint32_t kRefusedTaskMarkerOffset = 4;      // bytes into the counter block
inline constexpr uint32_t kRefusedGfxTask = 0x80370080u;     // its OSTask record
inline constexpr uint32_t kRefusedListSize = 0x00800000u;    // the whole of RDRAM, from kDisplayList on

// ---- The pause menus (testcart_menu.h) ----------------------------------------------------
// Guest memory of the two menus, the game's heap and its per-frame string
// pool; the routines themselves sit at the game's addresses
// (game_addresses::pc_menu).
inline constexpr uint32_t kMenuBase = 0x803A0000u;
inline constexpr uint32_t kMenuCounters = kMenuBase;           // words, see testcart_menu.h
inline constexpr uint32_t kMaxMenuRows = 16;                   // rows a menu can have on view
inline constexpr uint32_t kDrawLog = kMenuBase + 0x100;        // the 32-byte texts drawn last frame, top to bottom
inline constexpr uint32_t kDrawLogEntries = kMaxMenuRows;
inline constexpr uint32_t kRowBars = kMenuBase + 0x300;        // per drawn row, 16 bytes (testcart_menu.h)
inline constexpr uint32_t kHeapSlotStates = kMenuBase + 0x400; // u32 per slot: 1 live
inline constexpr uint32_t kHeapBase = kMenuBase + 0x1000;
inline constexpr uint32_t kHeapSlotSize = 0x500;
inline constexpr uint32_t kHeapSlots = 16;
inline constexpr uint32_t kStringPool = kMenuBase + 0x6000;
inline constexpr uint32_t kStringPoolSize = 0x400;
inline constexpr uint32_t kMenuNodesA = kMenuBase + 0x7000;    // variant A's container and rows
inline constexpr uint32_t kMenuNodesB = kMenuBase + 0x8000;    // variant B's
inline constexpr uint32_t kMenuTexts = kMenuBase + 0x9000;     // the rows' own texts, 32 bytes each
inline constexpr uint32_t kRegisteredRows = kMenuBase + 0xA000;  // rows made by the registration
inline constexpr uint32_t kMenuObjectA = kMenuBase + 0xB000;
inline constexpr uint32_t kMenuObjectB = kMenuBase + 0xB100;
inline constexpr uint32_t kMenuScreenRecordB = kMenuBase + 0xB200;  // P: variant B's menu object at +56
inline constexpr uint32_t kMenuListRecord = kMenuBase + 0xB300;     // the word at 0x80144E00 while a menu is up
inline constexpr uint32_t kMenuListEntries = kMenuBase + 0xB400;
inline constexpr uint32_t kScreenRecord = kMenuBase + 0xB600;       // S: the screen at S+100
inline constexpr uint32_t kMenuBarVertices = 0x80372800u;  // eight a drawn row: its bar, its text's quad
// A drawn row's text, drawn by the game into a texture of its own (16-bit
// RGBA, 256 x 8 texels: the whole of TMEM), one a row.
inline constexpr uint32_t kMenuRowTextures = kMenuBase + 0x10000;
inline constexpr uint32_t kMenuTextureWidth = 256;
inline constexpr uint32_t kMenuTextureHeight = 8;
inline constexpr uint32_t kMenuTextureBytes = kMenuTextureWidth * kMenuTextureHeight * 2;
// Where the rows show in the 320 x 240 frame (frame pixels, y down): a row's
// bar starts kMenuTop + its vertical offset down and kMenuLeft across, and is
// kMenuBarHeight high; its text starts kMenuTextInset right of the bar's
// left edge and one row below its top, one glyph (render/label_font.h) every
// kMenuGlyphPitch pixels, at most kMenuTextMax characters.
inline constexpr int32_t kMenuLeft = 10;
inline constexpr int32_t kMenuTop = 72;
inline constexpr int32_t kMenuBarHeight = 10;
inline constexpr int32_t kMenuTextInset = 2;
inline constexpr int32_t kMenuGlyphPitch = 6;
inline constexpr uint32_t kMenuTextMax = 40;
// The colours (16-bit RGBA, 5-5-5-1) of a row's bar and text; the focused row
// ("> " before its text) has colours of its own.
inline constexpr uint16_t kMenuBarPlain = 0x2199u;   // dark blue-grey
inline constexpr uint16_t kMenuInkPlain = 0xFFFFu;   // white
inline constexpr uint16_t kMenuBarMarked = 0xFC01u;  // orange
inline constexpr uint16_t kMenuInkMarked = 0x0001u;  // black
inline constexpr uint32_t kMenuButtonB = 0x4000u;
inline constexpr uint32_t kMenuButtonStart = 0x1000u;  // opens the variant A menu in play
inline constexpr uint32_t kMenuButtonDpadUp = 0x0800u;  // opens the variant B menu in play

// ---- The player's weapons (testcart_weapons.h) --------------------------------------------
// The weapon fields of the actor (game_addresses::vr_weapon: the weapon
// record at +744, the group bytes, the requested slot) and, here, what the
// game keeps beside them: the weapons held, the last shot, the muzzle flash
// (an effect object attached to the weapon record) and the weapon's matrix
// in the console's form, which the weapon sub-list loads.
inline constexpr uint32_t kWeaponsBase = 0x80396000u;
inline constexpr uint32_t kOwnedWeapons = kWeaponsBase + 0x00;    // u32: bit j, the player holds slot j
inline constexpr uint32_t kWeaponChanges = kWeaponsBase + 0x04;   // weapon changes the game made
inline constexpr uint32_t kFireButtons = kWeaponsBase + 0x08;     // the buttons of the last frame
inline constexpr uint32_t kRecoilFrames = kWeaponsBase + 0x0C;    // frames left in the firing pose
inline constexpr uint32_t kShots = kWeaponsBase + 0x10;           // projectiles spawned
inline constexpr uint32_t kMuzzleUses = kWeaponsBase + 0x14;      // spawn-side count hook calls
inline constexpr uint32_t kMuzzleClears = kWeaponsBase + 0x18;    // clear hook calls
inline constexpr uint32_t kFlashPointsHooked = kWeaponsBase + 0x1C;  // flash points the hook gave
inline constexpr uint32_t kLastShot = kWeaponsBase + 0x20;        // the last projectile spawned:
inline constexpr uint32_t kShotCaller = 0;                        //   u32 the fire routine (its s7)
inline constexpr uint32_t kShotHooked = 4;                        //   u32 the muzzle hook's result
inline constexpr uint32_t kShotOrigin = 8;                        //   f32 x 3
inline constexpr uint32_t kShotTarget = 20;                       //   f32 x 3
inline constexpr uint32_t kMuzzleFlash = kWeaponsBase + 0x100;    // the effect object (0x140 bytes)
inline constexpr uint32_t kFlashPoint = 8;                        //   f32 x 3: its world point
inline constexpr uint32_t kFlashLife = 24;                        //   u32: frames it still shows
inline constexpr uint32_t kFlashSource = kWeaponsBase + 0x300;    // its source record (o2)
inline constexpr uint32_t kWeaponModelMatrix = kWeaponsBase + 0x400;  // 64 bytes, fixed point
inline constexpr uint32_t kWeaponsEnd = kWeaponsBase + 0x440;
inline constexpr uint32_t kButtonZ = 0x2000u;        // fires the weapon
inline constexpr uint32_t kButtonB = kMenuButtonB;   // secondary fire, in play
inline constexpr uint16_t kStartWeaponSlot = 4;      // the player starts with weapon 4 in hand
inline constexpr uint32_t kStartOwnedWeapons = (1u << 1) | (1u << 4) | (1u << 6);
inline constexpr uint32_t kFlashFrames = 6;
inline constexpr uint32_t kRecoilFramesPerShot = 3;

// The regions above must not meet.
static_assert(kFrameListsEnd <= kVertices, "the frame's lists end before the vertices");
static_assert(kWeaponVertices + 0x100 <= kDepthSquareVertices && kDepthSquareVertices + 4 * 16 <= kMenuBarVertices &&
                  kMenuBarVertices + kMaxMenuRows * 8 * 16 <= kTexture,
              "the player's, the depth square's and the menu's vertices keep apart");
static_assert(kWorldMatrix + 64 <= kDepthSquareProjection && kDepthSquareProjection + 64 <= kAudioBuffer,
              "the depth square's projection follows the world's matrix");
static_assert(kLookControl + 0x200 <= kMenuBase, "the player's records end before the menus'");
static_assert(kDrawLog + 32 * kDrawLogEntries <= kRowBars && kRowBars + 16 * kMaxMenuRows <= kHeapSlotStates &&
                  kScreenRecord + 0x100 <= kMenuRowTextures &&
                  kMenuRowTextures + kMaxMenuRows * kMenuTextureBytes <= game_addresses::kHostCallStack - 0x10000,
              "the menus' records keep apart");
static_assert(kMenuTextureBytes <= 4096 && kMenuTextInset + kMenuGlyphPitch * int32_t(kMenuTextMax) <= int32_t(kMenuTextureWidth),
              "a row's texture fills at most TMEM and holds its longest text");
static_assert(kLookControl + 0x200 <= kWeaponsBase && kWeaponsEnd <= kMenuBase,
              "the weapons' records lie between the player's and the menus'");
static_assert(kMuzzleFlash + 0x140 <= kFlashSource && kFlashSource + 0x10 <= kWeaponModelMatrix &&
                  kLastShot + 32 <= kMuzzleFlash,
              "the weapons' records keep apart");

}  // namespace testcart
