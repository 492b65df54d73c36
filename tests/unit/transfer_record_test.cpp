// The crash record: a transfer cut off before or after its commit is undone
// or finished by the next transfer of its source; a record that fails a
// check of trust is never followed, holds its source back, and never leads a
// transfer to touch another file or lose a line.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <tuple>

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
// The rewrite's copy of the rest from the record to SOURCE's front: the run's
// first CopyRange, since a rest too short to clone is copied into the record
// through the piece buffer.
constexpr int front_copy = 1;

const std::string old_dest = "d\n";
const std::string source = numbered_lines(1300);
const std::string moved = numbered_lines(1000);
const std::string rest = numbered_lines(300, "line", 1001);

std::string record_name() {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name)) return name;
    return "";
}

// A fresh double with the two files; without birth times, as ext4 with
// small inodes, NFS and FUSE, and with a freed inode number given out again.
void lay_out(bool without_birth_times) {
    platform_double::reset();
    test_support::start_runtime_afresh();
    if (without_birth_times) {
        platform_double::reuse_freed_inodes();
        platform_double::forget_birth_times();
    }
    platform_double::put_file("dest", old_dest);
    platform_double::put_file("src", source);
}

// The index, counted as crash_at_call counts, of the nth call of the kind in a clean run.
// The place of the nth such call in the run just made, counted from 1.
int index_in_log(Call call, int nth) {
    const std::vector<Call> log = platform_double::call_log();
    int seen = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i] == call && ++seen == nth) return static_cast<int>(i) + 1;
    ADD_FAILURE() << "no such call";
    return 0;
}

int index_of(Call call, int nth, bool without_birth_times = false) {
    lay_out(without_birth_times);
    EXPECT_EQ(run_program(transfer), 0);
    return index_in_log(call, nth);
}

class TransferRecord : public OnPlatformDouble {
  protected:
    // A transfer killed just before the given call, all it wrote kept.
    void crash_before(Call call, int nth, bool without_birth_times = false) {
        const int at = index_of(call, nth, without_birth_times);
        lay_out(without_birth_times);
        platform_double::put_file("third", "third\n");
        platform_double::crash_at_call(at, platform_double::keep_all());
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
        record = record_name();
        ASSERT_FALSE(record.empty());
    }
    // After the commit: the destination holds the lines, the source is whole.
    void crash_after_commit() {
        crash_before(Call::CopyRange, front_copy);
        ASSERT_EQ(platform_double::file("dest"), old_dest + moved);
    }
    // Before the commit, with the lines appended but not yet forced.
    void crash_before_commit() {
        crash_before(Call::SyncFile, forced_write::destination);
        ASSERT_EQ(platform_double::file("dest"), old_dest + moved);
        ASSERT_EQ(platform_double::file("src"), source);
    }
    // Killed before each call, then after_the_crash: two transfers move every
    // line once, leave no record and say nothing.
    void expect_finished_after_each_crash(const std::vector<std::pair<Call, int>>& crashes,
                                          const std::function<void(const std::string& record)>& after_the_crash) {
        for (auto [call, nth] : crashes) {
            crash_before(call, nth);
            after_the_crash(record);
            EXPECT_EQ(run_program(transfer), 0);
            EXPECT_EQ(run_program(transfer), 0);
            EXPECT_EQ(platform_double::file("dest"), old_dest + source) << nth;
            EXPECT_FALSE(platform_double::file("src")) << nth;
            EXPECT_EQ(record_name(), "") << nth;
            EXPECT_EQ(platform_double::standard_error(), "") << nth;
        }
    }
    std::string record;
};

TEST_F(TransferRecord, AfterTheCommitTheNextTransferFinishesTheRun) {
    crash_after_commit();
    EXPECT_EQ(run_program(transfer), 0);
    // The run is finished, then the next 300 lines move as usual.
    EXPECT_EQ(platform_double::file("dest"), old_dest + source);
    EXPECT_FALSE(platform_double::file("src"));
    EXPECT_EQ(record_name(), "");
}

// A writer that appends to a file after the crash, under the locks.
void append_to(const std::string& name, const std::string& bytes) {
    platform_double::start_process();
    platform_double::append_under_lock(name, bytes);
}

// A line of the writers, which no moved line equals.
const std::string writers_line = "w\n";

// Before the commit the next transfer looks for the moved lines in the
// destination, as one table says (recovery.cpp, doc/guarantees.md): a row for each way
// the crash and what came after it can leave the destination. After the
// run is finished or undone, the same transfer moves the next lines.
struct DestinationCase {
    const char* what;
    bool appended;                                           // killed after the append, before its commit; else before the append
    std::function<void()> after_the_crash;                   // what happens to the destination before the next transfer
    std::vector<std::pair<std::string, std::string>> files;  // the files after the next transfer; "" for none or empty
    const char* said;                                        // a part of what it says on standard error; "" for nothing
    bool held_back = false;                                  // the record stays
    friend void PrintTo(const DestinationCase& c, std::ostream* out) { *out << c.what; }
};

class DestinationAfterACrash : public TransferRecord, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(DestinationAfterACrash, EndsWithEveryLineOnceOrHeldBack) {
    const DestinationCase& row = GetParam();
    if (row.appended)
        crash_before_commit();
    else
        crash_before(Call::WriteOnce, 1);
    row.after_the_crash();
    EXPECT_EQ(run_program(transfer), 0);
    for (const auto& [name, bytes] : row.files) {
        if (bytes.empty()) {
            EXPECT_EQ(platform_double::file(name).value_or(""), "") << name;
        } else {
            EXPECT_TRUE(platform_double::file(name) == bytes) << name << " holds " << platform_double::file(name).value_or("nothing").size() << " bytes";
        }
    }
    if (std::string(row.said).empty()) {
        EXPECT_EQ(platform_double::standard_error(), "");
    } else {
        EXPECT_NE(platform_double::standard_error().find(row.said), std::string::npos) << platform_double::standard_error();
    }
    EXPECT_EQ(record_name() != "", row.held_back);
}

const char* const maybe_twice = "vielleicht doppelt";
const char* const held = "zurueckgehalten";

// The source and its record become the source's owner's, another user than the one who runs the transfer.
void to_the_sources_owner() {
    platform_double::set_owner("src", 4242, 4242);
    platform_double::set_owner(record_name(), 4242, 4242);
}

// The moved bytes as zeros from the given offset on, as a power cut leaves an append whose length reached the disk and not all its data.
std::string zeroed_from(std::size_t from) { return moved.substr(0, from) + std::string(moved.size() - from, '\0'); }

INSTANTIATE_TEST_SUITE_P(
    Table, DestinationAfterACrash,
    ::testing::Values(
        DestinationCase{"landed_whole", true, [] {}, {{"dest", old_dest + source}, {"src", ""}}, ""},
        DestinationCase{"landed_whole_with_a_writers_line_behind",
                        true,
                        [] { append_to("dest", writers_line); },
                        {{"dest", old_dest + moved + writers_line + rest}, {"src", ""}},
                        ""},
        DestinationCase{"landed_whole_behind_a_writers_line",
                        true,
                        [] { platform_double::set_bytes_on_disk("dest", old_dest + writers_line + moved); },
                        {{"dest", old_dest + writers_line + moved + rest}, {"src", ""}},
                        ""},
        DestinationCase{"torn_inside_a_line",
                        true,
                        [] { platform_double::set_bytes_on_disk("dest", old_dest + moved.substr(0, 100)); },
                        {{"dest", old_dest + source}, {"src", ""}},
                        ""},
        DestinationCase{"read_as_zeros",
                        true,
                        [] { platform_double::set_bytes_on_disk("dest", old_dest + zeroed_from(0)); },
                        {{"dest", old_dest + source}, {"src", ""}},
                        ""},
        DestinationCase{"read_as_zeros_after_its_first_sectors",
                        true,
                        [] { platform_double::set_bytes_on_disk("dest", old_dest + zeroed_from(1024)); },
                        {{"dest", old_dest + source}, {"src", ""}},
                        ""},
        // Torn at a sector boundary of the file, as a write is torn.
        DestinationCase{"torn_with_a_writers_line_behind",
                        true,
                        [] { platform_double::set_bytes_on_disk("dest", old_dest + moved.substr(0, 510) + writers_line); },
                        {{"dest", old_dest + moved.substr(0, 510) + writers_line}, {"src", source}},
                        held,
                        true},
        // Before the append a writer's line that begins as the first moved line does: not ours.
        DestinationCase{"nothing_appended_and_a_writers_line_that_begins_as_the_first_moved_line",
                        false,
                        [] { append_to("dest", "line 1x\n"); },
                        {{"dest", old_dest + "line 1x\n" + moved}, {"src", rest}},
                        ""},
        DestinationCase{"torn_with_a_writers_line_coming_before_its_completion",
                        true,
                        [] {
                            platform_double::set_bytes_on_disk("dest", old_dest + moved.substr(0, 100));
                            // A writer that takes no lock appends while the recovery runs.
                            platform_double::before_call(Call::WriteOnce, platform_double::calls_made(Call::WriteOnce) + 1, [] {
                                dos::FileHandle writer = dos::Open("dest", dos::MODE_APPENDONLY);
                                dos::WriteOnce(writer, writers_line.data(), static_cast<std::int64_t>(writers_line.size()));
                                dos::Close(writer);
                            });
                        },
                        {{"dest", old_dest + moved.substr(0, 100) + writers_line + moved.substr(100)}, {"src", source}},
                        held,
                        true},
        DestinationCase{"nothing_appended", false, [] {}, {{"dest", old_dest + moved}, {"src", rest}}, ""},
        DestinationCase{"nothing_appended_and_a_writers_line_equal_to_the_first_moved_line",
                        false,
                        [] { append_to("dest", "line 1\n"); },
                        {{"dest", old_dest + "line 1\n" + moved}, {"src", rest}},
                        ""},
        DestinationCase{"rotated",
                        true,
                        [] {
                            platform_double::link_file("dest", "dest.1");
                            platform_double::remove_file("dest");
                        },
                        {{"dest.1", old_dest + moved}, {"dest", moved}, {"src", rest}},
                        maybe_twice},
        // DEST changed below its old length: its bytes behind that length tell nothing.
        DestinationCase{"rotated_by_copy_and_truncate_then_grown_again",
                        true,
                        [] {
                            platform_double::put_file("dest.1", old_dest + moved);
                            platform_double::set_bytes_on_disk("dest", writers_line + "x\n");
                        },
                        {{"dest.1", old_dest + moved}, {"dest", writers_line + "x\n" + moved}, {"src", rest}},
                        maybe_twice},
        DestinationCase{"cut_at_its_front_as_the_source_of_the_next_queue",
                        true,
                        [] { platform_double::set_bytes_on_disk("dest", moved + writers_line); },
                        {{"dest", moved + writers_line + rest}, {"src", ""}},
                        ""},
        DestinationCase{"removed", true, [] { platform_double::remove_file("dest"); }, {{"dest", moved}, {"src", rest}}, maybe_twice},
        DestinationCase{"another_file",
                        true,
                        [] {
                            platform_double::remove_file("dest");
                            platform_double::put_file("dest", "other\n");
                        },
                        {{"dest", "other\n" + moved}, {"src", rest}},
                        maybe_twice},
        DestinationCase{"emptied", true, [] { platform_double::set_bytes_on_disk("dest", ""); }, {{"dest", moved}, {"src", rest}}, maybe_twice},
        DestinationCase{
            "not_readable", true, [] { platform_double::make_write_only("dest"); }, {{"dest", old_dest + moved + moved}, {"src", rest}}, maybe_twice},
        DestinationCase{
            "not_readable_and_nothing_appended", false, [] { platform_double::make_write_only("dest"); }, {{"dest", old_dest + moved}, {"src", rest}}, ""},
        // A record of the source's owner may not change the destination in place, and never has to cut it.
        DestinationCase{"landed_whole_by_a_record_of_the_sources_owner", true, to_the_sources_owner, {{"dest", old_dest + source}, {"src", ""}}, ""},
        DestinationCase{"torn_by_a_record_of_the_sources_owner",
                        true,
                        [] {
                            to_the_sources_owner();
                            platform_double::set_bytes_on_disk("dest", old_dest + moved.substr(0, 100));
                        },
                        {{"dest", old_dest + source}, {"src", ""}},
                        ""},
        DestinationCase{"read_as_zeros_by_a_record_of_the_sources_owner",
                        true,
                        [] {
                            to_the_sources_owner();
                            platform_double::set_bytes_on_disk("dest", old_dest + zeroed_from(0));
                        },
                        {{"dest", old_dest + zeroed_from(0)}, {"src", source}},
                        held,
                        true}),
    [](const auto& row) { return std::string(row.param.what); });

// Another process's lease on DEST refuses recovery's open of it for now:
// the lines cannot be looked for, so the record holds SOURCE back, and the
// next transfer, the lease gone, finds them there and moves nothing twice.
TEST_F(TransferRecord, ALeaseElsewhereOnTheDestinationHoldsTheRecoveryBack) {
    crash_before_commit();
    // The record is opened in SOURCE's directory first, then DEST to be read.
    platform_double::before_call(Call::OpenIn, platform_double::calls_made(Call::OpenIn) + 2, [] { platform_double::lease_elsewhere("dest", 1); });
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + moved);
    EXPECT_EQ(platform_double::file("src"), source);
    EXPECT_NE(record_name(), "");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + source);
    EXPECT_EQ(platform_double::file("src").value_or(""), "");
}

// The lines found in the destination are written once more where they
// landed and forced by this run before the commit is written: the run that
// died never forced them, and a power cut right after the commit must not
// lose them. Failing that force, the record stays and nothing more moves.
TEST_F(TransferRecord, BeforeTheCommitLinesFoundAreForcedByTheRunThatCommits) {
    // Killed before the append was forced: DEST's lines are in the page cache only.
    const int at = index_of(Call::SyncFile, forced_write::destination);
    auto killed_before_commit = [&] {
        lay_out(false);
        platform_double::kill_at_call(at);
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
    };
    killed_before_commit();
    const int calls_before = platform_double::calls_made();
    EXPECT_EQ(run_program(transfer), 0);
    const std::vector<Call> log = platform_double::call_log();
    // The rewrite's first copy follows the commit.
    auto copy = std::find(log.begin() + calls_before, log.end(), Call::CopyRange);
    ASSERT_NE(copy, log.end());
    const int after_commit = static_cast<int>(copy - log.begin()) + 1;

    killed_before_commit();
    platform_double::crash_at_call(after_commit, platform_double::drop_all());
    EXPECT_EQ(run_program(transfer), platform_double::killed_return_code);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == old_dest + source);
    EXPECT_FALSE(platform_double::file("src"));

    crash_before_commit();
    platform_double::fail_call(Call::SyncFile, platform_double::calls_made(Call::SyncFile) + 1, dos::ERROR_ACTION_NOT_KNOWN);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("src") == source);
    EXPECT_NE(record_name(), "");
}

// A reboot may number the disks anew, and btrfs gives a new device number
// at every mount: the record is found and followed all the same, at every
// phase, and the lines are moved once.
TEST_F(TransferRecord, ARecordIsFollowedAfterTheDiskIsNumberedAnew) {
    expect_finished_after_each_crash({{Call::SyncFile, forced_write::destination},
                                      {Call::CopyRange, front_copy},
                                      {Call::SyncFile, forced_write::cutting},
                                      {Call::SetFileSize, 1},
                                      {Call::DeleteIn, 1}},
                                     [](const std::string&) { platform_double::renumber_device(7); });
}

// On a file system whose inode numbers do not last (FUSE reporting node
// ids, new once the kernel forgets a file), SOURCE and DEST come back from a
// crash under other numbers: the record is found by SOURCE's name in its
// directory and proved SOURCE's by its content, before and after the
// commit and before the cut.
TEST_F(TransferRecord, WhereInodeNumbersDoNotLastTheRecordIsFoundBySourcesName) {
    const auto arrange = [] {
        lay_out(true);
        platform_double::share_file_system();
    };
    for (auto [call, nth] : {std::pair{Call::SyncFile, forced_write::destination}, std::pair{Call::CopyRange, front_copy},
                             std::pair{Call::SyncFile, forced_write::cutting}, std::pair{Call::SetFileSize, 1}}) {
        arrange();
        ASSERT_EQ(run_program(transfer), 0);
        const int at = index_in_log(call, nth);
        ASSERT_GT(at, 0);
        arrange();
        platform_double::crash_at_call(at, platform_double::keep_all());
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
        ASSERT_NE(record_name(), "");
        platform_double::give_new_inode("src");
        platform_double::give_new_inode("dest");
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), old_dest + source) << nth;
        // On a shared file system an emptied SOURCE stays, empty.
        EXPECT_EQ(platform_double::file("src"), "") << nth;
        EXPECT_EQ(record_name(), "") << nth;
        EXPECT_EQ(platform_double::standard_error(), "") << nth;
    }
}

// A run that could not ask its files' kind of file system took them for
// shared ones and named its record by SOURCE's name; the next run, which
// finds them local, looks under that name too, and proves the record
// SOURCE's by its content, not by an inode number that run did not count
// on: the lines move once, and a record of a SOURCE made anew since is no
// run's record of the new one.
TEST_F(TransferRecord, ARecordNamedBySourcesNameIsFoundWhereTheFileSystemIsLocal) {
    const std::string queue = numbered_lines(3000, "new", 1);
    for (bool made_anew : {false, true}) {
        for (auto [call, nth] : {std::pair{Call::SyncFile, forced_write::destination}, std::pair{Call::CopyRange, front_copy},
                                 std::pair{Call::SyncFile, forced_write::cutting}, std::pair{Call::SetFileSize, 1}}) {
            lay_out(false);
            platform_double::fail_call(Call::FileSystemOf, 0, dos::ERROR_ACTION_NOT_KNOWN);
            ASSERT_EQ(run_program(transfer), 0);
            const int at = index_in_log(call, nth);
            ASSERT_GT(at, 0);
            lay_out(false);
            platform_double::fail_call(Call::FileSystemOf, 0, dos::ERROR_ACTION_NOT_KNOWN);
            platform_double::crash_at_call(at, platform_double::keep_all());
            ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
            ASSERT_EQ(record_name().rfind(".vorlix-name-", 0), 0u) << nth;
            platform_double::forget_failures();
            const std::string dest_now = *platform_double::file("dest");
            if (made_anew) {
                platform_double::start_process();
                platform_double::remove_file("src");
                platform_double::put_file("src", queue);
                EXPECT_EQ(run_program(transfer), 0);
                EXPECT_TRUE(platform_double::file("dest") == dest_now + numbered_lines(1000, "new", 1)) << nth;
                EXPECT_TRUE(platform_double::file("src") == numbered_lines(2000, "new", 1001)) << nth;
                EXPECT_NE(platform_double::standard_error().find("passte zu keiner Datei mehr"), std::string::npos) << nth;
            } else {
                EXPECT_EQ(run_program(transfer), 0);
                EXPECT_EQ(run_program(transfer), 0);
                EXPECT_TRUE(platform_double::file("dest") == old_dest + source) << nth;
                EXPECT_EQ(platform_double::file("src").value_or(""), "") << nth;
                EXPECT_EQ(platform_double::standard_error(), "") << nth;
            }
            EXPECT_EQ(record_name(), "") << nth << " " << made_anew;
        }
    }
}

// Where the file system keeps no birth time, a source removed after a crash
// and a new queue made under the freed inode number get the same record
// name. The record matches no state its run can have left in the new file:
// it is removed, with a message, and the new lines move as any others.
TEST_F(TransferRecord, ARecordOfARemovedSourceIsNotAppliedToANewFileOfItsInode) {
    const std::string queue = numbered_lines(3000, "new", 1);
    for (auto [call, nth] : {std::pair{Call::SyncFile, forced_write::destination}, std::pair{Call::CopyRange, front_copy},
                             std::pair{Call::SyncFile, forced_write::cutting}, std::pair{Call::SetFileSize, 1}}) {
        crash_before(call, nth, true);
        const std::uint64_t inode = platform_double::status("src")->inode;
        const std::string dest_now = *platform_double::file("dest");
        platform_double::start_process();
        platform_double::remove_file("src");
        platform_double::put_file("src", queue);
        ASSERT_EQ(platform_double::status("src")->inode, inode);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_TRUE(platform_double::file("dest") == dest_now + numbered_lines(1000, "new", 1)) << nth;
        EXPECT_TRUE(platform_double::file("src") == numbered_lines(2000, "new", 1001)) << nth;
        EXPECT_NE(platform_double::standard_error().find("passte zu keiner Datei mehr"), std::string::npos) << nth;
    }
}

// A finished record that a power cut brings back is told finished by its
// marker, which is never longer than the moved part: where that is shorter
// than a marker, the record's removal is forced, and nothing comes back.
TEST_F(TransferRecord, AFinishedRecordWithAShortMarkerDoesNotComeBackAfterAPowerCut) {
    platform_double::put_file("dest", old_dest);
    platform_double::put_file("src", "a\n");
    // Without the lease the emptied source stays, and its emptying alone would not force the removal.
    platform_double::refuse_leases();
    EXPECT_EQ(run_program(transfer), 0);
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(record_name(), "");
    EXPECT_TRUE(platform_double::file("dest") == old_dest + "a\n");
}

// The name of the earlier layout, which held the device number first.
std::string earlier_name() {
    const dos::FileStatus status = *platform_double::status("src");
    char name[80];
    std::snprintf(name, sizeof name, ".vorlix-%016llx-%016llx-%016llx%08x", static_cast<unsigned long long>(status.device),
                  static_cast<unsigned long long>(status.inode), static_cast<unsigned long long>(status.birth_seconds), status.birth_nanoseconds);
    return name;
}

// The record that a run left, as the earlier version wrote it: its plan
// named both files by device too, and whether DEST was made; its copy of the
// rest began at the copy's start, with no skip before it.
void into_the_earlier_layout(const std::string& record) {
    const std::string bytes = *platform_double::file(record);
    transfer::RecordPlan plan{};
    std::memcpy(&plan, bytes.data(), sizeof plan);
    std::string earlier = "VORLIXR2";
    const auto put = [&](std::uint64_t value) { earlier.append(reinterpret_cast<const char*>(&value), sizeof value); };
    for (const transfer::IdentityField& file : {plan.source, plan.destination}) {
        put(platform_double::status("src")->device);
        put(file.inode);
        put(static_cast<std::uint64_t>(file.birth_seconds));
        put(file.birth_nanoseconds);
    }
    put(0);
    for (std::int64_t length : {plan.destination_length, plan.source_length, plan.moved_length}) put(static_cast<std::uint64_t>(length));
    put(plan.moved_checksum);
    put(plan.rest_checksum);
    put(transfer::checksum_of(earlier.data(), static_cast<std::int64_t>(earlier.size())));
    const std::string name = earlier_name();
    const auto rest_at = static_cast<std::size_t>(transfer::record_rest_at);
    platform_double::put_file(
        name, earlier + bytes.substr(earlier.size(), rest_at - earlier.size()) + bytes.substr(rest_at + static_cast<std::size_t>(plan.rest_skip)));
    platform_double::set_protection(name, 0600);
    platform_double::remove_file(record);
}

// A record of the earlier layout is finished as this version's is, before
// and after the commit and while SOURCE is cut.
TEST_F(TransferRecord, ARecordOfTheEarlierLayoutIsFinished) {
    expect_finished_after_each_crash(
        {{Call::SyncFile, forced_write::destination}, {Call::CopyRange, front_copy}, {Call::SyncFile, forced_write::cutting}, {Call::SetFileSize, 1}},
        into_the_earlier_layout);
}

// What lies under the earlier layout's name and is no sound record of it,
// or is the record of one who may not write both files, was written by no
// run: it goes with a line, and SOURCE moves as usual.
TEST_F(TransferRecord, WhatIsNoRunsRecordUnderTheEarlierNameGoesWithALine) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t owner;
        const char* said;
    };
    const std::string random_bytes = "VORLIXR2" + std::string("\x13\x97\xfe\x01\x55\xa0\x42\x07", 8) + std::string(600, '\xa5');
    for (const Case& c : {Case{"random bytes of the running user's", random_bytes, 1000, "keiner Datei mehr"},
                          Case{"random bytes of root's", random_bytes, 0, "keiner Datei mehr"},
                          Case{"the magic alone, removed as a record that never reached the disk whole", "VORLIXR2", 1000, ""},
                          Case{"planted by one who may not write SOURCE", random_bytes, 4242, "nicht schreiben darf"}}) {
        lay_out(false);
        const std::string name = earlier_name();
        platform_double::put_file(name, c.bytes);
        platform_double::set_protection(name, 0600);
        platform_double::set_owner(name, c.owner, c.owner);
        EXPECT_EQ(run_program(transfer), 0) << c.what;
        EXPECT_EQ(platform_double::file("dest"), old_dest + moved) << c.what;
        EXPECT_EQ(platform_double::file("src"), rest) << c.what;
        EXPECT_EQ(record_name(), "") << c.what;
        EXPECT_NE(platform_double::standard_error().find(c.said), std::string::npos) << c.what;
        EXPECT_EQ(platform_double::standard_error().find(name) != std::string::npos, *c.said != '\0') << c.what;
    }
}

// A record of one who may not write SOURCE is no crash record: never
// followed, it goes with a line, and SOURCE moves as it is.
TEST_F(TransferRecord, ARecordOfOneWhoMayNotWriteTheFilesGoesWithALine) {
    crash_before_commit();
    platform_double::set_owner(record, 4242, 4242);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + moved + moved);
    EXPECT_EQ(platform_double::file("src"), rest);
    EXPECT_EQ(platform_double::file("third"), "third\n");
    EXPECT_EQ(record_name(), "");
    EXPECT_EQ(platform_double::standard_error(), "Vorlix: Datei 'src': der Vermerk '" + record +
                                                     "' stammt von jemandem, der die Dateien nicht schreiben darf, und ist entfernt. Nachsehen, wer ihn "
                                                     "hinlegte (ls -l); war es kein Lauf, ist nichts zu tun.\n");
}

// SOURCE's owner and a member of its group who may write both files take
// turns: a run of either that was killed is finished by the other, at any
// call, with nothing held back.
TEST_F(TransferRecord, OwnerAndGroupMemberFinishEachOthersRuns) {
    constexpr std::uint32_t owner = 1000, member = 1002, board = 50;
    const auto arrange = [&](std::uint32_t first) {
        lay_out(false);
        for (std::uint32_t user : {owner, member}) platform_double::set_groups_of_user(user, {user, board});
        for (const char* name : {"src", "dest"}) {
            platform_double::set_owner(name, owner, board);
            platform_double::set_protection(name, 0660);
        }
        platform_double::set_user_id(first);
    };
    for (auto [first, next] : {std::pair{owner, member}, std::pair{member, owner}}) {
        arrange(first);
        ASSERT_EQ(run_program(transfer), 0);
        const int calls = platform_double::calls_made();
        for (int nth = 1; nth <= calls; ++nth) {
            arrange(first);
            platform_double::kill_at_call(nth);
            run_program(transfer);
            platform_double::kill_at_call(0);
            const std::string left = record_name();
            // Once its plan is written; before, it is empty, and goes as a record never written.
            if (!left.empty() && !platform_double::file(left)->empty()) { EXPECT_EQ(platform_double::protection(left), 0660) << nth; }
            platform_double::set_user_id(next);
            EXPECT_EQ(run_program(transfer), 0);
            EXPECT_EQ(run_program(transfer), 0);
            const std::string where = "killed as " + std::to_string(first) + " at call " + std::to_string(nth);
            EXPECT_EQ(platform_double::file("dest"), old_dest + source) << where;
            // Only SOURCE's owner may take the lease that its removal needs.
            EXPECT_EQ(platform_double::file("src").value_or(""), "") << where;
            EXPECT_EQ(record_name(), "") << where;
            EXPECT_EQ(platform_double::standard_error().find(held), std::string::npos) << where;
        }
    }
}

// The record lies beside one name of the source; a source with two names is
// refused, since a transfer through the other name would not find it.
TEST_F(TransferRecord, ASourceWithASecondNameIsRefusedWithAMessage) {
    platform_double::put_file("dest", old_dest);
    platform_double::put_file("src", source);
    platform_double::link_file("src", "elsewhere/src");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest);
    EXPECT_EQ(platform_double::file("src"), source);
    EXPECT_EQ(platform_double::standard_error(),
              "Vorlix: Datei 'src' hat mehr als einen Namen: nichts verschoben! Den zweiten Namen entfernen (ls -li, find "
              "-samefile).\n");
}

// Bytes that writers appended to the source after the crash are kept.
TEST_F(TransferRecord, BytesAppendedAfterTheCrashAreKept) {
    crash_after_commit();
    platform_double::start_process();
    dos::FileHandle writer = dos::Open("src", dos::MODE_APPENDONLY);
    ASSERT_EQ(dos::WriteOnce(writer, "later\n", 6), 6);
    dos::Close(writer);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + source + "later\n");
}

// A crash before the cutting phase is forced, before the cut, and after it.
TEST_F(TransferRecord, TheCutIsMadeOnceAndOnlyOnce) {
    for (auto [call, nth] : {std::pair{Call::SyncFile, forced_write::cutting}, std::pair{Call::SetFileSize, 1}, std::pair{Call::DeleteIn, 1}}) {
        crash_before(call, nth);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), old_dest + source) << nth;
        EXPECT_EQ(record_name(), "") << nth;
    }
}

// A record whose removal a power cut took back can come back holding a later
// record's bytes where its copy of the rest lay (ext4 with data=writeback
// gives freed blocks out again before the removal is on disk). Once its cut
// is made it is finished all the same; before the cut it holds the source back.
TEST_F(TransferRecord, ARecordAtTheCutWithAnotherRecordsCopyIsFinishedOnceTheCutIsMade) {
    const std::string later = numbered_lines(600, "line", 5001);
    for (auto [call, cut] : {std::pair{Call::DeleteIn, true}, std::pair{Call::SetFileSize, false}}) {
        crash_before(call, 1);
        std::string bytes = *platform_double::file(record);
        ASSERT_GT(bytes.size(), 4096u);
        for (std::size_t at = 4096; at < bytes.size(); ++at) bytes[at] = later[at - 4096];
        platform_double::put_file(record, bytes);
        platform_double::set_protection(record, 0600);
        const std::string src_now = *platform_double::file("src");
        EXPECT_EQ(run_program(transfer), 0);
        if (cut) {
            EXPECT_EQ(platform_double::file("dest"), old_dest + source);
            EXPECT_EQ(record_name(), "");
            EXPECT_EQ(platform_double::standard_error(), "");
        } else {
            EXPECT_EQ(platform_double::file("dest"), old_dest + moved);
            EXPECT_EQ(platform_double::file("src"), src_now);
            EXPECT_NE(record_name(), "");
            EXPECT_NE(platform_double::standard_error().find(record), std::string::npos);
        }
    }
}

// A source that cannot be read tells nothing about the cut: the record stays
// until the cut can be looked for.
TEST_F(TransferRecord, ACutThatCannotBeLookedForIsNotTakenAsMade) {
    crash_before(Call::SetFileSize, 1);
    // The record's head and its copy of the rest are read first, then the
    // source's front and the record's copy of it, then the marker, tried three times.
    const int reads_so_far = platform_double::calls_made(Call::ReadAt);
    for (int nth = reads_so_far + 5; nth <= reads_so_far + 7; ++nth) platform_double::fail_call(Call::ReadAt, nth, dos::ERROR_ACTION_NOT_KNOWN);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_NE(record_name(), "");
    platform_double::forget_failures();
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == old_dest + source);
    EXPECT_EQ(record_name(), "");
}

struct TamperCase {
    const char* what;
    std::function<void(const std::string& record)> tamper;
    friend void PrintTo(const TamperCase& c, std::ostream* out) { *out << c.what; }
};

class TamperedRecord : public TransferRecord, public ::testing::WithParamInterface<TamperCase> {};

// A record that is not trusted is never followed: nothing moves from its
// source, and no other file changes, while it is there.
TEST_P(TamperedRecord, IsNotFollowedAndHoldsTheSourceBack) {
    crash_after_commit();
    GetParam().tamper(record);
    const std::string dest_now = *platform_double::file("dest");
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), dest_now);
        EXPECT_EQ(platform_double::file("src"), source);
        EXPECT_EQ(platform_double::file("third"), "third\n");
        EXPECT_NE(record_name(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TamperedRecord,
                         ::testing::Values(TamperCase{"writable_by_its_group", [](const std::string& r) { platform_double::set_protection(r, 0620); }},
                                           TamperCase{"writable_by_others", [](const std::string& r) { platform_double::set_protection(r, 0602); }},
                                           TamperCase{"a_second_link", [](const std::string& r) { platform_double::link_file(r, "elsewhere"); }},
                                           TamperCase{"a_symbolic_link_to_a_third_file",
                                                      [](const std::string& r) {
                                                          platform_double::remove_file(r);
                                                          platform_double::put_symlink(r, "third");
                                                      }},
                                           TamperCase{"a_directory",
                                                      [](const std::string& r) {
                                                          platform_double::remove_file(r);
                                                          platform_double::put_directory(r);
                                                      }}),
                         [](const auto& row) { return std::string(row.param.what); });

// Forged bytes break a checksum: the record is then taken for one that never
// reached the disk whole, or for an earlier phase, or (its copy of the rest)
// not followed at all. The lines it describes may be doubled; none is lost,
// no byte that was not a line of the source is moved, and no other file changes.
TEST_F(TransferRecord, AForgedRecordLosesNothingAndTouchesNoOtherFile) {
    // Killed after the commit, with the source whole, and before the cut, with the source half rewritten.
    for (auto [call, nth, at] :
         {std::tuple{Call::CopyRange, front_copy, 0u}, std::tuple{Call::CopyRange, front_copy, 20u}, std::tuple{Call::CopyRange, front_copy, 515u},
          std::tuple{Call::CopyRange, front_copy, 4100u}, std::tuple{Call::SetFileSize, 1, 0u}, std::tuple{Call::SetFileSize, 1, 515u},
          std::tuple{Call::SetFileSize, 1, 1030u}, std::tuple{Call::SetFileSize, 1, 4100u}}) {
        crash_before(call, nth);
        std::string bytes = *platform_double::file(record);
        if (at >= bytes.size()) continue;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        platform_double::put_file(record, bytes);
        platform_double::set_protection(record, 0600);
        EXPECT_EQ(run_program(transfer), 0) << nth << " " << at;
        EXPECT_EQ(run_program(transfer), 0) << nth << " " << at;
        EXPECT_EQ(platform_double::file("third"), "third\n") << at;
        std::string all = *platform_double::file("dest") + platform_double::file("src").value_or("");
        for (int i = 1; i <= 1300; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            EXPECT_NE(all.find(line), std::string::npos) << at << ": " << line;
        }
        // The destination gains nothing but lines of the source; a source held
        // back may stay half rewritten until a person clears its record.
        std::string gained = platform_double::file("dest")->substr(old_dest.size());
        for (int i = 1; i <= 1300; ++i) {
            const std::string line = "line " + std::to_string(i) + "\n";
            for (std::size_t found; (found = gained.find(line)) != std::string::npos;) gained.erase(found, line.size());
        }
        EXPECT_EQ(gained, "") << nth << " " << at;
    }
}

// Killed while the source is half rewritten (the rest at its front, the
// marker written, the cutting phase not yet forced or forced), then the plan
// changed or the record cut short: a record that no longer shows the commit
// must not be taken for one that changed nothing, since the source is no
// longer whole. It holds the source back.
TEST_F(TransferRecord, ARecordDamagedWhileTheSourceIsHalfRewrittenHoldsItBack) {
    const std::vector<std::pair<const char*, std::function<void(std::string*)>>> damages{
        {"plan changed", [](std::string* bytes) { (*bytes)[0] = '\x0c'; }},
        {"cut short within the committed phase", [](std::string* bytes) { bytes->resize(520); }}};
    for (const auto& [what, damage] : damages) {
        for (auto [call, nth] :
             {std::pair{Call::SyncFile, forced_write::front}, std::pair{Call::SyncFile, forced_write::cutting}, std::pair{Call::SetFileSize, 1}}) {
            crash_before(call, nth);
            const std::string source_now = *platform_double::file("src");
            ASSERT_NE(source_now, source);
            std::string bytes = *platform_double::file(record);
            damage(&bytes);
            platform_double::put_file(record, bytes);
            platform_double::set_protection(record, 0600);
            for (int run = 0; run < 2; ++run) {
                EXPECT_EQ(run_program(transfer), 0);
                EXPECT_TRUE(platform_double::file("dest") == old_dest + moved) << what << ", before call " << nth;
                EXPECT_TRUE(platform_double::file("src") == source_now) << what << ", before call " << nth;
                EXPECT_NE(record_name(), "") << what << ", before call " << nth;
            }
        }
    }
}

TEST_F(TransferRecord, ARecordOfTheSourcesOwnerFinishesTheSource) {
    crash_after_commit();
    platform_double::set_owner("src", 4242, 4242);
    platform_double::set_owner(record, 4242, 4242);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + source);
}

// The record acts only on the destination it names: another destination is not cut.
TEST_F(TransferRecord, ARecordNeverCutsADestinationItDoesNotName) {
    crash_before_commit();
    platform_double::put_file("other", "other\n" + moved.substr(0, 100));
    EXPECT_EQ(run_program({"vorlix", "!", "other", "!", "src"}), 0);
    EXPECT_EQ(platform_double::file("other"), "other\n" + moved.substr(0, 100) + moved);
    EXPECT_EQ(platform_double::file("dest"), old_dest + moved);
}

}  // namespace
