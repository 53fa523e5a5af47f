// The idle program is /bin/sleep (for two minutes); the process is listed by
// its first argument, which is in place a moment after posix_spawn returns.
#include "named_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

// Runs a copy of /bin/sleep under the wanted name and waits until /proc shows it; the destructor
// kills and reaps it. The constructor sets id_ only once the spawn has succeeded, and the
// destructor does nothing while it is 0.
extern char** environ;

namespace kvtest {
namespace {

bool shows_name(pid_t pid, const std::string& name) {
    // The arguments are separated by NUL bytes, so the file is read whole; the name is found at
    // the end of the program's path.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string command((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return command.find(name) != std::string::npos;
}

}  // namespace

NamedProcess::NamedProcess(const std::filesystem::path& folder, const std::string& name) {
    const auto program = folder / name;
    std::error_code error;
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all, error);
    std::string path = program.string();
    std::string seconds = "120";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    id_ = static_cast<unsigned long>(pid);
    // At most 2000 tries 1 ms apart, about two seconds; after that the constructor returns with
    // id_ set all the same.
    for (int i = 0; i < 2000 && !shows_name(pid, name); ++i) ::usleep(1000);
}

NamedProcess::~NamedProcess() {
    if (id_ == 0) return;
    const pid_t pid = static_cast<pid_t>(id_);
    ::kill(pid, SIGKILL);
    // Until it is waited for, the killed child stays in the process list as a zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace kvtest
