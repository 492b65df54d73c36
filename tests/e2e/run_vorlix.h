// Runs the built vorlix binary as a process, in a directory of the test's.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace end_to_end {

enum class Output { captured, closed, full, pipe_closed_early };

struct RunOptions {
    Output output = Output::captured;
    // When set, the signal is sent this long after the start.
    std::chrono::milliseconds interrupt_after{0};
    int interrupt_signal = 2;  // SIGINT
    // When not negative, the file-size limit of the process (ulimit -f), in bytes.
    long long file_size_limit = -1;
    // Started with SIGINT ignored, as a background job is.
    bool break_ignored = false;
};

struct Run {
    int return_code = -1;  // the exit code, or 128 + the signal that ended it
    std::string output;
    std::chrono::duration<double> took{};
};

// The arguments after the command name; the command name is "vorlix".
Run run_vorlix(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
               const RunOptions& options = {});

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

// Text lines "<prefix> 1\n" ... "<prefix> n\n".
std::string numbered_lines(int count, const std::string& prefix = "line");

}  // namespace end_to_end
