// What the tool has to do with bytes, written down a second time from its
// rules and not from its code, so that the fuzz targets and the fault sweeps
// can hold the product against it: how a stream takes a file from the
// platform, how the line copier cuts and counts chunks, and how a buffered
// output hands its bytes on.
#pragma once

#include <cstdint>
#include <string>

namespace model {

inline constexpr std::int32_t buffer_bytes = 1024;  // a stream's buffer, and so its largest read and write
inline constexpr std::int32_t chunk_bytes = 4089;   // the longest chunk of the line copier

// Which call of each kind fails, counted from 1 over the whole run; 0 for none.
struct Faults {
    int failing_open = 0;
    int failing_read = 0;
    int failing_write = 0;             // to the output
    std::int32_t read_size = 1 << 30;  // the most bytes one read hands out
    bool interactive_output = false;
};

// What a stream for reading can hand out: the bytes in front of its end,
// and whether that end is a failed read rather than the end of the file.
struct Input {
    std::string bytes;
    bool ends_in_failure = false;
    std::int32_t block = buffer_bytes;  // bytes per platform read
};

// A file read by reads of at most read_size bytes each, of which the nth
// (counted from 1; 0 for none) fails.
Input read_through_platform(const std::string& file, std::int32_t read_size, int failing_read);

struct Copy {
    std::string written;
    std::int32_t count = 0;
    int reads = 0;             // platform reads made on the input
    bool met_end = false;      // the input's end-of-file indicator afterwards
    bool met_failure = false;  // the input's error indicator afterwards
};

// The line copier over that input.
Copy copy_lines(const Input& input, std::int32_t limit, bool zero_bytes_are_data);

// A buffered output stream: a write at every full buffer, at every line end
// when it is line-buffered, and at every flush that finds bytes held. From
// its nth write on (counted from 1; 0 for none) nothing more reaches the
// platform.
class Output {
  public:
    Output(bool line_buffered, int failing_write);
    void hand(const std::string& bytes);
    void flush();
    const std::string& reached() const { return reached_; }
    int writes() const { return writes_; }
    bool failed() const { return failed_; }

  private:
    void write_out();

    bool line_buffered_;
    int failing_write_;
    std::string held_;
    std::string reached_;
    int writes_ = 0;
    bool failed_ = false;
};

}  // namespace model
