/* The offline test mod "colour.mod". Function 0 "colour_replacement" replaces
 * a game function: it raises the mod's event 0 ("colour_changed"), then
 * returns in v0 the mod's option "colour" (read through its import 0,
 * recomp_get_config_u32) plus what its import 1 ("helper_offset", a native
 * library's export) adds. Function 1 has no name ("mod_func_1"): v0 = 0x11.
 * Function 2 "colour_export" (exported): v0 = 0xC0105. Section 0 holds the
 * option id "colour".
 * Variants: NO_API_VERSION, API_VERSION=<n>, NO_SECTION_ADDRESSES,
 * SHORT_IMPORTS (one entry for two imports). */
#include "kelvane_mod.h"

#ifndef NO_API_VERSION
#ifndef API_VERSION
#define API_VERSION KV_MOD_API_VERSION
#endif
int32_t recomp_api_version = API_VERSION;
#endif

#ifdef SHORT_IMPORTS
KvGuestFunction* imported_funcs[1];
#else
KvGuestFunction* imported_funcs[2];
#endif
KvGuestFunction* reference_symbol_funcs[1];
uint32_t base_event_index;
void (*recomp_trigger_event)(uint8_t*, KvGuestContext*, uint32_t);
KvGuestFunction* (*get_function)(uint32_t);
void (*cop0_status_write)(KvGuestContext*, uint32_t);
int64_t (*cop0_status_read)(KvGuestContext*);
void (*switch_error)(const char*, uint32_t, uint32_t);
void (*do_break)(uint32_t);
uint32_t* reference_section_addresses;
#ifndef NO_SECTION_ADDRESSES
uint32_t section_addresses[1];
#endif

void colour_replacement(uint8_t* rdram, KvGuestContext* ctx) {
    recomp_trigger_event(rdram, ctx, base_event_index + 0);
#ifndef NO_SECTION_ADDRESSES
    ctx->gpr[4] = (uint64_t)(int64_t)(int32_t)section_addresses[0];
#endif
    imported_funcs[0](rdram, ctx);
    const uint64_t colour = ctx->gpr[2];
#ifndef SHORT_IMPORTS
    imported_funcs[1](rdram, ctx);
#endif
    ctx->gpr[2] = (uint64_t)(int64_t)(int32_t)(uint32_t)(colour + ctx->gpr[2]);
}

void mod_func_1(uint8_t* rdram, KvGuestContext* ctx) {
    (void)rdram;
    ctx->gpr[2] = 0x11;
}

void colour_export(uint8_t* rdram, KvGuestContext* ctx) {
    (void)rdram;
    ctx->gpr[2] = 0xC0105;
}
