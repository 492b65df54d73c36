// Every platform call of a run fails in turn. A listing then prints exactly
// what the model of the rules says for that failure and ends with code 0; a
// transfer ends with code 0, prints nothing and loses nothing.
#include <algorithm>
#include <map>
#include <optional>

#include "double_fixture.h"
#include "output_cases.h"
#include "platform/dos.h"
#include "tests/model/on_double.h"
#include "tests/support/texts.h"

namespace {

using platform_double::Call;
using test_support::run_program;

// The model's terms for "the nth call of the run fails".
model::Faults faults_of_call(const std::vector<Call>& log, int nth) {
    const Call kind = log.at(static_cast<std::size_t>(nth - 1));
    // The model numbers failures within one kind of call, so the first nth entries are searched
    // for that kind, the call itself included. In a log of Open, Read, Read, Close the third call
    // gives Read and 2.
    const int of_kind = static_cast<int>(std::count(log.begin(), log.begin() + nth, kind));
    model::Faults faults;
    switch (kind) {
    case Call::Open: faults.failing_open = of_kind; break;
    case Call::Read: faults.failing_read = of_kind; break;
    case Call::Write: faults.failing_write = of_kind; break;
    default: break;  // a failed close of a file that was only read changes nothing a listing shows
    }
    return faults;
}

class ListingFaultSweep : public OnPlatformDouble, public ::testing::WithParamInterface<OutputCase> {
  protected:
    // missing and folder have no entry in files, so the model is given no text for them. news
    // stands twice, so one name comes up again after the others.
    const std::vector<std::string> names{"news", "missing", "big", "folder", "long", "empty", "news"};
    std::map<std::string, std::string> files;

    void SetUp() override {
        OnPlatformDouble::SetUp();
        std::string big;
        // The lines are 128 or 129 bytes long, 5151 in all, so where reads are limited to 100
        // bytes a single line takes more than one read.
        for (int i = 1; i <= 40; ++i) big += "line " + std::to_string(i) + " " + std::string(120, 'b') + "\n";
        files = {{"news", "n1\nn2\nn3\n"}, {"big", big}, {"long", std::string(5000, 'L') + "\nend"}, {"empty", ""}};
        put_files();
    }
    // The sweep calls this again after each reset, so the output settings are put back together
    // with the files.
    void put_files() const {
        for (const auto& [name, bytes] : files) platform_double::put_file(name, bytes);
        platform_double::put_directory("folder");
        GetParam().put_on_double();
    }
    // The failures under this output and read size, in the model's terms.
    model::Faults under_output(model::Faults faults) const {
        // faults_of_call fills in the failing call alone; these two fields come from the
        // parameter. Empty faults give the model's run without a failure.
        faults.read_size = GetParam().read_size;
        faults.interactive_output = GetParam().interactive;
        return faults;
    }
    std::vector<std::string> arguments() const {
        std::vector<std::string> all{"vorlix"};
        all.insert(all.end(), names.begin(), names.end());
        return all;
    }
};

TEST_P(ListingFaultSweep, EveryCallFailingInTurnCutsTheOutputAsTheRulesSay) {
    // The run without a failure comes first, and a mismatch ends the test here, since the sweep
    // takes its calls from this run's log.
    ASSERT_EQ(run_program(arguments()), 0);
    ASSERT_EQ(platform_double::standard_output(), model::list_files(names, files, under_output({})).output);
    const std::vector<Call> log = platform_double::call_log();
    // A short log would let the loop below pass after trying next to nothing.
    ASSERT_GT(log.size(), 20u);
    for (int nth = 1; nth <= static_cast<int>(log.size()); ++nth) {
        platform_double::reset();
        put_files();
        // nth is a place in the first run's log, so the setup must be the same as for that run;
        // otherwise another kind of call could fail than the model is told.
        platform_double::fail_any_call(nth, dos::ERROR_ACTION_NOT_KNOWN);
        const model::Listing expected = model::list_files(names, files, under_output(faults_of_call(log, nth)));
        EXPECT_EQ(run_program(arguments()), 0) << "call " << nth;
        EXPECT_EQ(platform_double::standard_output(), expected.output) << "call " << nth;
        // The model gives a count and the double a list, so 2 pauses are compared as {25, 25}: the
        // number and the lengths are both checked.
        EXPECT_EQ(platform_double::delays(), std::vector<std::int32_t>(static_cast<std::size_t>(expected.pauses), 25)) << "call " << nth;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ListingFaultSweep, ::testing::ValuesIn(output_cases()), output_case_name);

// An empty optional leaves the file out, while an empty string puts a file of no bytes there. With
// same_file both names lead to the destination's file, and source is not looked at.
struct TransferCase {
    const char* what;
    std::optional<std::string> destination;
    std::optional<std::string> source;
    bool same_file = false;
    friend void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.what; }
};

std::string long_source() {
    // The length 17 is given because the text holds a zero byte: taken as a plain C string it
    // would end after 11 characters.
    return std::string("with a zero\0byte\n", 17) + std::string(5000, 'L') + "\n" + test_support::numbered_lines(1200) + "no line feed";
}

class TransferFaultSweep : public OnPlatformDouble, public ::testing::WithParamInterface<TransferCase> {
  protected:
    void put_files() const {
        const TransferCase& c = GetParam();
        if (c.destination) platform_double::put_file(model::transfer_destination, *c.destination);
        if (c.same_file)
            platform_double::link_file(model::transfer_destination, model::transfer_source);
        else if (c.source)
            platform_double::put_file(model::transfer_source, *c.source);
    }
};

// The codes that steer the opener for appending: not found, none recorded,
// and the others.
TEST_P(TransferFaultSweep, EveryCallFailingInTurnLosesNothing) {
    put_files();
    // Taken before the first run and used in all rounds, since put_files makes the same files
    // again each time.
    const model::TransferFiles before = model::transfer_files_on_double(GetParam().same_file);
    ASSERT_EQ(run_program(model::transfer_arguments()), 0);
    EXPECT_EQ(model::transfer_loss(before, model::transfer_files_on_double(GetParam().same_file)), "");
    const int calls = platform_double::calls_made();
    for (int nth = 1; nth <= calls; ++nth) {
        for (std::int32_t code : {dos::ERROR_OBJECT_NOT_FOUND, 0, dos::ERROR_DISK_FULL, dos::ERROR_OBJECT_IN_USE}) {
            platform_double::reset();
            put_files();
            platform_double::fail_any_call(nth, code);
            EXPECT_EQ(run_program(model::transfer_arguments()), 0) << "call " << nth << ", code " << code;
            EXPECT_EQ(platform_double::standard_output(), "") << "call " << nth << ", code " << code;
            // After the commit a failed call is tried again: the run itself ends all or nothing.
            EXPECT_EQ(model::transfer_loss(before, model::transfer_files_on_double(GetParam().same_file)), "") << "call " << nth << ", code " << code;
            // No reset comes before this second run, so it starts from whatever the failed one
            // left behind. The files are still compared with those from before both runs.
            EXPECT_EQ(run_program(model::transfer_arguments()), 0);
            EXPECT_EQ(model::transfer_loss(before, model::transfer_files_on_double(GetParam().same_file)), "")
                << "after call " << nth << ", code " << code;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TransferFaultSweep,
                         ::testing::Values(TransferCase{"existing_destination", "d1\nd2\n", "s1\ns2\ns3\n"},
                                           TransferCase{"missing_destination", std::nullopt, "s1\ns2\ns3\n"},
                                           TransferCase{"long_source_with_zero_bytes", "d1\n", long_source()}, TransferCase{"empty_source", "", ""},
                                           TransferCase{"same_file_twice", "d1\nd2\n", std::nullopt, true}),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
