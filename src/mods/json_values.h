#pragma once
// Conversions of JSON values that are already present (the manifest's key
// readers and the option schema share them).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace recomp::mods {

bool json_string_value(const nlohmann::json& value, std::string& out);
bool json_bool_value(const nlohmann::json& value, bool& out);
// True when an array of strings only; on false `out` holds nothing usable.
bool json_string_list_value(const nlohmann::json& value, std::vector<std::string>& out);

// A double as a signed 32-bit integer: truncated toward zero, saturated at the
// ends of the range, 0 for not-a-number.
int32_t saturate_to_i32(double value);

}  // namespace recomp::mods
