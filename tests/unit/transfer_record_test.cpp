// The crash record: a transfer cut off before or after its commit is undone
// or finished by the next transfer of its source; a record that fails a
// check of trust is never followed, holds its source back, and never leads a
// transfer to touch another file or lose a line.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include "double_fixture.h"
#include "platform/dos.h"
#include "tests/model/on_double.h"
#include "tests/support/texts.h"

namespace {

using platform_double::Call;
using test_support::numbered_lines;
using test_support::run_program;

const std::vector<std::string> transfer = model::transfer_arguments();

const std::string old_dest = "d\n";
const std::string source = numbered_lines(1300);
const std::string moved = numbered_lines(1000);
const std::string rest = numbered_lines(300, "line", 1001);

std::string record_name() {
    for (const std::string& name : platform_double::file_names())
        if (model::is_record_name(name)) return name;
    return "";
}

// The index, counted as crash_at_call counts, of the nth call of the kind in a clean run.
int index_of(Call call, int nth) {
    platform_double::reset();
    test_support::start_runtime_afresh();
    platform_double::put_file("dest", old_dest);
    platform_double::put_file("src", source);
    EXPECT_EQ(run_program(transfer), 0);
    const std::vector<Call> log = platform_double::call_log();
    int seen = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i] == call && ++seen == nth) return static_cast<int>(i) + 1;
    ADD_FAILURE() << "no such call";
    return 0;
}

class TransferRecord : public OnPlatformDouble {
  protected:
    // A transfer killed just before the given call, all it wrote kept.
    void crash_before(Call call, int nth) {
        const int at = index_of(call, nth);
        platform_double::reset();
        test_support::start_runtime_afresh();
        platform_double::put_file("dest", old_dest);
        platform_double::put_file("src", source);
        platform_double::put_file("third", "third\n");
        platform_double::crash_at_call(at, platform_double::keep_all());
        ASSERT_EQ(run_program(transfer), platform_double::killed_return_code);
        record = record_name();
        ASSERT_FALSE(record.empty());
    }
    // After the commit: the destination holds the lines, the source is whole.
    void crash_after_commit() {
        // The copy of the rest from the record back to the front of the source.
        crash_before(Call::CopyRange, 2);
        ASSERT_EQ(platform_double::file("dest"), old_dest + moved);
    }
    // Before the commit, with the lines appended but not yet forced.
    void crash_before_commit() {
        crash_before(Call::SyncFile, 3);
        ASSERT_EQ(platform_double::file("dest"), old_dest + moved);
        ASSERT_EQ(platform_double::file("src"), source);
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

TEST_F(TransferRecord, BeforeTheCommitTheDestinationIsCutBackAndTheLinesMovedOnce) {
    crash_before_commit();
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + moved);
    EXPECT_EQ(platform_double::file("src"), rest);
    EXPECT_EQ(record_name(), "");
}

// A writer appended to the destination after a crash between the append and
// its forced commit: the moved lines lie whole at the old length, with the
// writer's line behind them, so the run is finished, not moved again.
TEST_F(TransferRecord, BeforeTheCommitLinesThatLandedWholeBeforeAWritersLineAreKept) {
    crash_before_commit();
    platform_double::start_process();
    dos::FileHandle writer = dos::Open("dest", dos::MODE_APPENDONLY);
    ASSERT_EQ(dos::WriteOnce(writer, "w\n", 2), 2);
    dos::Close(writer);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == old_dest + moved + "w\n" + rest);
    EXPECT_FALSE(platform_double::file("src"));
    EXPECT_EQ(record_name(), "");
}

// A destination that may be written but not read tells only by its size
// whether the lines landed before the commit: longer by just the moved
// bytes, the run is finished; longer by more, a writer's line may stand
// where the lines would be, and the source is held back with its record
// rather than have its lines moved twice or lost.
TEST_F(TransferRecord, BeforeTheCommitADestinationThatCannotBeReadIsJudgedByItsSize) {
    crash_before_commit();
    platform_double::make_write_only("dest");
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == old_dest + source);
    EXPECT_FALSE(platform_double::file("src"));
    EXPECT_EQ(record_name(), "");

    crash_before_commit();
    platform_double::make_write_only("dest");
    platform_double::start_process();
    dos::FileHandle writer = dos::Open("dest", dos::MODE_APPENDONLY);
    ASSERT_EQ(dos::WriteOnce(writer, "w\n", 2), 2);
    dos::Close(writer);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_TRUE(platform_double::file("dest") == old_dest + moved + "w\n");
    EXPECT_TRUE(platform_double::file("src") == source);
    EXPECT_NE(record_name(), "");
}

// A reboot may number the disks anew, and btrfs gives a new device number
// at every mount: the record is found and followed all the same, at every
// phase, and the lines are moved once.
TEST_F(TransferRecord, ARecordIsFollowedAfterTheDiskIsNumberedAnew) {
    for (auto [call, nth] : {std::pair{Call::SyncFile, 3}, std::pair{Call::CopyRange, 2}, std::pair{Call::SyncFile, 6}, std::pair{Call::SetFileSize, 1},
                             std::pair{Call::DeleteIn, 1}}) {
        crash_before(call, nth);
        platform_double::renumber_device(7);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), old_dest + source) << nth;
        EXPECT_FALSE(platform_double::file("src")) << nth;
        EXPECT_EQ(record_name(), "") << nth;
        EXPECT_EQ(platform_double::standard_error(), "") << nth;
    }
}

// A record under the name of the earlier layout, which held the device
// number, cannot be read: it holds the source back, and says so.
TEST_F(TransferRecord, ARecordOfTheEarlierLayoutHoldsTheSourceBack) {
    platform_double::put_file("dest", old_dest);
    platform_double::put_file("src", source);
    const dos::FileStatus status = *platform_double::status("src");
    char name[80];
    std::snprintf(name, sizeof name, ".vorlix-%016llx-%016llx-%016llx%08x", static_cast<unsigned long long>(status.device),
                  static_cast<unsigned long long>(status.inode), static_cast<unsigned long long>(status.birth_seconds), status.birth_nanoseconds);
    platform_double::put_file(name, "VORLIXR2");
    platform_double::set_protection(name, 0600);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest);
    EXPECT_EQ(platform_double::file("src"), source);
    EXPECT_NE(platform_double::standard_error().find(name), std::string::npos);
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
    EXPECT_EQ(platform_double::standard_error(), "Vorlix: Datei 'src' hat mehr als einen Namen: nichts verschoben!\n");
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
    for (auto [call, nth] : {std::pair{Call::SyncFile, 6}, std::pair{Call::SetFileSize, 1}, std::pair{Call::DeleteIn, 1}}) {
        crash_before(call, nth);
        EXPECT_EQ(run_program(transfer), 0);
        EXPECT_EQ(platform_double::file("dest"), old_dest + source) << nth;
        EXPECT_EQ(record_name(), "") << nth;
    }
}

// A source that cannot be read tells nothing about the cut: the record stays
// until the cut can be looked for.
TEST_F(TransferRecord, ACutThatCannotBeLookedForIsNotTakenAsMade) {
    crash_before(Call::SetFileSize, 1);
    // The record's plan, its three phases and its copy of the rest are read first, then the marker, tried three times.
    const int reads_so_far = platform_double::calls_made(Call::ReadAt);
    for (int nth = reads_so_far + 6; nth <= reads_so_far + 8; ++nth) platform_double::fail_call(Call::ReadAt, nth, dos::ERROR_ACTION_NOT_KNOWN);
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
                         ::testing::Values(TamperCase{"owned_by_another_user", [](const std::string& r) { platform_double::set_owner(r, 4242, 4242); }},
                                           TamperCase{"writable_by_its_group", [](const std::string& r) { platform_double::set_protection(r, 0620); }},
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
    for (auto [call, nth, at] : {std::tuple{Call::CopyRange, 2, 0u}, std::tuple{Call::CopyRange, 2, 20u}, std::tuple{Call::CopyRange, 2, 515u},
                                 std::tuple{Call::CopyRange, 2, 4100u}, std::tuple{Call::SetFileSize, 1, 0u}, std::tuple{Call::SetFileSize, 1, 515u},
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
        for (auto [call, nth] : {std::pair{Call::SyncFile, 5}, std::pair{Call::SyncFile, 6}, std::pair{Call::SetFileSize, 1}}) {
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

// A record of the source's owner may finish the source, but only a record
// of root or of the running user cuts the destination back.
TEST_F(TransferRecord, ARecordOfTheSourcesOwnerDoesNotCutTheDestination) {
    crash_before_commit();
    platform_double::set_owner("src", 4242, 4242);
    platform_double::set_owner(record, 4242, 4242);
    EXPECT_EQ(run_program(transfer), 0);
    EXPECT_EQ(platform_double::file("dest"), old_dest + moved + moved);
    EXPECT_EQ(record_name(), "");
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
