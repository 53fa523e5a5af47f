// Random symbol files (with a code file cut from the same input) through the
// blob loader into a real 512 MiB guest window with nothing mapped after it,
// so a write past the window faults. The base game has one section at ROM
// 0x1000. Input: u16 symbol file length (little-endian), symbol file, code file.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/code/code_blob.h"
#include "runtime/contract/guest_contract.h"

namespace {

uint8_t* guest_window() {
    static uint8_t* window = [] {
        // The window, then a no-access guard of the same size.
        void* p = mmap(nullptr, 2 * kGuestWindowSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED || mprotect(p, kGuestWindowSize, PROT_READ | PROT_WRITE) != 0) std::abort();
        return static_cast<uint8_t*>(p);
    }();
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace recomp::mods;
    if (size < 2) return 0;
    const std::size_t syms_size = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    ModCodeFiles files;
    files.symbols.emplace(data + 2, data + 2 + syms_size);
    files.binary.emplace(data + 2 + syms_size, data + size);
    ModCodeState state;
    ModCodeEntry mod;
    mod.dependency_index.emplace("other.mod", false);
    const SectionRomMap base{{0x1000, 0}};
    uint32_t used = 0;
    // Near the end of the window too, so section ends and relocations meet its edge.
    const uint32_t load = (data[0] & 1) ? 0x81000000u : 0x9FFFF000u;
    load_mod_code_blob(state, guest_window(), base, mod, files, load, (data[1] & 1) != 0, used);
    return 0;
}
