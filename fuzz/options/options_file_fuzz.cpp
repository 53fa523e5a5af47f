// Any text given to the options reader yields a sanitized record, and the text
// the writer makes of it is a JSON object that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "options/options_file.h"
#include "options/port_options.h"

using namespace qova::kelvane::recomp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PortOptions read = parse_port_options_text(text);
    if (!port_options_equal(sanitize_port_options(read), read)) std::abort();
    (void)is_json_object_text(text);
    const std::string written = format_port_options_text(read);
    if (!is_json_object_text(written)) std::abort();
    if (format_port_options_text(parse_port_options_text(written)) != written) std::abort();
    return 0;
}
