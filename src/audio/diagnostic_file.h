#pragma once
// How the audio diagnostics write their files (the report, the capture and its
// timing side file): a tool may read one at any moment, so each is written to
// a new temporary file beside it (created anew, never through a link or a FIFO
// found there) and renamed over it. A reader sees the previous file or the new
// one, never a part, and the writer never waits on anything.
#include <filesystem>
#include <string_view>

namespace qova::kelvane::audio {

// Replaces `path` with `bytes`. False when a step failed; nothing is then left
// behind and the file at `path` is as it was.
bool replace_diagnostic_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qova::kelvane::audio
