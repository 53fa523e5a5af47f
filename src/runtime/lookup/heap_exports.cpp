/*
 * Pairs the guest heap's two natives with their names in the base export registry.
 */
#include "runtime/lookup/heap_exports.h"

#include "runtime/heap/guest_heap.h"
#include "runtime/lookup/base_exports.h"

namespace recomp {

void register_heap_exports() {
    add_base_export("recomp_alloc", recomp_alloc);
    add_base_export("recomp_free", recomp_free);
}

}  // namespace recomp
