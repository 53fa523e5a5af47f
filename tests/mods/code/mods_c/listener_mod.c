/* The offline test mod "listener.mod": function 0 "on_colour_changed" is a
 * callback on "colour.mod"'s event "colour_changed"; it calls its import 0
 * (colour.mod's export "colour_export") and counts the calls in the word at
 * the start of its section 0, storing the export's result in the next word.
 * Function 1 "call_missing" calls its import 1, which comes from an optional
 * dependency that is absent in the tests. */
#include "kelvane_mod.h"

int32_t recomp_api_version = KV_MOD_API_VERSION;
KV_MOD_LINKS(2, 1, 1);

void on_colour_changed(uint8_t* rdram, KvGuestContext* ctx) {
    imported_funcs[0](rdram, ctx);
    KV_GUEST_U32(rdram, section_addresses[0]) += 1;
    KV_GUEST_U32(rdram, section_addresses[0] + 4) = (uint32_t)ctx->gpr[2];
}

void call_missing(uint8_t* rdram, KvGuestContext* ctx) { imported_funcs[1](rdram, ctx); }
