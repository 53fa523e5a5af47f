#pragma once
// The diagnostics report: one JSON object in five lines, rewritten every five
// seconds by the pump and once at the stop (write_audio_report). A tool may
// read it at any moment: it is written beside the report and renamed over it,
// so a reader sees the previous report or the new one, never a part.
#include <string>
#include <string_view>

namespace qova::kelvane::audio {

// A JSON string of `text` for the report's nested keys: bytes 0x00..0x1F are
// dropped, '"' and '\' get a backslash, bytes from 0x80 on pass unchanged.
std::string quote_report_json(std::string_view text);

// A JSON string of a free text (the top-level strings, where an SDL error can
// hold a newline or a tab): as above, but bytes 0x00..0x1F are kept as \u00XX.
std::string quote_report_text(std::string_view text);

// A floating value in general notation with 9 significant digits, the same
// in every process locale.
std::string format_report_number(double value);

// The report's text as write_audio_report writes it now (diagnostics on).
std::string build_audio_report();

}  // namespace qova::kelvane::audio
