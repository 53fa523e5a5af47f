#pragma once
// Registers the guest heap's natives with the base export registry, so that
// mods can import them by name. Called once by the runtime start.
namespace recomp {

// "recomp_alloc" and "recomp_free".
void register_heap_exports();

}  // namespace recomp
