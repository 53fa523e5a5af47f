#include "comma_locale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <vector>

#include "environment_values.h"

extern char** environ;

namespace kvtest {
namespace {

bool run_quietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // localedef exits with 1 for mere warnings while still writing the locale.
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

}  // namespace

// Compiled with localedef and found through LOCPATH when the system lacks it.
std::string provide_comma_locale(const std::filesystem::path& cache) {
    if (std::setlocale(LC_ALL, kLocale)) {
        std::setlocale(LC_ALL, "C");
        return {};
    }
    std::error_code ec;
    if (!std::filesystem::exists(cache / kLocale / "LC_NUMERIC", ec)) {
        std::filesystem::create_directories(cache, ec);
        // Built in a private folder and moved into place, so parallel test
        // processes never see half a locale.
        const std::filesystem::path scratch = cache / ("build-" + std::to_string(::getpid()));
        std::filesystem::remove_all(scratch, ec);
        std::filesystem::create_directories(scratch, ec);
        if (!run_quietly({"localedef", "-i", "de_DE", "-f", "UTF-8", (scratch / kLocale).string()})) {
            std::filesystem::remove_all(scratch, ec);
            return "localedef could not build de_DE.UTF-8 (is the locales package installed?)";
        }
        std::filesystem::rename(scratch / kLocale, cache / kLocale, ec);  // loses harmlessly to a parallel build
        std::filesystem::remove_all(scratch, ec);
    }
    kvtest::set_environment_value("LOCPATH", cache);
    if (!std::setlocale(LC_ALL, kLocale)) return "de_DE.UTF-8 was built but cannot be selected";
    std::setlocale(LC_ALL, "C");
    return {};
}

}  // namespace kvtest
