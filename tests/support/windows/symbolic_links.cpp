#include "symbolic_links.h"

namespace kvtest {

// libstdc++'s std::filesystem on Windows fails create_symlink with "function
// not implemented" and reads a link's status through the file it leads to,
// so a test could neither plant a link nor see one.
bool symbolic_links_exist() { return false; }

}  // namespace kvtest
