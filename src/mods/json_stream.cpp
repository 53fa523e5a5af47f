#include "mods/json_stream.h"

#include <sstream>

namespace recomp::mods {

bool read_json_stream(std::istream& stream, nlohmann::json& out) {
    if (!stream.good()) return false;
    try {
        nlohmann::json value;
        stream >> value;
        out = std::move(value);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

bool read_json_text(const std::string& text, nlohmann::json& out) {
    std::istringstream stream(text);
    return read_json_stream(stream, out);
}

std::string json_file_text(const nlohmann::json& document) {
    // Invalid UTF-8 in a text (an id taken from a file) is replaced rather than thrown.
    return document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace recomp::mods
