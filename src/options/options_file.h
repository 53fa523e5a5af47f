#pragma once
// The options file: where it lives, how its text is read and written.
//
// The reader does not parse JSON: each field is looked up by its quoted key
// anywhere in the text, independently of all others, and the first place where
// the key, a colon and a value of the right kind follow each other wins. So a
// file that is damaged in one place still gives every other field. The writer
// always writes the whole record in one fixed order.
//
// Numbers are read and written without regard to the process locale.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "options/port_options.h"

namespace qova::kelvane::recomp {

// Files above this size are treated as unreadable (all defaults). A written
// file is about 4 KiB.
inline constexpr std::size_t kMaxPortOptionsFileBytes = 1024 * 1024;

// Number of key lines the writer produces (version included).
inline constexpr std::size_t kPortOptionsKeyCount = 142;

// The options file: QOVA_PORT_OPTIONS_CONFIG unchanged when it holds 1 to 32767
// characters; else LOCALAPPDATA (1 to 259 characters) or the temporary folder,
// then QOVA/Kelvane/port-options-v1.json.
std::filesystem::path port_options_path();

// Looks up `"key"`, optional blanks, a colon, optional blanks and a decimal
// number ([-+]? (digits [. digits?] | . digits) ([eE] [-+]? digits)?). Blanks are
// space, \t, \n, \v, \f and \r. Returns nothing when no place matches or when
// the first match lies outside the range of a double.
std::optional<double> find_number_value(std::string_view text, std::string_view key);

// Looks up `"key"`, optional blanks, a colon, optional blanks and true or false.
std::optional<bool> find_bool_value(std::string_view text, std::string_view key);

// The record read from a file text: defaults for every key that does not
// match, then sanitized.
PortOptions parse_port_options_text(std::string_view text);

// The complete file text of a record: 142 key lines, LF line ends.
std::string format_port_options_text(const PortOptions& options);

// What reading the options file found.
enum class PortOptionsFileState {
    Missing,     // nothing at the path (a first run)
    Read,        // a regular file holding a JSON object
    NotAFile,    // a folder, a FIFO, a device or a link loop: never opened for reading
    Unreadable,  // a file that is there but cannot be used as it is: it cannot be
                 // opened or read, it is larger than kMaxPortOptionsFileBytes, or
                 // its text is not a JSON object
};

struct PortOptionsFileReading {
    PortOptions options;  // what the program uses (see read_port_options_file)
    PortOptionsFileState state = PortOptionsFileState::Missing;
    std::string problem;  // for NotAFile and Unreadable: what is wrong, e.g. "it is a folder"
};

// Reads the file at `path`, only ever as a regular file (links are followed;
// what they lead to is checked on the opened file), so a FIFO or a device
// there never blocks and is never read. A text that is not a JSON object
// still gives every field the key search finds in it; a file that cannot be
// opened or read, or is larger than the bound, gives all defaults.
PortOptionsFileReading read_port_options_file_checked(const std::filesystem::path& path);

// The options of read_port_options_file_checked(path).
PortOptions read_port_options_file(const std::filesystem::path& path);
// Reads the file at port_options_path().
PortOptions read_port_options_file();

// True when `text` is one JSON value, an object, with nothing but blanks around it.
bool is_json_object_text(std::string_view text);

enum class PortOptionsWriteResult {
    Written,
    NoFolder,         // the path has no folder part, or the folder cannot be created
    TempOpenFailed,   // no new temporary file could be created beside the file
    TempWriteFailed,  // writing or flushing the temporary file failed; it is removed
    ReplaceFailed,    // the temporary file could not be moved over the file; it is removed
};

// Writes the text of `options` to a new temporary file beside `path`
// ("<path>.tmp.<pid>.<tick>.<attempt>", created exclusively, so never through
// a link or into an existing file) and renames it over `path`, so that the
// file holds either its old or its new text, whole. Whatever is at `path` (a
// FIFO, a device, a link) is replaced by the rename, never written through.
// The old file is untouched by every failure, and no temporary file is left
// behind (unless the process dies). `error` gets one phrase saying what failed.
PortOptionsWriteResult write_port_options_file(const PortOptions& options, const std::filesystem::path& path,
                                               std::string& error);
PortOptionsWriteResult write_port_options_file(const PortOptions& options, const std::filesystem::path& path);

}  // namespace qova::kelvane::recomp
