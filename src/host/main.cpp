// The program entry. The start-up sequence (instance lock, command line, setup
// window, runtime start) is not built yet; until it is, the program checks that
// the guest address space can be set up, says what it cannot do yet, and ends.
#include <cstdio>
#include <string>

#include "runtime/memory/guest_memory.h"

int main() {
    std::string error;
    uint8_t* rdram = recomp::reserve_guest_memory(error);
    if (!rdram) {
        std::fprintf(stderr, "Kelvane Recompiled: %s\n", error.c_str());
        return 1;
    }
    std::printf("Kelvane Recompiled: guest address space reserved (4 GiB, 512 MiB read-write).\n");
    std::printf("The game program (setup window, runtime start, renderer) is not built yet; nothing to run.\n");
    return 0;
}
