// The ways a sweep sets up standard output and the reads, so that each
// sweep runs under every one of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/double/platform_double.h"

struct OutputCase {
    const char* what;
    bool interactive;
    std::int32_t read_size;

    void put_on_double() const {
        platform_double::limit_read_size(read_size);
        if (interactive) platform_double::make_standard_output_interactive();
    }
    friend void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.what; }
};

inline std::vector<OutputCase> output_cases() {
    return {{"buffered_output", false, 1 << 30}, {"buffered_output_short_reads", false, 100}, {"line_buffered_output_short_reads", true, 100}};
}

inline std::string output_case_name(const ::testing::TestParamInfo<OutputCase>& row) { return row.param.what; }
