/*
 * Runs the program inside the test process on the platform double and turns the exception that
 * ends it into a return code.
 */
#include "tests/support/run_program.h"

#include "front/main.h"
#include "runtime/startup.h"
#include "tests/double/platform_double.h"

namespace test_support {

int run_program(const std::vector<std::string>& arguments) {
    std::vector<std::vector<char>> storage;
    std::vector<char*> vector;
    for (const std::string& argument : arguments) {
        storage.emplace_back(argument.begin(), argument.end());
        storage.back().push_back('\0');
    }
    // Taken last, since appending the zero byte may move a text's characters; the null after them
    // ends argv.
    for (auto& text : storage) vector.push_back(text.data());
    vector.push_back(nullptr);
    platform_double::start_process();
    start_runtime_afresh();
    try {
        runtime::start_program(static_cast<int>(arguments.size()), vector.data(), vorlix::load, vorlix::main);
    } catch (const platform_double::ProgramEnd& end) { return end.return_code; }
}

}  // namespace test_support
