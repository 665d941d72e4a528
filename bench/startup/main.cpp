// Start-up benchmark of the desktop program: time from process start to the
// page's load, and memory after load as the total PSS of the program and its
// web-view processes, each the median of 10 warm runs. A bare WebKitGTK
// window loading the same page files from disk is measured alternately in
// the same run; the ratios compare the two. Targets: start <= 400 ms, both
// figures within 10 % of the bare window.
//
// Each program runs with a throw-away HOME (kept across its runs, so the runs
// after the first are warm) and is ended with SIGTERM after measuring.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An even count, so each median is the mean of the two middle runs.
constexpr int kWarmRuns = 10;
constexpr auto kSettle = std::chrono::milliseconds(1000);  // after load, before reading memory
constexpr auto kLoadTimeout = std::chrono::seconds(30);

struct Sample {
    double start_ms;
    long pss_kib;
};

struct Program {
    std::string name;
    std::string path;
    std::string loaded_prefix;  // the line the program prints when the page has loaded
    fs::path home;
    std::vector<Sample> samples;
};

// Takes a snapshot of every process's parent from /proc. Entries that are not numbers are not
// processes, and a process that exits between the listing and the read is skipped.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The program name stands in parentheses and may itself hold spaces or parentheses, so
        // parsing starts after the last one: "812 (Web Content) S 790" leaves "S 790", giving
        // parent 790.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
    }
    return out;
}

// Returns 0 when the file cannot be read, for instance because the process has gone, so such a
// process adds nothing to the sum.
long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    std::string unit;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> value >> unit;
            return value;
        }
        // Skips the rest of the line, so `key` is always the first word of the next one.
        rollup.ignore(1 << 20, '\n');
    }
    return 0;
}

// PSS of `root` and every process below it.
long tree_pss_kib(pid_t root) {
    std::map<pid_t, pid_t> parent = parents();
    long total = 0;
    for (const auto& [pid, ppid] : parent) {
        // Climbs from each process towards init. With root 500, process 530 under 520 under 500 is
        // counted; a chain that reaches pid 1 or an unknown parent is not. The count() check keeps
        // operator[] from inserting into the map while it is being iterated. Adding up PSS is
        // sound because each shared page is divided among the processes that map it.
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                total += pss_kib(pid);
                break;
            }
        }
    }
    return total;
}

// The old values are dropped before the new ones are added, since a second entry for the same name
// would leave it open which one the program sees. Everything else, the display variables included,
// passes through.
std::vector<std::string> environment_with_home(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
            entry.starts_with("XDG_CACHE_HOME=") || entry.starts_with("XDG_CONFIG_HOME=")) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    return env;
}

std::optional<Sample> run_once(const Program& program) {
    int out[2];
    // O_CLOEXEC keeps the original pipe ends out of the program; it holds only the copy that dup2
    // makes as its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = environment_with_home(program.home);
    std::vector<char*> envp;
    // envp points into the strings of `env`, so `env` must stay unchanged until the spawn.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.path;
    char* argv[] = {path.data(), nullptr};

    pid_t pid;
    // Read before the spawn, so creating the process counts towards the start-up time.
    Clock::time_point started = Clock::now();
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a program that exits early gives end of file, and the
    // loop stops at once instead of waiting out the timeout.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }

    std::optional<Clock::time_point> loaded;
    std::string buffer;
    while (!loaded && Clock::now() - started < kLoadTimeout) {
        pollfd fd{out[0], POLLIN, 0};
        // The 100 ms limit brings the loop back to its timeout check even when the program prints
        // nothing.
        if (poll(&fd, 1, 100) <= 0) continue;
        char chunk[4096];
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // Only complete lines are compared; a partial one stays in the buffer until its end
        // arrives. The loop's last clause removes each line once it has been examined.
        for (std::size_t nl; !loaded && (nl = buffer.find('\n')) != std::string::npos;
             buffer.erase(0, nl + 1)) {
            if (buffer.compare(0, program.loaded_prefix.size(), program.loaded_prefix) == 0)
                loaded = Clock::now();
        }
    }
    std::optional<Sample> sample;
    if (loaded) {
        // The load time is already recorded, so this pause affects only the memory figure, which
        // must be read while the processes are alive.
        std::this_thread::sleep_for(kSettle);
        sample =
            Sample{std::chrono::duration<double, std::milli>(*loaded - started).count(), tree_pss_kib(pid)};
    }
    // Also done when the page never loaded, so no run leaves its program behind; the result is
    // then empty.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the web-view processes go
    return sample;
}

// Sorts its own copy. Ten values average indexes 4 and 5; for integers the half is cut off, so 101
// and 104 give 102. `values` must not be empty, which main checks first.
template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main() {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_startup: needs a display (run it under scripts/with-xvfb.sh)\n");
        return 1;
    }
    // The process id keeps simultaneous runs in separate folders.
    fs::path base = fs::temp_directory_path() / ("trellik-bench-startup-" + std::to_string(getpid()));
    std::vector<Program> programs{
        {"trellik", TRELLIK_PROGRAM, "trellik: loaded ", base / "trellik", {}},
        {"bare WebKitGTK window", BARE_PROGRAM, "loaded", base / "bare", {}},
    };
    for (Program& program : programs) {
        for (const char* sub : {"data", "cache", "config"}) fs::create_directories(program.home / sub);
        // The warm-up fills the program's caches and also shows early that it reports its load at
        // all.
        if (!run_once(program)) {  // warm-up, not counted
            std::fprintf(stderr,
                         "bench_startup: %s never reported its page load (trellik must be a test build)\n",
                         program.name.c_str());
            fs::remove_all(base);
            return 1;
        }
    }
    for (int i = 0; i < kWarmRuns; ++i) {
        for (Program& program : programs) {  // alternating, so drift hits both alike
            // A failed run is left out and the others go on; the printed run count shows how many
            // samples the median rests on.
            if (std::optional<Sample> sample = run_once(program)) program.samples.push_back(*sample);
        }
    }
    fs::remove_all(base);

    std::printf(
        "start-up to page load, median of %d warm runs; memory after load (PSS, program + web-view "
        "processes)\n",
        kWarmRuns);
    std::vector<double> start;
    std::vector<double> pss;
    for (const Program& program : programs) {
        if (program.samples.empty()) {
            std::fprintf(stderr, "bench_startup: no successful run of %s\n", program.name.c_str());
            return 1;
        }
        std::vector<double> times;
        std::vector<long> memory;
        for (const Sample& s : program.samples) {
            times.push_back(s.start_ms);
            memory.push_back(s.pss_kib);
        }
        start.push_back(median(times));
        // PSS is read in KiB; dividing by 1024 gives the MiB printed below.
        pss.push_back(static_cast<double>(median(memory)) / 1024.0);
        std::printf("  %-24s start %7.1f ms (min %.1f, max %.1f)   memory %7.1f MiB   runs %zu\n",
                    program.name.c_str(), start.back(), *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()), pss.back(), program.samples.size());
    }
    // Index 0 is trellik and 1 the bare window, following the order of `programs`. Both exist here
    // because a program without samples has already ended main. 380 ms against 400 ms prints
    // 0.950.
    std::printf(
        "  ratio trellik / bare: start %.3f   memory %.3f   (targets: start <= 400 ms, ratios <= 1.10)\n",
        start[0] / start[1], pss[0] / pss[1]);
    return 0;
}
