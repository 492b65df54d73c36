// Every unit test starts on an empty double and leaves the runtime closed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/program_end.h"
#include "runtime/stream.h"
#include "runtime/stream_record.h"
#include "tests/double/platform_double.h"
#include "tests/support/run_program.h"

class OnPlatformDouble : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_double::reset();
        test_support::start_runtime_afresh();
    }

    void TearDown() override { end_runtime(); }

    // Runs the program end, which closes whatever the test left open.
    static int end_runtime() {
        try {
            runtime::end_program(0);
        } catch (const platform_double::ProgramEnd& end) { return end.return_code; }
    }

    // Opens streams for writing, "held 0" and on, until every stream record
    // is taken, as a program holding many files would; they stay open.
    static std::vector<runtime::Stream*> take_every_stream_record() {
        std::vector<runtime::Stream*> held;
        for (std::int32_t index = 0; index < runtime::stream_record_count; ++index)
            held.push_back(runtime::open_stream(("held " + std::to_string(index)).c_str(), "w"));
        return held;
    }

    // The bytes a stream wrote to a file, once it is closed.
    static std::string written(const std::string& name) { return platform_double::file(name).value_or("<missing>"); }
};
