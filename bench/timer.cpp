// Times commands side by side: the runs of all commands alternate within one
// session, so that a change of clock speed or load meets every command alike.
//
//   timer RUNS PREPARE -- COMMAND... [-- COMMAND...]...
//
// Each COMMAND is an argument vector, started without a shell, with standard
// input and output on /dev/null. PREPARE, when not empty, is a shell command
// run before every run of every command and not timed (a fresh copy of a
// file that the command changes). A tenth of the rounds, at least three, are
// run first as a warm-up and not counted. Prints one line per command, in the
// order given: the median wall time in microseconds. A command
// that fails ends the timing with its exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_in_microseconds() {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) * 1e6 + static_cast<double>(at.tv_nsec) / 1e3;
}

// Runs the vector to its end and answers the wall time it took.
double run_once(const std::vector<char*>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    double started = now_in_microseconds();
    pid_t child;
    int failed = posix_spawnp(&child, command[0], &actions, nullptr, command.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "timer: cannot start %s: %s\n", command[0], std::strerror(failed));
        std::exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {}
    double took = now_in_microseconds() - started;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "timer: %s failed (status %d)\n", command[0], status);
        std::exit(1);
    }
    return took;
}

void prepare(const char* shell_command) {
    if (*shell_command == '\0') return;
    if (std::system(shell_command) != 0) {
        std::fprintf(stderr, "timer: preparing failed: %s\n", shell_command);
        std::exit(1);
    }
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::size_t middle = times.size() / 2;
    return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

}  // namespace

int main(int count, char** arguments) {
    if (count < 5 || std::strcmp(arguments[3], "--") != 0) {
        std::fprintf(stderr, "usage: timer RUNS PREPARE -- COMMAND... [-- COMMAND...]...\n");
        return 2;
    }
    int runs = std::atoi(arguments[1]);
    const char* preparation = arguments[2];
    std::vector<std::vector<char*>> commands(1);
    for (int index = 4; index < count; ++index) {
        if (std::strcmp(arguments[index], "--") == 0)
            commands.emplace_back();
        else
            commands.back().push_back(arguments[index]);
    }
    for (std::vector<char*>& command : commands) {
        if (command.empty()) {
            std::fprintf(stderr, "timer: an empty command\n");
            return 2;
        }
        command.push_back(nullptr);
    }

    std::size_t total = commands.size();
    std::vector<std::vector<double>> times(total);
    int warm_up = std::max(3, runs / 10);
    for (int round = -warm_up; round < runs; ++round) {
        // Each round starts with another command, so that none always follows the same one.
        for (std::size_t step = 0; step < total; ++step) {
            std::size_t which = (step + static_cast<std::size_t>(round + warm_up)) % total;
            prepare(preparation);
            double took = run_once(commands[which]);
            if (round >= 0) times[which].push_back(took);
        }
    }
    for (const std::vector<double>& taken : times) std::printf("%.1f\n", median(taken));
    return 0;
}
