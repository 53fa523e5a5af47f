/* The C view of what a native (offline) mod library shares with the program.
 *
 * A mod compiled ahead of time is a shared library, built with -fPIC and
 * linked with -Wl,-Bsymbolic (so its variables below bind to its own
 * definitions), named as the package <package>.offline.nrm beside it with
 * the system's shared-library suffix in place of .nrm (the README names it).
 * Each mod function has the generated-code signature and is exported under
 * its symbol-file name, or "mod_func_<index>" when the
 * symbol file gives none. KV_MOD_LINKS defines the loader's variables with the
 * array lengths the symbol data needs. x86-64 only; the README says for
 * which systems the loader is built. */
#ifndef KELVANE_MOD_H
#define KELVANE_MOD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef union {
    double d;
    uint64_t u64;
    float fl;
    uint32_t u32[2];
} KvFprSlot;

typedef struct KvGuestContext {
    uint64_t gpr[32];
    KvFprSlot fpr[32];
    uint64_t hi;
    uint64_t lo;
    uint32_t* odd_fpr;
    uint32_t status;
    uint8_t float_mode;
} KvGuestContext;

typedef void KvGuestFunction(uint8_t* rdram, KvGuestContext* ctx);

#define KV_MOD_API_VERSION 1

/* Host address of KSEG0 guest address a (RDRAM and mod memory). */
#define KV_GUEST_PTR(rdram, a) ((rdram) + (int64_t)(int32_t)(uint32_t)(a) + 0x80000000ll)
/* Guest byte at a (the byte rule: host offset a ^ 3). */
#define KV_GUEST_U8(rdram, a) (*(uint8_t*)KV_GUEST_PTR(rdram, ((uint32_t)(a)) ^ 3u))
#define KV_GUEST_U32(rdram, a) (*(uint32_t*)KV_GUEST_PTR(rdram, a))

/* The variables the loader writes: one entry of imported_funcs per import, of
 * reference_symbol_funcs per base-game call, of section_addresses per section. */
#define KV_MOD_LINKS(imports, references, sections)                     \
    KvGuestFunction* imported_funcs[imports];                          \
    KvGuestFunction* reference_symbol_funcs[references];               \
    uint32_t base_event_index;                                         \
    void (*recomp_trigger_event)(uint8_t*, KvGuestContext*, uint32_t); \
    KvGuestFunction* (*get_function)(uint32_t);                        \
    void (*cop0_status_write)(KvGuestContext*, uint32_t);              \
    int64_t (*cop0_status_read)(KvGuestContext*);                      \
    void (*switch_error)(const char*, uint32_t, uint32_t);             \
    void (*do_break)(uint32_t);                                        \
    uint32_t* reference_section_addresses;                             \
    uint32_t section_addresses[sections]

#ifdef __cplusplus
}
#endif

#endif
