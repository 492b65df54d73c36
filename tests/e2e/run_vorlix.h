// Runs the built vorlix binary as a process, in a directory of the test's.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace end_to_end {

// all_closed: standard input, output and error all closed.
enum class Output { captured, closed, all_closed, full, pipe_closed_early };

struct RunOptions {
    Output output = Output::captured;
    // When set, the break signal is sent this long after the start.
    std::chrono::milliseconds interrupt_after{0};
    // Started with the break signal ignored, as a background job ignores
    // SIGINT and nohup SIGHUP.
    bool break_ignored = false;
    // SIGINT (Ctrl-C), SIGTERM or SIGHUP.
    int break_signal = SIGINT;
    // When set, the most files the program may hold open at once, the standard handles included.
    int open_files_limit = 0;
    // Called with the output so far each time more of it arrives, while the program runs.
    std::function<void(const std::string&)> on_output = nullptr;
    // When not negative, the file-size limit of the process (ulimit -f), in bytes.
    long long file_size_limit = -1;
};

struct Run {
    int return_code = -1;  // the exit code, or 128 + the signal that ended it
    std::string output;
    std::string error_output;  // standard error, captured unless all standard handles are closed
    std::chrono::duration<double> took{};
};

// The arguments after the command name; the command name is "vorlix".
Run run_vorlix(const std::filesystem::path& directory, const std::vector<std::string>& arguments, const RunOptions& options = {});

// A fresh directory for one test, removed when the test ends.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void put(const std::string& name, const std::string& bytes) const;
    bool exists(const std::string& name) const;
    std::string read(const std::string& name) const;
    std::vector<std::string> names() const;

  private:
    std::filesystem::path path_;
};

}  // namespace end_to_end
