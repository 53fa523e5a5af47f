#pragma once
// Where Kelvane (US v1.0) keeps things: the guest addresses of the game's own
// variables, records and routines that the port reads, writes, calls or
// replaces. The generated code and the test cartridge place their code and
// data at these same addresses.
//
// What belongs here: every address that is the game's choice, data (KSEG0,
// 0x80xxxxxx) and code (the game's mapped addresses, 0x00xxxxxx), and the
// addresses of the port's own guest-memory scratch areas. The layout of the
// console's records and its boot words belong in console_records.h. The hook
// and menu addresses of the PC features join this file.
#include <cstdint>

namespace game_addresses {

// ---- The game's state, read to tell that it is in play ---------------------------------
inline constexpr uint32_t kInLevelByte = 0x80140225u;   // u8: 1 while a level runs
inline constexpr uint32_t kPauseWord = 0x801407D4u;     // u32: non-zero while paused or in a menu
inline constexpr uint32_t kMenuListWord = 0x80144E00u;  // u32: non-zero while a menu list is active

// ---- The game's thread dispatch -------------------------------------------------------
inline constexpr uint32_t kReadyListHead = 0x800D3F18u;      // u32: head of the ready-thread list
inline constexpr uint32_t kReadyListSentinel = 0x800D3F10u;  // the list's own end marker
inline constexpr uint32_t kCurrentThreadWord = 0x800D3F20u;  // u32: the thread that runs
inline constexpr uint32_t kDispatchTrapValue = 0x002BC4A0u;  // what a failed dispatch reports
inline constexpr uint32_t kIdleThreadEntry = 0x002933F8u;    // the idle thread's entry
inline constexpr uint32_t kGameThreadEntry = 0x00293420u;    // the game thread's entry
inline constexpr uint32_t kMainFunction = 0x002A70F0u;       // the game's main function

// ---- The VI manager -------------------------------------------------------------------
inline constexpr uint32_t kViManagerFlag = 0x800D30D0u;          // u32: 1 once created
inline constexpr uint32_t kViManagerThreadWord = 0x800D30D4u;    // u32: its thread record
inline constexpr uint32_t kViManagerQueueWord = 0x800D30D8u;     // u32 twice: its message queue
inline constexpr uint32_t kViManagerClearedWords = 0x800D30E0u;  // three u32 set to 0
inline constexpr uint32_t kViManagerClearedWordCount = 3;
inline constexpr uint32_t kViManagerThread = 0x80146850u;  // its thread record
inline constexpr uint32_t kViManagerQueue = 0x80147A80u;   // its message queue
inline constexpr uint32_t kViManagerRing = 0x80147AA0u;    // the queue's ring
inline constexpr uint32_t kViManagerRingCapacity = 5;
inline constexpr uint32_t kViManagerRetraceMesg = 0x80147AC0u;  // message header, type 13
inline constexpr uint32_t kViManagerCounterMesg = 0x80147AE0u;  // message header, type 14
inline constexpr uint32_t kViManagerStackTop = 0x80148000u;
inline constexpr uint32_t kViManagerEntry = 0x002BA3F0u;  // the thread's saved pc
inline constexpr uint32_t kViManagerSetup = 0x002BB928u;  // the routine its creation calls

// ---- Tasks and the audio interface ----------------------------------------------------
inline constexpr uint32_t kSpTaskTrapValue = 0x002B9EACu;  // what a refused RSP task reports
inline constexpr uint32_t kAudioMicrocode = 0x000D9EB0u;   // the audio task's microcode text
inline constexpr uint32_t kAudioMicrocodeData = 0x000DB4E0u;
inline constexpr uint32_t kViClockWord = 0x800D3F00u;    // u32: the clock the AI rate divides
inline constexpr uint32_t kAiDacBiasFloat = 0x800C7848u;  // f32 added to clock / rate
inline constexpr uint32_t kAiDacWrapFloat = 0x800C784Cu;  // f32 subtracted at or above it
inline constexpr uint32_t kAudioProducerFunction = 0x002B3974u;  // makes a frame's sound (hooked)
inline constexpr uint32_t kAudioProducerCaller = 0x00256E48u;    // the audio frame routine that calls it

// ---- Replaced game routines -----------------------------------------------------------
inline constexpr uint32_t kRecordTableWord = 0x8014B9B4u;   // u32: the table of 12-byte records
inline constexpr uint32_t kFlagSourceWord = 0x800D28F0u;    // u32: the two words copied to a record
inline constexpr uint32_t kCountInterruptHandler = 0x002BB7E0u;  // the count-interrupt handler

// ---- The port's scratch in guest memory -----------------------------------------------
// The stack of the guest calls the runtime makes from its own threads (the
// count handler, the TLB miss mapping), below the top of the 4 MiB window.
inline constexpr uint32_t kHostCallStack = 0x803FF000u;

// ==== Player hooks: look, aim, player update and the player view ====================
// The game's routines where the generated code calls the player hooks.
inline constexpr uint32_t kNotePlayerActorCaller = 0x00218B84u;  // on entry: note hook (a1 the actor)
inline constexpr uint32_t kPlayerUpdateCaller = 0x00226A10u;     // update begin and end hooks (s0 the actor)
inline constexpr uint32_t kPlayerLookStep = 0x002231B0u;         // pitch, yaw, look-spring hooks (s0, s1, s2)
inline constexpr uint32_t kLookSpringCaller = 0x00263150u;       // look-spring hook (a1 the actor)
inline constexpr uint32_t kPublishPlayerViewCaller = 0x0021CBACu; // publish hook (s1), after the view build
inline constexpr uint32_t kBuildPlayerView = 0x00249E08u;        // builds the view matrix of the view record
// The game's globals the hooks read.
inline constexpr uint32_t kFrameTicksFloat = 0x800CD648u;    // f32: the frame's length in ticks
inline constexpr uint32_t kViewportWord = 0x800CD63Cu;       // u32: the viewport being drawn (0, 1)
inline constexpr uint32_t kControlGateWord = 0x80140804u;    // u32: 0 lets control state 0 steer outright
inline constexpr uint32_t kPlayerTag = 0x80109328u;          // the player actor's tag word
// The player actor (offsets from its address).
namespace player_actor {
inline constexpr uint32_t kPosition = 8;          // f32 x 3
inline constexpr uint32_t kYaw = 108;             // f32 radians, [0, 2 pi)
inline constexpr uint32_t kWeaponList = 936;      // u32: the first-person weapon's display list
inline constexpr uint32_t kMustBeZero = 1492;     // u32: 0 for the actor to count
inline constexpr uint32_t kControlRecord = 1496;  // u32: its control record
inline constexpr uint32_t kViewRecord = 1500;     // u32: its view record
inline constexpr uint32_t kHealth = 1508;         // i32: above 0 while alive
inline constexpr uint32_t kWeaponSlot = 1582;     // u16: the current weapon slot
inline constexpr uint32_t kTag = 1688;            // u32: kPlayerTag for the local player
inline constexpr uint32_t kPitch = 1828;          // f32 radians
inline constexpr uint32_t kControlState = 3276;   // u32: 0 under player control, 1..3 not
inline constexpr uint32_t kViewBlockWord = 4532;  // u32: non-zero makes the view invalid
inline constexpr uint32_t kViewBlockFloat = 4568; // f32: above 0 makes the view invalid
// The last offset the actor test lets lie inside RDRAM (0x7FE918 + this reaches its end).
inline constexpr uint32_t kTestedSpan = 0x7FE918u;
}  // namespace player_actor
// The player's view record (at the actor's word 1500).
namespace player_view_record {
inline constexpr uint32_t kBlockWord = 36;    // u32: must be 0
inline constexpr uint32_t kMatrix = 480;      // f32 x 16: the view matrix
}  // namespace player_view_record
// The look control record (the look step's s1).
namespace look_control {
inline constexpr uint32_t kTurnInput = 0;     // f32: non-zero while the game's own turn input is on
inline constexpr uint32_t kPitchMin = 16;     // f32
inline constexpr uint32_t kPitchMax = 20;     // f32
}  // namespace look_control
// The actor's control record (at the actor's word 1496).
namespace player_control_record {
inline constexpr uint32_t kSteerByte = 146;   // u8: 0xFF while the gate word holds the player back
}  // namespace player_control_record
// The byte the game reads its look-spring setting from (offset in that record).
inline constexpr uint32_t kLookSpringByteOffset = 125;
// ==== end of the player hooks ========================================================
// ==== In-game weapon model (begin) ===================================================
// The furthest offsets from 0x80000000 at which the records the weapon model
// reads may start, so that every field it reads lies inside 8 MiB of RDRAM.
namespace weapon_model {
inline constexpr uint32_t kControlRecordSpan = 0x7FFF6Cu;  // the actor's control record
inline constexpr uint32_t kViewRecordSpan = 0x7FFECCu;     // the actor's view record, first test
inline constexpr uint32_t kViewMatrixSpan = 0x7FFDE0u;     // the view record with its whole matrix
inline constexpr uint32_t kDisplayListSpan = 0x7FFFF8u;    // the weapon's display list
}  // namespace weapon_model
// ==== In-game weapon model (end) =====================================================
// ==== In-game PC OPTIONS menu (begin) ==================================================
// The game's menu routines the PC OPTIONS natives call, the routines that call
// those natives, the words they read, and the game's menu node record.
namespace pc_menu {
// Game routines called by the natives.
inline constexpr uint32_t kFindWidget = 0x0040ECB0u;      // a0 menu, a1 id -> v0 row (0: none)
inline constexpr uint32_t kAllocate = 0x00252FECu;        // a0 size -> v0 block (0: no room)
inline constexpr uint32_t kRegisterItem = 0x0041B190u;    // a0 id: registers the appended item
inline constexpr uint32_t kFree = 0x00254778u;            // a0 block
inline constexpr uint32_t kSwitchScreen = 0x0025E274u;    // a0 screen number
inline constexpr uint32_t kDefaultScreenValue = 0x002744C4u;  // v0: used when no screen was kept
inline constexpr uint32_t kAllocateString = 0x002A1524u;  // a0 size -> v0 string (per-frame pool)
// Routines whose generated code calls the natives.
inline constexpr uint32_t kInsertCallerA = 0x00422728u;        // builds the variant A menu
inline constexpr uint32_t kInsertCallerB = 0x00422510u;        // builds the variant B menu
inline constexpr uint32_t kSelectCallerA = 0x00423A00u;        // row chosen (variant A)
inline constexpr uint32_t kSelectCallerB = 0x00423488u;        // row chosen (variant B)
inline constexpr uint32_t kBackCallerEntry = 0x00423548u;      // back input, on entry
inline constexpr uint32_t kBackCallerAfter = 0x00423B68u;      // back, after its call of 0x0029967C
inline constexpr uint32_t kCloseCallerA = 0x004239C0u;         // closes the variant A menu
inline constexpr uint32_t kCloseCallerB = 0x004233DCu;         // closes the variant B menu
inline constexpr uint32_t kRestoreScreenCaller = 0x0025E324u;  // after its call of 0x00258E78
inline constexpr uint32_t kMarkCursorCaller = 0x0040D350u;     // draws a row's text
inline constexpr uint32_t kSelectedRowFunction = 0x00299948u;  // v0: the chosen row's id
inline constexpr uint32_t kBackFunction = 0x0029967Cu;
inline constexpr uint32_t kScreenRefreshFunction = 0x00258E78u;
inline constexpr uint32_t kRowTextFunction = 0x00411DF8u;      // v0: the text to draw
// Words the natives read.
inline constexpr uint32_t kScreenStateWord = 0x800DF178u;   // u32: S, the screen record (screen at S+100)
inline constexpr uint32_t kScreenWordOffset = 100;
inline constexpr uint32_t kLevelScreenWord = 0x80107E0Cu;   // u32: 52 while the level's pause screen shows
inline constexpr uint32_t kScreenBusyWord = 0x801407D0u;    // u32: 0 when the screen may be switched
inline constexpr uint32_t kVariantBScreenWord = kRecordTableWord;  // u32: P, menu object at P+56
inline constexpr uint32_t kVariantBMenuOffset = 56;
inline constexpr uint32_t kPauseScreen = 52;
inline constexpr uint32_t kFirstLevelScreen = 56;  // 56..59: chosen from 0x002744C4 when none was kept
// The game's menu node (offsets from the node's address).
inline constexpr uint32_t kNodeParent = 0;        // u32
inline constexpr uint32_t kNodeNext = 4;          // u32 next sibling
inline constexpr uint32_t kNodeFirstChild = 8;    // u32
inline constexpr uint32_t kNodeId = 12;           // u16 (0xFFFF: none)
inline constexpr uint32_t kNodeKind = 14;         // u16
inline constexpr uint32_t kNodeFlags = 18;        // u16
inline constexpr uint32_t kNodeTextX = 20;        // u16 text node: horizontal offset
inline constexpr uint32_t kNodeRowY = 22;         // u16 row: vertical offset in its container
inline constexpr uint32_t kNodeTextWidth = 24;    // u16 text node: width
inline constexpr uint32_t kNodeHeight = 26;       // u16 container: height
inline constexpr uint32_t kNodeUp = 44;           // u32 row above
inline constexpr uint32_t kNodeDown = 48;         // u32 row below
inline constexpr uint32_t kNodeWord52 = 52;       // u32 cleared by the clone
inline constexpr uint32_t kNodeText = 56;         // u32 text node: its NUL-terminated text
inline constexpr uint16_t kRowKind = 2913;
inline constexpr uint16_t kTextKind = 4;
inline constexpr uint16_t kListedKind = 9;        // marked only when its list entry says so
inline constexpr uint16_t kNoMarkFlag = 0x100;
inline constexpr uint16_t kNoId = 0xFFFF;
// The active menu list at kMenuListWord: +4 focused index, +12 its 28-byte entries
// (+4 a word that admits kind 9, +8 the row).
inline constexpr uint32_t kListIndexOffset = 4;
inline constexpr uint32_t kListEntriesOffset = 12;
inline constexpr uint32_t kListEntrySize = 28;
inline constexpr uint32_t kListEntryAdmitOffset = 4;
inline constexpr uint32_t kListEntryRowOffset = 8;
}  // namespace pc_menu
// ==== In-game PC OPTIONS menu (end) ====================================================

// ==== VR weapon hooks (begin) ==========================================================
// The game's routines where the generated code calls the VR weapon hooks, the
// game routines those hooks call, and the records they read.
namespace vr_weapon {
// Callers of the hooks.
inline constexpr uint32_t kEffectPointCaller = 0x0027DA24u;  // position hook (s1 effect, out sp+0x50)
inline constexpr uint32_t kEffectPointFunction = 0x00272888u;  // the game's own point, skipped on 1
inline constexpr uint32_t kFireCallerA = 0x0021A9A4u;        // muzzle and clear hooks around the spawn
inline constexpr uint32_t kFireCallerB = 0x0021ADC8u;
inline constexpr uint32_t kFireCallerC = 0x0021AE28u;
inline constexpr uint32_t kSpawnProjectile = 0x00280014u;    // first of the eight count-hook callers
inline constexpr uint32_t kLastCountCaller = 0x00281344u;    // the last of them
inline constexpr uint32_t kWeaponDrawCallerA = 0x0022F5C0u;  // matrix hook (s2 the weapon record)
inline constexpr uint32_t kWeaponDrawCallerB = 0x0022F6ECu;
inline constexpr uint32_t kBuildWeaponMatrix = 0x00273438u;  // the game's weapon matrix, before the hook
inline constexpr uint32_t kWeaponChangeCaller = 0x00217F4Cu; // switch hook (a1), cycle hook (s0)
// Game routines the cycle hook calls.
inline constexpr uint32_t kNextWeaponFunction = 0x0022FAD8u;  // a0 actor -> v0 next slot (-1: none)
inline constexpr uint32_t kHoldsWeaponFunction = 0x0022EAE0u; // a0 actor, a1 slot -> v0 non-zero: held
// Stack words of the fire routines' muzzle hook, from sp.
inline constexpr uint32_t kMuzzleStackP = 0x24;
inline constexpr uint32_t kMuzzleStackQ = 0x18;
inline constexpr uint32_t kMuzzleStackOrigin = 0x34;  // f32 x 3
inline constexpr uint32_t kMuzzleStackTarget = 0x50;  // f32 x 3
inline constexpr uint32_t kEffectPointStackOut = 0x50;  // f32 x 3: the position hook's out
// The player actor's weapon fields (offsets from the actor).
inline constexpr uint32_t kWeaponRecord = 744;      // the weapon record lies inside the actor
inline constexpr uint32_t kGroupBytes = 1539;       // u8 at 1539 + 2 j: weapon group 1..7 of slot j
inline constexpr uint32_t kRequestedSlot = 1904;    // u16: the weapon the game changes to
inline constexpr uint32_t kSlotCount = 22;          // weapon slots 0..21
inline constexpr uint32_t kGroupCount = 7;
inline constexpr uint32_t kFirstWeapon = 1, kLastWeapon = 14;  // the weapons with model files
// The weapon record: the first-person weapon's matrix.
inline constexpr uint32_t kWeaponMatrix = 116;      // f32 x 16
// The view record: the game's camera rotation the weapon matrix is built with.
inline constexpr uint32_t kViewRotation = 352;      // f32 x 16 (G)
// The effect object of an effect attached to the player's weapon.
namespace effect {
inline constexpr uint32_t kKindByte = 0;            // u8: 2
inline constexpr uint8_t kAttachedKind = 2;
inline constexpr uint32_t kFlags = 92;              // u32: bit kAttachedFlag
inline constexpr uint32_t kAttachedFlag = 0x400000u;
inline constexpr uint32_t kSource = 280;            // u32: o2, whose word 0 is kSourceWord
inline constexpr uint32_t kSourceWord = 0xC000u;
inline constexpr uint32_t kHolder = 292;            // u32: the actor or its weapon record
inline constexpr uint32_t kOwner = 300;             // u32: o3, the actor or its weapon record
inline constexpr uint32_t kOwnerKindByte = 0;       // u8 of o3: 1
inline constexpr uint32_t kOwnerFlags = 256;        // u32 of o3: a bit of kOwnerFlagMask
inline constexpr uint32_t kOwnerFlagMask = 0x300000u;
inline constexpr uint32_t kOwnerActor = 472;        // u32 of o3: the actor c
// How far each record may lie into RDRAM for the reads the hook makes.
inline constexpr uint32_t kEffectSpan = 0x7FFE08u;
inline constexpr uint32_t kOutSpan = 0x7FFFF4u;
inline constexpr uint32_t kSourceSpan = 0x7FFFC4u;
inline constexpr uint32_t kOwnerSpan = 0x7FFE24u;
}  // namespace effect
// A view record whose matrices (up to +544) lie in RDRAM.
inline constexpr uint32_t kViewRecordSpan = 0x7FFDE0u;
// The lowest weapon record address whose actor (record - 744) is in KSEG0.
inline constexpr uint32_t kLowestWeaponRecord = 0x800002E8u;
}  // namespace vr_weapon
// ==== VR weapon hooks (end) ============================================================

}  // namespace game_addresses
