/*
 * Runs the error box as a child program found next to this executable, passes it the caption and
 * text as arguments, and waits for its end.
 */
#include "host/launcher/error_box_helper.h"

#include <filesystem>

#include "platform/child_program.h"
#include "platform/file_digest.h"

namespace qova::kelvane {

bool show_error_box_in_helper(const std::string& caption, const std::string& message) {
    const std::optional<std::string> self = platform::executable_path();
    if (!self) return false;
    const std::string helper = (std::filesystem::path(*self).parent_path() / kErrorBoxHelperName).string();
    std::optional<platform::ChildProgram> box = platform::start_child_program(helper, {caption, message});
    if (!box) return false;
    const platform::ChildProgramEnd end = box->wait();
    // A normal exit with status 0 is needed to report the box as shown.
    return end.exited && end.status == 0;
}

}  // namespace qova::kelvane
