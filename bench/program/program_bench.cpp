// The whole program on the test cartridge: it runs under Xvfb (started here
// when there is no display), Play is pressed, and while the game plays the
// benchmark reads the CPU time of every thread of the process from
// /proc/<pid>/task/*/stat, grouped by thread name:
//   runtime_cpu_pct  the runtime's threads: guest threads, VI, SP Task, Timer
//                    and Game Start threads (and the threads they started,
//                    which carry their names);
//   main_cpu_pct     the main thread (its one-millisecond wait loop while the
//                    game runs), shown on its own;
//   gfx_cpu_pct      the Gfx Thread (and the driver threads it started, which
//                    carry its name);
//   other_cpu_pct    everything else (Mesa's rasteriser threads, audio, GLib);
// each in per cent of one core per second of play, measured from 2 s after
// the game window appeared to the end of the run; rss_mib is the resident
// memory at the end of the run, 30 s after the game window appeared (10 s
// when the environment has KV_BENCH_SHORT=1). The run ends with SIGTERM and
// must end with exit code 0.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double play_seconds() {
    const char* short_run = std::getenv("KV_BENCH_SHORT");
    return short_run && std::strcmp(short_run, "1") == 0 ? 10.0 : 30.0;
}
constexpr double kWarmUpSeconds = 2.0;

struct ThreadTimes {
    std::string name;
    long long ticks = 0;  // user + system, in clock ticks
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// tid -> name and CPU ticks of every thread of the process.
std::map<int, ThreadTimes> thread_times(int pid) {
    std::map<int, ThreadTimes> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = read_file(task.path() / "stat");
        // "tid (name) state ..." where the name may hold spaces and parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atoll(field.c_str());
            if (i == 15) stime = std::atoll(field.c_str());
        }
        out[std::atoi(task.path().filename().c_str())] = {stat.substr(open + 1, close - open - 1), utime + stime};
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

enum class Group { Runtime, Main, Gfx, Other };

Group group_of(int pid, int tid, const std::string& name) {
    if (tid == pid) return Group::Main;
    if (name == "Gfx Thread") return Group::Gfx;
    for (const char* runtime : {"VI Thread", "SP Task Thread", "Timer Thread", "Game Start Thre", "KelvaneGuest",
                                "Game Thread"}) {
        if (starts_with(name, runtime)) return Group::Runtime;
    }
    return Group::Other;
}

long long resident_kib(int pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (starts_with(line, "VmRSS:")) return std::atoll(line.c_str() + 6);
    return -1;
}

bool alive(pid_t child) { return waitpid(child, nullptr, WNOHANG) == 0; }

void BM_ProgramOnTheTestCartridge(benchmark::State& state) {
    const double seconds = play_seconds();
    for (auto _ : state) {
        const fs::path work = fs::temp_directory_path() / ("kv-bench-program-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        const pid_t driver = fork();
        if (driver == 0) {
            execl("/bin/bash", "bash", KV_DRIVE_PROGRAM, KV_PROGRAM, KV_TESTCART_IMAGE, (work / "run").c_str(),
                  KV_TEST_SUPPORT, static_cast<char*>(nullptr));
            _exit(127);
        }
        // The driver writes the process id once the game window shows.
        int pid = 0;
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (pid == 0 && Clock::now() < give_up && alive(driver)) {
            std::ifstream in(work / "run" / "pid");
            if (!(in >> pid)) pid = 0;
            if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid == 0) {
            kill(driver, SIGTERM);
            waitpid(driver, nullptr, 0);
            state.SkipWithError("the program's game window did not appear");
            return;
        }
        const auto shown = Clock::now();
        std::this_thread::sleep_until(shown + std::chrono::duration<double>(kWarmUpSeconds));
        const auto t0 = Clock::now();
        const auto before = thread_times(pid);
        std::this_thread::sleep_until(shown + std::chrono::duration<double>(seconds));
        const auto t1 = Clock::now();
        const auto after = thread_times(pid);
        const long long rss = resident_kib(pid);
        const bool running = alive(driver);
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(driver, &status, 0);
        fs::remove_all(work);
        if (!running || after.empty()) {
            state.SkipWithError("the program ended before the end of the run");
            return;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the program did not end with exit code 0 after SIGTERM");
            return;
        }

        std::map<Group, long long> ticks;
        for (const auto& [tid, now] : after) {
            auto then = before.find(tid);
            const long long spent = now.ticks - (then == before.end() ? 0 : then->second.ticks);
            ticks[group_of(pid, tid, now.name)] += spent;
        }
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        const double per_tick = 100.0 / (double(sysconf(_SC_CLK_TCK)) * wall);
        state.counters["play_seconds"] = seconds;
        state.counters["runtime_cpu_pct"] = double(ticks[Group::Runtime]) * per_tick;
        state.counters["main_cpu_pct"] = double(ticks[Group::Main]) * per_tick;
        state.counters["gfx_cpu_pct"] = double(ticks[Group::Gfx]) * per_tick;
        state.counters["other_cpu_pct"] = double(ticks[Group::Other]) * per_tick;
        state.counters["rss_mib"] = double(rss) / 1024.0;
        state.counters["threads"] = double(after.size());
    }
}
BENCHMARK(BM_ProgramOnTheTestCartridge)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Without a display the benchmark runs itself again on a private X server.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
        std::vector<char*> args;
        static char shell[] = "bash", script[] = KV_WITH_XVFB, screen_flag[] = "--screen", screen[] = "1280x1024x24";
        args.insert(args.end(), {shell, script, screen_flag, screen});
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("bash", args.data());
        std::perror("bash");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
