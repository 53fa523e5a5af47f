#include "symbolic_links.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/process_identity.h"

namespace kvtest {

// Tried for real: whether the right to make one is given is the system's and
// the user's business, and only the attempt tells.
bool symbolic_links_exist() {
    static const bool exist = [] {
        std::error_code error;
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path(error) /
            ("kv-link-probe-" + std::to_string(platform::current_process_id()));
        std::filesystem::create_directories(folder, error);
        std::ofstream(folder / "target") << "x";
        std::filesystem::create_symlink(folder / "target", folder / "link", error);
        const bool made = !error && std::filesystem::is_symlink(folder / "link");
        std::filesystem::remove_all(folder, error);
        return made;
    }();
    return exist;
}

}  // namespace kvtest
