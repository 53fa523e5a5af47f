#pragma once
// The mod system's JSON files: one value read from a stream (what follows the
// first complete value is not examined), and the written form: 4-space
// indentation, members in ascending byte order of their names, no final newline.
#include <istream>
#include <nlohmann/json.hpp>
#include <string>

namespace recomp::mods {

// False when the stream is not good or holds no JSON value (every parse error,
// a number beyond the double range included, is caught here).
bool read_json_stream(std::istream& stream, nlohmann::json& out);

// The same over bytes already read.
bool read_json_text(const std::string& text, nlohmann::json& out);

// The document as the files hold it.
std::string json_file_text(const nlohmann::json& document);

}  // namespace recomp::mods
