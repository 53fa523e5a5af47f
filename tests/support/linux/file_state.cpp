/*
 * Joins lstat fields as mode/size/inode/seconds.nanoseconds, so two readings compare as plain
 * text.
 */
#include "file_state.h"

#include <sys/stat.h>

namespace kvtest {

std::string file_state(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    // The mode is printed in decimal: a regular file with permissions 0644 gives 33188.
    return std::to_string(st.st_mode) + "/" + std::to_string(st.st_size) + "/" + std::to_string(st.st_ino) + "/" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace kvtest
