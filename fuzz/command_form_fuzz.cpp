// The form selection on arbitrary argument vectors, and the whole program
// run over the double with fuzzer-chosen names, files and failures: a
// listing prints exactly its titles, lines and not-found messages.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "front/command_form.h"
#include "fuzz/fuzz_support.h"
#include "tests/double/platform_double.h"
#include "tests/model/on_double.h"
#include "tests/support/run_program.h"

namespace {

using vorlix::CommandForm;

// The selection rules: the count, and the first byte of arguments 1 and 3.
CommandForm form_by_the_rules(const std::vector<std::string>& arguments) {
    // The count includes the program name at index 0, so a single argument means that nothing was
    // given after it.
    const std::size_t count = arguments.size();
    // An empty argument counts as a zero byte and so matches neither '?' nor '!'. The callers test
    // the count first, which keeps the index in range.
    auto first_byte = [&](std::size_t index) { return arguments[index].empty() ? '\0' : arguments[index][0]; };
    if (count == 1) return CommandForm::usage_screen;
    if (count == 2 && first_byte(1) == '?') return CommandForm::version_screen;
    // Five arguments such as vorlix !a x !b y are a transfer; with an empty fourth argument, or a
    // sixth one, the same vector is a listing.
    if (count == 5 && first_byte(1) == '!' && first_byte(3) == '!') return CommandForm::transfer;
    return CommandForm::listing;
}

// An argument holds no zero byte: it is a zero-terminated string. The bytes
// that the selection looks at come often, so that every form is reached.
std::string fuzzed_argument(FuzzedDataProvider& data) {
    std::string argument;
    switch (data.ConsumeIntegralInRange(0, 7)) {
    case 0: break;
    case 1: argument = "?" + data.ConsumeRandomLengthString(8); break;
    case 2: argument = "!" + data.ConsumeRandomLengthString(8); break;
    // A very long name costs the fuzzer only the bytes that choose its length.
    case 3: argument = std::string(data.ConsumeIntegralInRange<std::size_t>(4090, 5000), 'n'); break;
    default: argument = data.ConsumeRandomLengthString(24); break;
    }
    // Without a zero byte, find answers npos and the whole argument stays; "?a", a zero byte and
    // "b" become "?a".
    return argument.substr(0, argument.find('\0'));
}

// Gives select_form a writable vector like that of main: storage owns the zero-terminated copies
// and must outlive the call, and the closing null pointer is not counted.
CommandForm selected(const std::vector<std::string>& arguments) {
    std::vector<std::vector<char>> storage;
    std::vector<char*> vector;
    for (const std::string& argument : arguments) storage.emplace_back(argument.c_str(), argument.c_str() + argument.size() + 1);
    for (auto& text : storage) vector.push_back(text.data());
    vector.push_back(nullptr);
    return vorlix::select_form(static_cast<std::int32_t>(arguments.size()), vector.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    // No arguments at all is a case too, without even a program name.
    std::vector<std::string> arguments(data.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::string& argument : arguments) argument = fuzzed_argument(data);
    model::Faults faults;
    faults.failing_open = data.ConsumeIntegralInRange(0, 8);
    faults.failing_read = data.ConsumeIntegralInRange(0, 24);
    faults.failing_write = data.ConsumeIntegralInRange(0, 24);
    faults.read_size = data.ConsumeIntegralInRange<std::int32_t>(1, 1100);
    faults.interactive_output = data.ConsumeBool();

    // libFuzzer calls this function many times in one process, so what the last input left in the
    // double must go first.
    platform_double::reset();
    std::map<std::string, std::string> files;
    std::set<std::string> seen;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& name = arguments[index];
        // A repeated name keeps what it drew first. A second draw could make it a directory in the
        // double while the map still held its bytes for the model.
        if (!seen.insert(name).second) continue;
        switch (data.ConsumeIntegralInRange(0, 3)) {
        case 0: break;  // missing
        // A directory stays out of the map, so to the model it is the same as a missing name.
        case 1: platform_double::put_directory(name); break;
        default:
            files[name] = fuzz::fuzzed_bytes(data, 6000);
            platform_double::put_file(name, files[name]);
            break;
        }
    }
    model::script_on_double(faults);

    const CommandForm form = form_by_the_rules(arguments);
    // The selection is checked directly, because the run below tells the usage and version screens
    // apart from nothing: for them only the return code is checked.
    fuzz::require(selected(arguments) == form, "the form is chosen by the count and the first bytes of arguments 1 and 3");
    fuzz::require(test_support::run_program(arguments) == 0, "every form ends with return code 0");
    if (form == CommandForm::listing) {
        // The program name is no file to list; with no arguments, begin() + 1 would lie past the
        // end.
        const std::vector<std::string> names(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
        const model::Listing expected = model::list_files(names, files, faults);
        fuzz::require(platform_double::standard_output() == expected.output,
                      "a listing prints each name's title and first lines, or its not-found message, and nothing else");
        // The parentheses make a vector of that many 25s: three pauses expect {25, 25, 25}, so an
        // extra, lacking or different delay breaks the rule.
        fuzz::require(platform_double::delays() == std::vector<std::int32_t>(static_cast<std::size_t>(expected.pauses), 25),
                      "each name that does not open costs one pause of 25 ticks");
    }
    if (form == CommandForm::transfer) fuzz::require(platform_double::standard_output().empty(), "the transfer prints nothing");
    return 0;
}
