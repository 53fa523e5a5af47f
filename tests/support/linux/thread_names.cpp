/*
 * Looks through the process's tasks in /proc for a name that matches exactly.
 */
#include "thread_names.h"

#include <dirent.h>

#include <fstream>

namespace kvtest {

// Each thread's name is its task's comm.
bool thread_named(const std::string& name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        // The kernel keeps 15 bytes of a thread's name, so a longer one is not found.
        std::string text;
        std::getline(comm, text);
        if (text == name) found = true;
    }
    closedir(tasks);
    return found;
}

}  // namespace kvtest
