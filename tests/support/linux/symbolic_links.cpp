/*
 * Answers without probing the file system.
 */
#include "symbolic_links.h"

namespace kvtest {

bool symbolic_links_exist() { return true; }

}  // namespace kvtest
