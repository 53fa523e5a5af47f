/* The step machine of dispatch.h. Built twice: for the console as part of
   the mod live_dispatch, and for the host into the tests that compare the
   two. The switch is dense enough for the compiler to jump through a table,
   and the run loop jumps to its handlers through a table of label
   addresses; both tables hold code addresses that the loader relocates. */
#include "dispatch.h"

int dispatch_apply(int acc, const struct dispatch_step* step) {
    const unsigned u = (unsigned)acc;
    const unsigned v = (unsigned)step->value;
    switch (step->op) {
    case 0: return (int)(u + v);
    case 1: return (int)(u - v);
    case 2: return (int)(u * v);
    case 3: return (int)(u ^ v);
    case 4: return (int)(u << (v & 31));
    case 5: return (int)(u >> (v & 31));
    case 6: return (int)(u | v);
    case 7: return (int)(u & ~v);
    case 8: return (int)((u << (v & 31)) | (u >> ((32 - (v & 31)) & 31)));
    case 9: return v != 0 ? (int)(u % v) : acc;
    default: return (int)(0u - u);
    }
}

int dispatch_run(const struct dispatch_step* steps, int count) {
    static void* const handlers[4] = {&&add, &&scale, &&mix, &&step};
    const struct dispatch_step* at = steps;
    const struct dispatch_step* const end = steps + (count > 0 ? count : 0);
    unsigned acc = 1;
next:
    if (at == end) return (int)acc;
    goto *handlers[(unsigned)at->op & 3u];
add:
    acc += (unsigned)at->value;
    ++at;
    goto next;
scale:
    acc = acc * 3u + (unsigned)at->value;
    ++at;
    goto next;
mix:
    acc ^= acc >> 7;
    acc += (unsigned)at->value << 3;
    ++at;
    goto next;
step: {
    const struct dispatch_step inner = {at->op >> 2, at->value};
    acc = (unsigned)dispatch_apply((int)acc, &inner);
}
    ++at;
    goto next;
}
