// The double's crash model: what was forced survives every crash; what was
// not may be lost to a power cut, in any combination, a write also in part
// or as zeros, but never to a kill; the killed program changes nothing more
// and lets go of everything it held. A writeback that fails loses its bytes
// and is reported once.
#include <algorithm>
#include <set>

#include "double_fixture.h"
#include "platform/dos.h"

namespace {

using platform_double::Call;
using platform_double::ChangeKind;
using platform_double::Chooser;

// Adds a sweep that plays one arrangement through a list of crash choices. The files are built
// anew for each choice, since a crash settles the changes it was asked about.
class CrashModel : public OnPlatformDouble {
  protected:
    // Each choice a sweep makes over what is unforced now, on a copy of the files made by arrange.
    template <typename Arrange, typename Check>
    static void for_every_choice(Arrange arrange, Check check) {
        // This first pass serves only to learn which changes arrange leaves unforced. The choices
        // built from them pick changes by index, so arrange has to make the same changes in the
        // same order each time it runs.
        platform_double::reset();
        arrange();
        const std::vector<platform_double::Change> changes = platform_double::unforced_changes();
        // The 20 is the number of random choices that follow the fixed ones.
        for (const platform_double::NamedChooser& choice : platform_double::crash_choices(changes, 20)) {
            platform_double::reset();
            arrange();
            platform_double::crash_now(choice.choose);
            check(choice.what);
        }
    }
};

TEST_F(CrashModel, AForcedWriteSurvivesEveryCrash) {
    for_every_choice(
        [] {
            platform_double::put_file("kept", "old\n");
            platform_double::put_file("other", "x\n");
            dos::FileHandle kept = dos::Open("kept", dos::MODE_UPDATE);
            // Ten bytes at offset 4 make the file 14 bytes long, and the cut to 12 takes the last
            // two away again, which leaves the old line and "new byte". Both steps come before the
            // sync, so both are forced.
            ASSERT_EQ(dos::WriteAt(kept, "new bytes\n", 10, 4), 10);
            ASSERT_TRUE(dos::SetFileSize(kept, 12));
            ASSERT_TRUE(dos::SyncFile(kept));
            // The second file is left unforced on purpose: it gives the crash something to choose
            // over, and shows that its fate does not touch the forced file.
            dos::FileHandle other = dos::Open("other", dos::MODE_UPDATE);
            ASSERT_EQ(dos::WriteAt(other, std::string(2000, 'o').data(), 2000, 2), 2000);
            ASSERT_TRUE(dos::SetFileSize(other, 1));
        },
        [](const std::string& what) { EXPECT_EQ(platform_double::file("kept"), "old\nnew byte") << what; });
}

TEST_F(CrashModel, AnUnforcedWriteOrCutMayGoOrStay) {
    platform_double::put_file("f", "old\n");
    dos::FileHandle f = dos::Open("f", dos::MODE_UPDATE);
    ASSERT_EQ(dos::WriteAt(f, "new\n", 4, 4), 4);
    ASSERT_TRUE(dos::SetFileSize(f, 2));
    const auto changes = platform_double::unforced_changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, ChangeKind::write);
    EXPECT_EQ(changes[0].name, "f");
    EXPECT_EQ(changes[1].kind, ChangeKind::size);
    struct Case {
        Chooser choose;
        std::string after;
    };
    // The cut was made after the write, so wherever it is kept the file ends at 2 bytes, whether
    // the write arrived or not. The longest result comes from keeping the write alone: 4 old bytes
    // and 4 new ones.
    const std::vector<Case> cases{{platform_double::drop_all(), "old\n"},
                                  {platform_double::keep_all(), "ol"},
                                  {platform_double::keep_only(0), "old\nnew\n"},
                                  {platform_double::keep_only(1), "ol"}};
    // A crash uses up the pending changes, so the same write and cut are made again for each case.
    for (const Case& c : cases) {
        platform_double::reset();
        platform_double::put_file("f", "old\n");
        f = dos::Open("f", dos::MODE_UPDATE);
        ASSERT_EQ(dos::WriteAt(f, "new\n", 4, 4), 4);
        ASSERT_TRUE(dos::SetFileSize(f, 2));
        platform_double::crash_now(c.choose);
        EXPECT_EQ(platform_double::file("f"), c.after);
    }
}

TEST_F(CrashModel, ATornWriteKeepsAPrefixInSectorPieces) {
    const std::string old_bytes(3000, '.');
    const std::string written(2000, 'w');
    // From offset 100 the write reaches into sectors 0 to 4: five pieces.
    for (int pieces = 0; pieces <= 5; ++pieces) {
        platform_double::reset();
        platform_double::put_file("f", old_bytes);
        dos::FileHandle f = dos::Open("f", dos::MODE_UPDATE);
        ASSERT_EQ(dos::WriteAt(f, written.data(), 2000, 100), 2000);
        ASSERT_EQ(platform_double::unforced_changes().at(0).pieces, 5);
        platform_double::crash_now(platform_double::tear(0, pieces));
        std::string expected = old_bytes;
        // Pieces end at the sector boundaries of the file, not at multiples of 512 within the
        // write. After one piece the new bytes reach offset 512, so 412 of them arrived; after two
        // they reach 1024. With none the end stays at the offset, 100, and with all five it is the
        // write's own end, 2100, and not the sector's, 2560.
        const std::size_t end = pieces == 5 ? 2100 : pieces == 0 ? 100 : static_cast<std::size_t>(pieces) * 512;
        expected.replace(100, end - 100, written.substr(0, end - 100));
        EXPECT_EQ(platform_double::file("f"), expected) << pieces << " pieces";
    }
    // An append torn at a piece makes the file only that much longer.
    platform_double::reset();
    platform_double::put_file("f", "old\n");
    dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
    ASSERT_EQ(dos::WriteOnce(f, written.data(), 1000), 1000);
    platform_double::crash_now(platform_double::tear(0, 1));
    // The 4 old bytes already fill the front of sector 0, so the first piece carries 512 - 4 = 508
    // bytes.
    EXPECT_EQ(platform_double::file("f"), "old\n" + written.substr(0, 508));
}

TEST_F(CrashModel, NamesStayOnlyOnceTheirDirectoryIsForced) {
    // Leaves two changes of names unforced, one file made and one removed. It hands back the
    // directory for the case that forces them.
    auto arrange = [] {
        platform_double::put_file("spool/a", "A");
        platform_double::put_file("spool/gone", "G");
        dos::FileHandle directory = platform_double::open_directory("spool");
        dos::FileHandle made = dos::OpenIn(directory, "made", dos::MODE_FRESHFILE);
        EXPECT_EQ(dos::WriteAt(made, "M", 1, 0), 1);
        // This forces the byte in the file but not the file's name, so a crash that drops the
        // unforced changes still loses the file.
        EXPECT_TRUE(dos::SyncFile(made));
        EXPECT_TRUE(dos::DeleteIn(directory, "gone"));
        return directory;
    };
    platform_double::reset();
    arrange();
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"spool/a", "spool/gone"}));
    platform_double::reset();
    arrange();
    platform_double::crash_now(platform_double::keep_all());
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"spool/a", "spool/made"}));
    EXPECT_EQ(platform_double::file("spool/made"), "M");
    // A name forced by its directory survives even the crash that drops everything.
    platform_double::reset();
    dos::FileHandle directory = arrange();
    // One sync of the directory settles the new name and the removal together, and leaves the
    // crash nothing to choose from.
    ASSERT_TRUE(dos::SyncFile(directory));
    EXPECT_TRUE(platform_double::unforced_changes().empty());
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"spool/a", "spool/made"}));
    EXPECT_EQ(platform_double::file("spool/made"), "M");
    // The directory of another name forces nothing here.
    platform_double::reset();
    arrange();
    ASSERT_TRUE(dos::SyncFile(platform_double::open_directory("elsewhere")));
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"spool/a", "spool/gone"}));
}

// A name removed, then made anew for another file by a writer that forces
// it: forcing the directory afterwards makes the removal durable, and the
// new file keeps the name.
TEST_F(CrashModel, ARemovalForcedLaterLeavesTheFileMadeAnewUnderItsName) {
    platform_double::put_file("spool/q", "old\n");
    dos::FileHandle directory = platform_double::open_directory("spool");
    ASSERT_TRUE(dos::DeleteIn(directory, "q"));
    // The removal is still unforced when the writer comes, so the name goes through two changes:
    // the old file out, then the new one in. Settled the other way round they would leave no file
    // here.
    platform_double::append_under_lock("spool/q", "new\n", platform_double::WriterSync::fsyncs);
    ASSERT_TRUE(dos::SyncFile(directory));
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file("spool/q"), "new\n");
}

TEST_F(CrashModel, AFileWhoseNameWasLostTakesItsBytesWithIt) {
    platform_double::put_file("dest", "d\n");
    dos::FileHandle made = dos::Open("new", dos::MODE_FRESHFILE);
    ASSERT_EQ(dos::Write(made, "bytes\n", 6), 6);
    ASSERT_TRUE(dos::SyncFile(made));
    // The bytes are forced, their name is not.
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file_names(), std::vector<std::string>{"dest"});
    EXPECT_EQ(platform_double::file("dest"), "d\n");
}

TEST_F(CrashModel, TheKilledProgramChangesNothingMoreAndHoldsNothing) {
    platform_double::put_file("dest", "d1\n");
    platform_double::put_file("src", "s1\ns2\n");
    // A run without a crash, made to count the platform calls of a complete transfer. The count
    // bounds the loop below, so the crash falls on each of these calls once.
    ASSERT_EQ(test_support::run_program({"vorlix", "!", "dest", "!", "src"}), 0);
    const int calls = platform_double::calls_made();
    for (int nth = 1; nth <= calls; ++nth) {
        // The files must be those of the counting run; with others the transfer might make fewer
        // calls, and a late crash would never come.
        platform_double::reset();
        platform_double::put_file("dest", "d1\n");
        platform_double::put_file("src", "s1\ns2\n");
        platform_double::crash_at_call(nth, platform_double::keep_all());
        EXPECT_EQ(test_support::run_program({"vorlix", "!", "dest", "!", "src"}), platform_double::killed_return_code) << nth;
        EXPECT_TRUE(platform_double::killed());
        ASSERT_TRUE(platform_double::last_crash());
        EXPECT_EQ(platform_double::last_crash()->at_call, nth);
        EXPECT_EQ(platform_double::calls_made(), nth) << "no call after the crash is counted";
        EXPECT_EQ(platform_double::standard_output(), "");
        // What was on disk at the crash stays as it was, whatever the program went on to do.
        const std::vector<std::string> names = platform_double::file_names();
        const auto dest = platform_double::file("dest");
        const auto src = platform_double::file("src");
        // The file may well exist, but a dead process gets no handle to it, and the attempt must
        // leave names and contents alone.
        EXPECT_EQ(dos::Open("dest", dos::MODE_OLDFILE), dos::no_handle);
        EXPECT_EQ(platform_double::file_names(), names);
        EXPECT_EQ(platform_double::file("dest"), dest);
        EXPECT_EQ(platform_double::file("src"), src);
    }
    // The next process finds no handle, lock or lease of the dead one.
    platform_double::reset();
    platform_double::put_file("src", "s\n");
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    // Lock and lease are taken here so that the crash has something to let go of; the checks after
    // the restart look for each of them.
    ASSERT_EQ(dos::TryLock(src, dos::FLOCK_LOCK), dos::LOCK_GRANTED);
    ASSERT_EQ(dos::SetLease(src), dos::LEASE_TAKEN);
    platform_double::crash_now(platform_double::keep_all());
    // The clock is read twice in a row, and the second reading must lie at least 3600000000
    // microseconds, one hour, behind the first. A wait for a shorter deadline in the dead program
    // then ends instead of holding up the test.
    const std::int64_t dead_at = dos::Microseconds();
    EXPECT_GE(dos::Microseconds() - dead_at, 3600000000) << "a dead program's deadlines pass at once";
    platform_double::start_process();
    // The handle belongs to the dead process, so closing it is refused; the lock and the lease
    // have to be free without that close.
    EXPECT_FALSE(dos::Close(src));
    EXPECT_FALSE(platform_double::locked("src"));
    EXPECT_FALSE(platform_double::leased("src"));
    dos::FileHandle again = dos::Open("src", dos::MODE_UPDATE);
    EXPECT_EQ(dos::TryLock(again, dos::FLOCK_LOCK), dos::LOCK_GRANTED);
    EXPECT_EQ(dos::SetLease(again), dos::LEASE_TAKEN);
}

TEST_F(CrashModel, TheChoicesCoverEachChangeAloneAndTearEachWrite) {
    platform_double::put_file("f", "");
    dos::FileHandle f = dos::Open("f", dos::MODE_UPDATE);
    // 1024 bytes from offset 0 fill exactly two sectors, so this write can be torn in one place
    // only, after its first piece. The cut that follows has no torn choice in the list.
    ASSERT_EQ(dos::WriteAt(f, std::string(1024, 'a').data(), 1024, 0), 1024);
    ASSERT_TRUE(dos::SetFileSize(f, 10));
    std::vector<std::string> choices;
    for (const auto& choice : platform_double::crash_choices(platform_double::unforced_changes(), 2)) choices.push_back(choice.what);
    // With two changes, keeping only the first and dropping only the second come to the same
    // crash, yet both are listed: the fixed choices are made for each change in turn, without
    // sorting out repeats. The 2 passed above asks for the two random ones at the end.
    EXPECT_EQ(choices,
              (std::vector<std::string>{"all kept", "all dropped", "only change 0 kept", "only change 0 dropped", "change 0 torn after its first piece",
                                        "only change 1 kept", "only change 1 dropped", "random choice 1", "random choice 2"}));
    // Random choices repeat for one seed, also when one chooser serves several crashes.
    const platform_double::Change write = platform_double::unforced_changes().at(0);
    std::vector<int> first, again, other;
    Chooser one = platform_double::random_choice(7), same = platform_double::random_choice(7);
    for (std::size_t i = 0; i < 30; ++i) first.push_back(one(i, write).pieces);
    // The same chooser is asked for the same indices a second time, and must not go on from where
    // the first round ended. Otherwise a crash repeated within one test would get other fates.
    for (std::size_t i = 0; i < 30; ++i) again.push_back(one(i, write).pieces);
    for (std::size_t i = 0; i < 30; ++i) other.push_back(same(i, write).pieces);
    EXPECT_EQ(first, other);
    EXPECT_EQ(first, again);
    // For a write of two pieces, 0 is dropped, 1 torn and 2 kept whole. Thirty draws have to bring
    // up all three, and as the seed is fixed the result does not vary from run to run.
    EXPECT_NE(std::count(first.begin(), first.end(), 0), 0);
    EXPECT_NE(std::count(first.begin(), first.end(), 1), 0);
    EXPECT_NE(std::count(first.begin(), first.end(), 2), 0);
}

TEST_F(CrashModel, AKillKeepsWhatWasWrittenUnforcedForAPowerCutToLose) {
    auto arrange = [] {
        platform_double::put_file("f", "old\n");
        dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
        // Neither this append nor the name made next is forced; they are the two changes counted
        // after the kill.
        ASSERT_EQ(dos::WriteOnce(f, "new\n", 4), 4);
        ASSERT_NE(dos::OpenIn(platform_double::open_directory(""), "g", dos::MODE_FRESHFILE), dos::no_handle);
    };
    arrange();
    platform_double::kill_now();
    EXPECT_TRUE(platform_double::killed());
    EXPECT_FALSE(platform_double::last_crash()->power_cut);
    EXPECT_EQ(platform_double::file_names(), (std::vector<std::string>{"f", "g"}));
    EXPECT_EQ(platform_double::file("f"), "old\nnew\n");
    EXPECT_EQ(platform_double::unforced_changes().size(), 2u) << "the page cache outlives the process, unforced";
    // The new process begins on what the kill left in the cache, so the power cut that follows can
    // still take it away.
    platform_double::start_process();
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file_names(), std::vector<std::string>{"f"});
    EXPECT_EQ(platform_double::file("f"), "old\n");
    // A kill at a call of a run: the call is not made, and what came before it stays.
    platform_double::reset();
    platform_double::put_file("f", "old\n");
    // Open is call 1 and WriteOnce call 2; put_file sets up the double and is not counted. The
    // kill therefore meets the write, which answers -1.
    platform_double::kill_at_call(2);
    dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
    EXPECT_EQ(dos::WriteOnce(f, "new\n", 4), -1);
    EXPECT_EQ(platform_double::last_crash()->at_call, 2);
    EXPECT_EQ(platform_double::file("f"), "old\n");
    platform_double::reset();
    platform_double::put_file("f", "old\n");
    // One call later the write goes through and the sync is the call that dies, so the new line is
    // seen but not forced.
    platform_double::kill_at_call(3);
    f = dos::Open("f", dos::MODE_APPENDONLY);
    EXPECT_EQ(dos::WriteOnce(f, "new\n", 4), 4);
    EXPECT_FALSE(dos::SyncFile(f));
    EXPECT_EQ(platform_double::file("f"), "old\nnew\n");
    // No sync of this file has succeeded, and then synced_file answers none rather than the bytes
    // that put_file laid down.
    EXPECT_EQ(platform_double::synced_file("f"), std::nullopt);
}

// In Kept the number says how many pieces arrive. The flag fills the rest of the write with zeros
// as far as it lies past the old end; without it the file ends behind the last piece that arrived.
TEST_F(CrashModel, APowerCutMayReadWhatReachedPastTheEndAsZeros) {
    struct Case {
        const char* what;
        std::int64_t offset;
        platform_double::Kept kept;
        std::string after;
    };
    // From offset 4 the 600 bytes split into 508 up to the sector boundary at 512 and 92 behind
    // it. From offset 0 the first 4 lie over the old line, which stays, and 596 lie past the end.
    const std::string written = std::string(600, 'w');
    const std::vector<Case> cases{
        {"an append read as zeros", 4, platform_double::Kept(0, true), "old\n" + std::string(600, '\0')},
        {"an append torn after its first piece, zeros behind", 4, platform_double::Kept(1, true), "old\n" + std::string(508, 'w') + std::string(92, '\0')},
        {"an append torn, nothing behind", 4, platform_double::Kept(1), "old\n" + std::string(508, 'w')},
        {"a write in place keeps the old bytes where its data did not arrive", 0, platform_double::Kept(0, true), "old\n" + std::string(596, '\0')}};
    for (const Case& c : cases) {
        platform_double::reset();
        platform_double::put_file("f", "old\n");
        dos::FileHandle f = dos::Open("f", dos::MODE_UPDATE);
        ASSERT_EQ(dos::WriteAt(f, written.data(), 600, c.offset), 600);
        // Holds for the write from offset 0 as well, since it ends at 600 in a file of 4 bytes.
        ASSERT_TRUE(platform_double::unforced_changes().at(0).past_end);
        platform_double::crash_now([&](std::size_t, const platform_double::Change&) { return c.kept; });
        EXPECT_EQ(platform_double::file("f"), c.after) << c.what;
    }
}

TEST_F(CrashModel, EveryChoiceOfASmallCrashIsThereOnce) {
    auto arrange = [] {
        platform_double::put_file("f", "old\n");
        dos::FileHandle f = dos::Open("f", dos::MODE_UPDATE);
        // The write crosses the boundary at 512 once, so it has two pieces and a single place to
        // tear.
        EXPECT_EQ(dos::WriteAt(f, std::string(600, 'w').data(), 600, 4), 600);
        EXPECT_TRUE(dos::SetFileSize(f, 2));
    };
    arrange();
    const std::vector<platform_double::Change> changes = platform_double::unforced_changes();
    // The write: dropped, torn after its first piece, each with zeros behind or not, or kept; the cut: kept or not.
    const std::vector<platform_double::NamedChooser> choices = platform_double::every_crash_choice(changes, 100);
    // Five fates of the write times two of the cut.
    ASSERT_EQ(choices.size(), 10u);
    // The second argument is a limit. Ten choices do not fit under 9, and the answer is then empty
    // rather than the first nine, so a caller must not read an empty list as a crash without
    // choices.
    EXPECT_TRUE(platform_double::every_crash_choice(changes, 9).empty());
    // The sets drop repeats: ten names show that no choice is listed twice, while the outcomes
    // count only the files that differ.
    std::set<std::string> names, outcomes;
    for (const platform_double::NamedChooser& choice : choices) {
        platform_double::reset();
        arrange();
        platform_double::crash_now(choice.choose);
        names.insert(choice.what);
        outcomes.insert(platform_double::file("f").value_or("<gone>"));
    }
    EXPECT_EQ(names.size(), 10u);
    EXPECT_TRUE(names.contains("change 0 torn after 1 pieces with zeros behind, change 1 dropped"));
    // Every cut leaves the same two bytes; the five fates of the write differ.
    EXPECT_EQ(outcomes.size(), 6u);
}

// Runs each test for two ways a failed writeback treats the cached bytes: either reads lose them
// at once, or reads go on showing them although the disk never gets them.
class FailedWriteback : public OnPlatformDouble, public ::testing::WithParamInterface<platform_double::Pages> {};

TEST_P(FailedWriteback, LosesTheUnforcedBytesAndIsReportedOnce) {
    const bool dropped = GetParam() == platform_double::Pages::dropped;
    platform_double::put_file("f", "old\n");
    dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
    ASSERT_EQ(dos::WriteOnce(f, "lost\n", 5), 5);
    platform_double::fail_writeback_at_sync(1, GetParam());
    EXPECT_FALSE(dos::SyncFile(f));
    EXPECT_EQ(platform_double::file("f"), dropped ? "old\n" : "old\nlost\n");
    EXPECT_TRUE(dos::SyncFile(f)) << "the error is reported once";
    EXPECT_EQ(platform_double::synced_file("f"), "old\n") << "and the second fsync forced nothing of it";
    // What is written after the error reaches the disk; the lost bytes never do.
    ASSERT_EQ(dos::WriteOnce(f, "new\n", 4), 4);
    EXPECT_TRUE(dos::SyncFile(f));
    EXPECT_TRUE(dos::Close(f));
    // Where the lost line stays in the cache, the next append lands behind it at offset 9, and the
    // disk shows zeros for the 5 bytes it never got: 4 + 5 + 4 = 13. The length is given because
    // the literal would otherwise end at its first zero byte. Where the line was dropped, the file
    // is back at 4 bytes and the append follows directly.
    const std::string on_disk = dropped ? "old\nnew\n" : std::string("old\n\0\0\0\0\0new\n", 13);
    EXPECT_EQ(platform_double::synced_file("f"), on_disk);
    // The kill has to come before the power cut: it leaves the cache to be read, and the cut then
    // leaves only the disk.
    platform_double::kill_now();
    EXPECT_EQ(platform_double::file("f"), dropped ? "old\nnew\n" : "old\nlost\nnew\n") << "a kill keeps what is seen";
    platform_double::crash_now(platform_double::keep_all());
    EXPECT_EQ(platform_double::file("f"), on_disk) << "a power cut keeps what the disk has";
}

TEST_P(FailedWriteback, InTheBackgroundItIsReportedToTheFirstSyncOrClose) {
    platform_double::put_file("f", "old\n");
    dos::FileHandle first = dos::Open("f", dos::MODE_UPDATE);
    dos::FileHandle second = dos::Open("f", dos::MODE_UPDATE);
    ASSERT_EQ(dos::WriteAt(first, "new\n", 4, 4), 4);
    platform_double::fail_writeback("f", GetParam());
    // The handle that wrote is closed first and collects the error. The sync and the close of the
    // second handle then succeed, so their success says nothing about the lost line.
    EXPECT_FALSE(dos::Close(first));
    EXPECT_TRUE(dos::SyncFile(second));
    EXPECT_TRUE(dos::Close(second));
    // Even a crash that keeps every unforced change leaves the old line alone: after the failed
    // writeback the new one no longer counts as such a change.
    platform_double::crash_now(platform_double::keep_all());
    EXPECT_EQ(platform_double::file("f"), "old\n");
}

// The function names each instance after its parameter, so that a failure shows the kind of pages
// and not an index.
INSTANTIATE_TEST_SUITE_P(Pages, FailedWriteback, ::testing::Values(platform_double::Pages::dropped, platform_double::Pages::kept_unwritten),
                         [](const auto& row) { return std::string(row.param == platform_double::Pages::dropped ? "dropped" : "kept_unwritten"); });

// A kill lands inside a large write between two of its pages: what it
// wrote up to the page boundary of the file stays, unforced, and the call fails.
TEST_F(CrashModel, AKillInsideALargeWriteKeepsItsFirstPages) {
    platform_double::put_file("f", std::string(100, 'o'));
    dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
    const std::string large(10000, 'n');
    // The call is counted over the whole run, hence the one after those made so far; the last
    // argument lets one page boundary be reached before the kill.
    platform_double::kill_inside_call(platform_double::calls_made() + 1, 1);
    EXPECT_EQ(dos::WriteOnce(f, large.data(), static_cast<std::int64_t>(large.size())), -1);
    EXPECT_TRUE(platform_double::killed());
    platform_double::start_process();
    // The 100 bytes already there count towards the first page, so 3996 of the 10000 new bytes
    // arrive and not 4096.
    EXPECT_EQ(platform_double::file("f"), std::string(100, 'o') + std::string(4096 - 100, 'n'));
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file("f"), std::string(100, 'o'));
}

// A failed fsync is no proof that the bytes are not on disk: here they reached it.
TEST_F(CrashModel, AFailedWritebackMayStillHaveReachedTheDisk) {
    platform_double::put_file("spool/f", "old\n");
    platform_double::put_file("spool/g", "G");
    dos::FileHandle directory = platform_double::open_directory("spool");
    dos::FileHandle f = dos::Open("spool/f", dos::MODE_APPENDONLY);
    ASSERT_EQ(dos::WriteOnce(f, "kept\n", 5), 5);
    ASSERT_TRUE(dos::DeleteIn(directory, "g"));
    // The first sync is that of the file, the second that of the directory. Both report failure
    // although the append and the removal are on disk, so dropping all that is unforced takes
    // neither back.
    platform_double::fail_writeback_at_sync(1, platform_double::Pages::reached_disk);
    platform_double::fail_writeback_at_sync(2, platform_double::Pages::reached_disk);
    EXPECT_FALSE(dos::SyncFile(f));
    EXPECT_FALSE(dos::SyncFile(directory));
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file_names(), std::vector<std::string>{"spool/f"});
    EXPECT_EQ(platform_double::file("spool/f"), "old\nkept\n");
}

// A writeback may fail after its first pages: the disk holds the first
// sector of the oldest write and nothing of the rest, while reads still see it all.
TEST_F(CrashModel, AFailedWritebackMayHaveReachedTheDiskInPart) {
    platform_double::put_file("f", "old\n");
    dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
    const std::string appended(1000, 'x');
    ASSERT_EQ(dos::WriteOnce(f, appended.data(), 1000), 1000);
    // A second, later write shows that only the oldest one reaches the disk in part; nothing of
    // this one does.
    ASSERT_EQ(dos::WriteOnce(f, "y\n", 2), 2);
    platform_double::fail_writeback_at_sync(1, platform_double::Pages::partly_reached);
    EXPECT_FALSE(dos::SyncFile(f));
    EXPECT_EQ(platform_double::file("f"), "old\n" + appended + "y\n");
    // The error has been reported, so this sync succeeds, but it does not write the lost bytes
    // again: a crash that keeps everything still finds 508 of them, up to the boundary at 512.
    EXPECT_TRUE(dos::SyncFile(f));
    platform_double::crash_now(platform_double::keep_all());
    EXPECT_EQ(platform_double::file("f"), "old\n" + appended.substr(0, 508));
}

TEST_F(CrashModel, AFailedDirectoryWritebackLosesItsNamesToAPowerCut) {
    platform_double::put_file("spool/a", "A");
    dos::FileHandle directory = platform_double::open_directory("spool");
    ASSERT_NE(dos::OpenIn(directory, "b", dos::MODE_FRESHFILE), dos::no_handle);
    ASSERT_TRUE(dos::DeleteIn(directory, "a"));
    platform_double::fail_writeback_at_sync(1, platform_double::Pages::dropped);
    EXPECT_FALSE(dos::SyncFile(directory));
    EXPECT_EQ(platform_double::file_names(), std::vector<std::string>{"spool/b"}) << "the names stay as they are seen";
    // This success forces neither change of names. The crash that keeps all unforced changes still
    // brings back the removed file and loses the new one.
    EXPECT_TRUE(dos::SyncFile(directory));
    platform_double::crash_now(platform_double::keep_all());
    EXPECT_EQ(platform_double::file_names(), std::vector<std::string>{"spool/a"});
}

TEST_F(CrashModel, AWriterThatFsyncsForcesTheFileAndOneThatDoesNotForcesNothing) {
    struct Case {
        platform_double::WriterSync sync;
        std::string after_power_cut;
    };
    for (const Case& c : {Case{platform_double::WriterSync::fsyncs, "old\nmine\ntheirs\n"}, Case{platform_double::WriterSync::leaves_unforced, "old\n"}}) {
        platform_double::reset();
        platform_double::put_file("f", "old\n");
        dos::FileHandle f = dos::Open("f", dos::MODE_APPENDONLY);
        ASSERT_EQ(dos::WriteOnce(f, "mine\n", 5), 5);
        // A sync covers the file and not just the bytes of the one who calls it, so the other
        // writer's fsync forces the line appended above along with its own. Without it both lines
        // go in the power cut.
        platform_double::append_under_lock("f", "theirs\n", c.sync);
        EXPECT_EQ(platform_double::file("f"), "old\nmine\ntheirs\n");
        platform_double::crash_now(platform_double::drop_all());
        EXPECT_EQ(platform_double::file("f"), c.after_power_cut);
    }
}

}  // namespace
