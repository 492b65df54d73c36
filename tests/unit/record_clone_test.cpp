// The record's copy of a rest of whole blocks: shared with SOURCE where the
// file system clones, copied where it does not, from the block that holds
// the moved part's end, the skip before the rest named in the plan; a record
// of the release before, whose copy held the rest alone, is still finished.
#include <algorithm>
#include <cstring>

#include "double_fixture.h"
#include "forced_writes.h"
#include "platform/dos.h"
#include "tests/model/on_double.h"
#include "tests/support/texts.h"
#include "transfer/record_format.h"

namespace {

using platform_double::Call;
using test_support::numbered_lines;
using test_support::run_program;

const std::vector<std::string> transfer = model::transfer_arguments();

const std::string old_dest = "d\n";
// The moved part ends inside a block; the rest, longer than the moved part,
// reaches four blocks past it, so that moving it to the front writes over
// bytes of its own.
const std::string moved = numbered_lines(1000);
const std::string rest = numbered_lines(2000, "line", 1001);
const std::string source = moved + rest;
const auto skip = static_cast<std::int64_t>(moved.size()) % dos::clone_block;

std::string record_name() {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name)) return name;
    return "";
}

transfer::RecordPlan plan_of(const std::string& record) {
    transfer::RecordPlan plan{};
    std::memcpy(&plan, record.data(), sizeof plan);
    return plan;
}

int count_of(Call call) {
    const std::vector<Call> log = platform_double::call_log();
    return static_cast<int>(std::count(log.begin(), log.end(), call));
}

// How the file system takes the clone.
enum class Clone { shares_blocks, refused, fails };

struct Way {
    const char* what;
    Clone clone;
};

const Way ways[] = {
    {"a file system that clones", Clone::shares_blocks}, {"one that refuses clones", Clone::refused}, {"a clone that fails", Clone::fails}};

class RecordClone : public OnPlatformDouble {
  protected:
    void lay_out(Clone clone) {
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_file("dest", old_dest);
        platform_double::put_file("src", source);
        if (clone == Clone::refused) platform_double::refuse_clones();
        if (clone == Clone::fails) platform_double::fail_call(Call::CloneRange, 1, dos::ERROR_DEVICE_FAILED);
    }
    // Killed just after the commit was forced: the record is whole, SOURCE's front not yet written.
    std::string killed_after_commit(Clone clone) {
        lay_out(clone);
        EXPECT_EQ(run_program(transfer), 0);
        const std::vector<Call> log = platform_double::call_log();
        int forced = 0, after_commit = 0;
        for (std::size_t i = 0; i < log.size() && after_commit == 0; ++i)
            if (log[i] == Call::SyncFile && ++forced == forced_write::commit) after_commit = static_cast<int>(i) + 2;
        lay_out(clone);
        platform_double::crash_at_call(after_commit, platform_double::keep_all());
        EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
        return record_name();
    }
    // The recovery finishes the run, and the same transfer moves the next 1000 lines after it.
    void expect_finished(const char* what) {
        EXPECT_EQ(platform_double::file("dest"), old_dest + numbered_lines(2000)) << what;
        EXPECT_EQ(platform_double::file("src"), numbered_lines(1000, "line", 2001)) << what;
        EXPECT_EQ(record_name(), "") << what;
        EXPECT_EQ(platform_double::standard_error(), "") << what;
    }
    void expect_moved(const char* what) {
        EXPECT_EQ(platform_double::file("dest"), old_dest + moved) << what;
        EXPECT_EQ(platform_double::file("src"), rest) << what;
        EXPECT_EQ(record_name(), "") << what;
        EXPECT_EQ(platform_double::standard_error(), "") << what;
    }
};

// Each way moves the lines; the record of each, left by a kill after the
// commit, holds the moved part's last bytes of their block and then the rest,
// and the next transfer finishes it.
TEST_F(RecordClone, TheCopyStartsOnTheBlockOfTheMovedPartsEndWhateverTheCloneDoes) {
    for (const Way& way : ways) {
        lay_out(way.clone);
        EXPECT_EQ(run_program(transfer), 0) << way.what;
        expect_moved(way.what);
        EXPECT_EQ(count_of(Call::CloneRange), 1) << way.what;

        const std::string record = killed_after_commit(way.clone);
        ASSERT_NE(record, "") << way.what;
        const std::string bytes = *platform_double::file(record);
        EXPECT_EQ(plan_of(bytes).rest_skip, skip) << way.what;
        const auto rest_at = static_cast<std::size_t>(transfer::record_rest_at + skip);
        EXPECT_EQ(bytes.substr(rest_at, rest.size()), rest) << way.what;
        if (way.clone == Clone::shares_blocks) {
            EXPECT_EQ(bytes.substr(static_cast<std::size_t>(transfer::record_rest_at), static_cast<std::size_t>(skip)),
                      moved.substr(moved.size() - static_cast<std::size_t>(skip)));
        }
        EXPECT_EQ(run_program(transfer), 0) << way.what;
        expect_finished(way.what);
    }
}

// The first write of the front takes the cloned rest from SOURCE itself; a
// try of it that fails after it moved part of the rest over itself is made
// again from the record's copy, not from SOURCE's half-moved bytes.
TEST_F(RecordClone, AFrontWriteTriedAgainTakesTheRecordsCopy) {
    lay_out(Clone::shares_blocks);
    platform_double::before_call(Call::CopyRange, 2, [] {
        std::string half_moved = source;
        half_moved.replace(0, 12288, rest.substr(0, 12288));
        platform_double::set_bytes_on_disk("src", half_moved);
    });
    platform_double::fail_call(Call::CopyRange, 2, dos::ERROR_DEVICE_FAILED);
    EXPECT_EQ(run_program(transfer), 0);
    expect_moved("a front write that failed half way");
}

// The record the release before left, whose copy held the rest alone behind
// a plan with no skip, is finished as it was written.
TEST_F(RecordClone, ARecordWithoutASkipIsFinished) {
    const std::string record = killed_after_commit(Clone::shares_blocks);
    ASSERT_NE(record, "");
    const std::string bytes = *platform_double::file(record);
    transfer::RecordPlan plan = plan_of(bytes);
    // The plan as it stood before the skip: the same fields up to DEST's end sum.
    std::string skipless(reinterpret_cast<const char*>(&plan), offsetof(transfer::RecordPlan, rest_skip));
    skipless.replace(0, 8, "VORLIXR5");
    const std::uint64_t sum = transfer::checksum_of(skipless.data(), static_cast<std::int64_t>(skipless.size()));
    skipless.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    const auto rest_at = static_cast<std::size_t>(transfer::record_rest_at);
    std::string earlier =
        skipless + std::string(512 - skipless.size(), '\0') + bytes.substr(512, rest_at - 512) + bytes.substr(rest_at + static_cast<std::size_t>(skip));
    platform_double::put_file(record, earlier);
    platform_double::set_protection(record, 0600);
    EXPECT_EQ(run_program(transfer), 0);
    expect_finished("a record without a skip");
}

}  // namespace
