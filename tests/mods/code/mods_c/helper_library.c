/* A native library a mod manifest lists: "helper_offset" sets v0 = 0x10000.
 * HELPER_VERSION sets its API version (none when 0). */
#include "kelvane_mod.h"

#ifndef HELPER_VERSION
#define HELPER_VERSION KV_MOD_API_VERSION
#endif
#if HELPER_VERSION
int32_t recomp_api_version = HELPER_VERSION;
#endif

void helper_offset(uint8_t* rdram, KvGuestContext* ctx) {
    (void)rdram;
    ctx->gpr[2] = 0x10000;
}
