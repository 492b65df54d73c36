/*
 * Runs the built binary in a child process and gathers what it prints, how it ended and how long
 * it took, and keeps a directory of real files for it to work on. The child sets its own
 * directory, limits and handles and then becomes the binary. Meanwhile the parent reads standard
 * output, a second thread reads standard error and a third may send a signal. Both threads are
 * joined before the result is returned.
 */
#include "tests/e2e/run_vorlix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace end_to_end {
namespace {

[[noreturn]] void become_vorlix(const std::filesystem::path& directory, const std::vector<std::string>& arguments, const RunOptions& options,
                                int pipe_write_end, int error_write_end) {
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    // An ignored signal stays ignored across execv, so the binary starts with it ignored.
    if (options.break_ignored) ::signal(options.break_signal, SIG_IGN);
    if (options.open_files_limit > 0) {
        const rlimit limit{static_cast<rlim_t>(options.open_files_limit), static_cast<rlim_t>(options.open_files_limit)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(127);
    }
    // Zero is a real limit here; a negative value means none.
    if (options.file_size_limit >= 0) {
        const rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    // The pipe ends carry O_CLOEXEC, but the copies dup2 makes do not, so those stay open in the
    // binary while the originals go.
    switch (options.output) {
    case Output::captured:
    case Output::pipe_closed_early: ::dup2(pipe_write_end, 1); break;
    case Output::closed: ::close(1); break;
    case Output::all_closed:
        for (int handle : {0, 1, 2}) ::close(handle);
        break;
    case Output::full: {
        int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 1);
        ::close(full);
        break;
    }
    }
    if (options.output != Output::all_closed) ::dup2(error_write_end, 2);
    if (pipe_write_end != 1) ::close(pipe_write_end);
    if (error_write_end != 2) ::close(error_write_end);
    std::vector<char*> vector{const_cast<char*>("vorlix")};
    for (const std::string& argument : arguments) vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    ::execv(VORLIX_BINARY, vector.data());
    ::_exit(127);
}

}  // namespace

Run run_vorlix(const std::filesystem::path& directory, const std::vector<std::string>& arguments, const RunOptions& options) {
    int ends[2];
    int error_ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0 || ::pipe2(error_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    auto started = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        ::close(error_ends[0]);
        become_vorlix(directory, arguments, options, ends[1], error_ends[1]);
    }
    ::close(ends[1]);
    ::close(error_ends[1]);
    Run run;
    // Read beside standard output, so that neither pipe fills while the other is read.
    std::thread error_reader([&run, from = error_ends[0]] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(from, buffer, sizeof buffer)) > 0) run.error_output.append(buffer, static_cast<size_t>(got));
        ::close(from);
    });
    if (options.output == Output::pipe_closed_early) ::close(ends[0]);
    std::thread interrupter;
    if (options.interrupt_after.count() > 0) {
        interrupter = std::thread([child, wait = options.interrupt_after, signal_number = options.break_signal] {
            std::this_thread::sleep_for(wait);
            ::kill(child, signal_number);
        });
    }
    if (options.output != Output::pipe_closed_early) {
        char buffer[65536];
        ssize_t got;
        // Ends when no process holds the write end any more, which is why the parent closed its
        // own copy above.
        while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) {
            run.output.append(buffer, static_cast<size_t>(got));
            if (options.on_output) options.on_output(run.output);
        }
        ::close(ends[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    error_reader.join();
    // Taken before the interrupter is joined, so what is left of its sleep is not counted.
    run.took = std::chrono::steady_clock::now() - started;
    if (interrupter.joinable()) interrupter.join();
    // A death by signal is told as a shell tells it: SIGTERM, 15, gives 143.
    run.return_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // A destructor must not throw, so errors go to ignored. The owner's rights come back first,
    // since a directory without write permission could not be emptied.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// The temporary stream closes at the end of the statement, so the bytes are handed to the file
// before a run starts.
void ScratchDirectory::put(const std::string& name, const std::string& bytes) const { std::ofstream(path_ / name, std::ios::binary) << bytes; }

bool ScratchDirectory::exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

// A missing file reads as an empty string; exists tells it from an empty one.
std::string ScratchDirectory::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> ScratchDirectory::names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace end_to_end
