#include "shared_page.h"

#include <cstdint>
#include <string>

namespace kvtest {

// The case's name may hold any character a name cannot: it goes in as a hash,
// the same in every process of this program.
std::string next_shared_page_name() {
    static std::string counted_case;
    static unsigned made = 0;
    const std::string name = current_case_name();
    if (name != counted_case) {
        counted_case = name;
        made = 0;
    }
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return "/kv-test-page-" + std::to_string(case_origin_process_id()) + "-" + std::to_string(hash) + "-" +
           std::to_string(made++);
}

}  // namespace kvtest
