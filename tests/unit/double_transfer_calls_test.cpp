// The double's calls of the durable transfer behave as the POSIX layer's
// do, in the ways a transfer depends on: identity and links, the modes that
// refuse what is not a regular file, writes at the end, locks and leases that
// other processes hold, the clock, and every call within reach of the script.
#include <array>
#include <functional>

#include "double_fixture.h"
#include "platform/dos.h"

namespace {

using platform_double::Call;

dos::FileStatus examined(const char* name) {
    dos::FileStatus status;
    EXPECT_TRUE(dos::ExamineName(name, &status)) << name;
    return status;
}

class DoubleTransferCalls : public OnPlatformDouble {};

TEST_F(DoubleTransferCalls, HardLinksShareOneFileAndSymbolicLinksLeadToIt) {
    platform_double::put_file("spool/queue", "q\n");
    platform_double::link_file("spool/queue", "other/queue");
    platform_double::put_symlink("queue", "spool/queue");
    platform_double::put_file("spool/second", "");
    const dos::FileStatus queue = examined("spool/queue");
    EXPECT_EQ(queue.kind, dos::FileKind::regular);
    EXPECT_EQ(queue.links, 2u);
    EXPECT_EQ(queue.size, 2);
    EXPECT_EQ(queue.owner, 1000u);
    EXPECT_EQ(examined("other/queue").inode, queue.inode);
    EXPECT_EQ(examined("queue").inode, queue.inode);
    EXPECT_NE(examined("spool/second").inode, queue.inode);
    EXPECT_NE(examined("spool/second").birth_seconds, queue.birth_seconds);

    // A freed inode number comes back, with a birth time of its own.
    platform_double::reuse_freed_inodes();
    const dos::FileStatus second = examined("spool/second");
    platform_double::remove_file("spool/second");
    platform_double::put_file("spool/third", "");
    EXPECT_EQ(examined("spool/third").inode, second.inode);
    EXPECT_NE(examined("spool/third").birth_seconds, second.birth_seconds);

    // The walk leaves the directory of a symbolic link's target, and there is no way through a link inside it.
    dos::Place place;
    dos::FileHandle walked = dos::OpenByWalk("queue", dos::MODE_OLDFILE, 0, &place);
    ASSERT_NE(walked, dos::no_handle);
    EXPECT_EQ(std::string(place.leaf), "queue");
    dos::FileHandle directory = place.directory;
    dos::FileHandle inside = dos::OpenIn(directory, "queue", dos::MODE_UPDATE);
    ASSERT_NE(inside, dos::no_handle);
    dos::FileStatus status;
    ASSERT_TRUE(dos::ExamineFile(inside, &status));
    EXPECT_EQ(status.inode, queue.inode);
    dos::FileHandle top = platform_double::open_directory("spool");
    platform_double::put_symlink("spool/link", "spool/queue");
    EXPECT_EQ(dos::OpenIn(top, "link", dos::MODE_OLDFILE), dos::no_handle);
    EXPECT_EQ(dos::IoErr(), dos::ERROR_OBJECT_WRONG_TYPE);
    EXPECT_TRUE(dos::DeleteIn(top, "link"));
    EXPECT_EQ(platform_double::file("spool/queue"), "q\n");

    // A record made inside it is its owner's alone, and made only once.
    dos::FileHandle record = dos::OpenIn(directory, "record", dos::MODE_FRESHFILE);
    ASSERT_NE(record, dos::no_handle);
    EXPECT_EQ(platform_double::protection("spool/record"), 0600);
    EXPECT_EQ(dos::OpenIn(directory, "record", dos::MODE_FRESHFILE), dos::no_handle);
    EXPECT_EQ(dos::IoErr(), dos::ERROR_OBJECT_EXISTS);
}

// Each mount reports its own device number and mount id, each file system
// numbers its own inodes, a file seen through a second mount is the same
// inode under another device number, and a remount renumbers one mount.
TEST_F(DoubleTransferCalls, EachMountHasItsDeviceNumberAndEachFileSystemItsInodeNumbers) {
    platform_double::put_file("spool/queue", "q\n");
    platform_double::mount_file_system("disk", 5);
    platform_double::put_file("disk/queue", "d\n");
    const dos::FileStatus top = examined("spool/queue");
    const dos::FileStatus disk = examined("disk/queue");
    EXPECT_EQ(disk.inode, top.inode);
    EXPECT_EQ(disk.device, 5u);
    EXPECT_EQ(top.device, 1u);
    EXPECT_NE(disk.mount, top.mount);

    // The same file through a second mount of its file system: one link there, the device its own.
    platform_double::mount_view("view", "disk", 6);
    platform_double::link_file("disk/queue", "view/queue");
    const dos::FileStatus seen = examined("view/queue");
    EXPECT_EQ(seen.inode, disk.inode);
    EXPECT_EQ(seen.device, 6u);
    EXPECT_EQ(seen.links, 1u);
    EXPECT_EQ(examined("disk/queue").links, 1u);

    // Every way of asking answers the mount of the name it went through.
    dos::Place place;
    dos::FileHandle walked = dos::OpenByWalk("view/queue", dos::MODE_OLDFILE, 0, &place);
    ASSERT_NE(walked, dos::no_handle);
    dos::FileStatus status;
    ASSERT_TRUE(dos::ExamineFile(walked, &status));
    EXPECT_EQ(status.device, 6u);
    ASSERT_TRUE(dos::ExamineIn(place.directory, "queue", &status));
    EXPECT_EQ(status.device, 6u);
    ASSERT_TRUE(dos::ExamineByWalk("view/queue", &status));
    EXPECT_EQ(status.device, 6u);
    ASSERT_TRUE(dos::ExamineFile(place.directory, &status));
    EXPECT_EQ(status.mount, seen.mount);

    // A remount renumbers its own mount alone.
    platform_double::renumber_device(9, "disk");
    EXPECT_EQ(examined("disk/queue").device, 9u);
    EXPECT_EQ(examined("view/queue").device, 6u);
    EXPECT_EQ(examined("spool/queue").device, 1u);
    platform_double::renumber_device(3);
    EXPECT_EQ(examined("spool/queue").device, 3u);

    // A file bound onto a name is a mount of its own, one link in each.
    platform_double::bind_file("spool/queue", "spool/bound");
    EXPECT_EQ(examined("spool/bound").inode, top.inode);
    EXPECT_EQ(examined("spool/bound").links, 1u);
    ASSERT_TRUE(dos::ExamineFile(platform_double::open_directory("spool"), &status));
    EXPECT_NE(examined("spool/bound").mount, status.mount);
    EXPECT_EQ(examined("spool/queue").mount, status.mount);

    // A freed inode number comes back on its own file system only, once no handle holds it open.
    platform_double::reuse_freed_inodes();
    dos::Close(walked);
    platform_double::remove_file("disk/queue");
    platform_double::remove_file("view/queue");
    platform_double::put_file("disk/again", "");
    EXPECT_EQ(examined("disk/again").inode, disk.inode);
    platform_double::put_file("spool/next", "");
    EXPECT_NE(examined("spool/next").inode, top.inode);
}

// A name put or removed for good by the test is on disk after every change
// of it not forced yet: a power cut does not bring back the file that a
// killed run made under it and that was removed since.
TEST_F(DoubleTransferCalls, ANamePutForGoodOutlastsWhatWasUnforcedOfIt) {
    dos::FileHandle made = dos::Open("dest", dos::MODE_NEWFILE);
    ASSERT_NE(made, dos::no_handle);
    dos::Close(made);
    platform_double::remove_file("dest");
    platform_double::put_file("dest", "new\n");
    platform_double::put_file("gone", "g\n");
    made = dos::Open("gone", dos::MODE_NEWFILE);
    dos::Close(made);
    platform_double::remove_file("gone");
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::file("dest"), "new\n");
    EXPECT_FALSE(platform_double::file("gone"));
}

TEST_F(DoubleTransferCalls, TheTransferModesTakeOnlyARegularFile) {
    platform_double::put_directory("folder");
    platform_double::put_special("fifo", dos::FileKind::fifo);
    platform_double::put_special("device", dos::FileKind::device);
    platform_double::put_special("socket", dos::FileKind::socket);
    for (const char* name : {"folder", "fifo", "device", "socket"}) {
        for (std::int32_t mode : {dos::MODE_APPENDONLY, dos::MODE_UPDATE}) {
            EXPECT_EQ(dos::Open(name, mode), dos::no_handle) << name << " " << mode;
            EXPECT_EQ(dos::IoErr(), dos::ERROR_OBJECT_WRONG_TYPE) << name << " " << mode;
        }
        EXPECT_EQ(examined(name).kind, platform_double::status(name)->kind);
    }
    EXPECT_NE(dos::Open("fifo", dos::MODE_OLDFILE), dos::no_handle);
    EXPECT_EQ(dos::Open("missing", dos::MODE_APPENDONLY), dos::no_handle);
    EXPECT_EQ(dos::IoErr(), dos::ERROR_OBJECT_NOT_FOUND);
}

TEST_F(DoubleTransferCalls, AnAppendLandsBehindWhatOthersWroteMeanwhile) {
    platform_double::put_file("dest", "old\n");
    dos::FileHandle dest = dos::Open("dest", dos::MODE_APPENDONLY);
    ASSERT_NE(dest, dos::no_handle);
    char byte;
    EXPECT_EQ(dos::Read(dest, &byte, 1), -1);
    dos::FileHandle other = dos::Open("dest", dos::MODE_READWRITE);
    ASSERT_GE(dos::Seek(other, 0, dos::OFFSET_END), 0);
    ASSERT_EQ(dos::Write(other, "theirs\n", 7), 7);
    EXPECT_EQ(dos::WriteOnce(dest, "mine\n", 5), 5);
    EXPECT_EQ(dos::WriteAt(dest, "at 0\n", 5, 0), 5);
    EXPECT_EQ(platform_double::file("dest"), "old\ntheirs\nmine\nat 0\n");
    ASSERT_TRUE(dos::ReserveSpace(dest, 21, 100));
    EXPECT_EQ(platform_double::file("dest")->size(), 21u);

    // A file that may be written but not read takes appends, and no open that reads.
    platform_double::make_write_only("dest");
    for (std::int32_t mode : {dos::MODE_OLDFILE, dos::MODE_READWRITE, dos::MODE_UPDATE}) {
        EXPECT_EQ(dos::Open("dest", mode), dos::no_handle) << mode;
        EXPECT_EQ(dos::IoErr(), dos::ERROR_READ_PROTECTED) << mode;
    }
    EXPECT_NE(dos::Open("dest", dos::MODE_APPENDONLY), dos::no_handle);
}

TEST_F(DoubleTransferCalls, AShortWriteAndTheFileSizeLimitTakeOnlyPart) {
    platform_double::put_file("dest", "");
    dos::FileHandle dest = dos::Open("dest", dos::MODE_APPENDONLY);
    platform_double::shorten_write_once(2, 3);
    EXPECT_EQ(dos::WriteOnce(dest, "first\n", 6), 6);
    EXPECT_EQ(dos::WriteOnce(dest, "second\n", 7), 3);
    platform_double::limit_file_size(12);
    EXPECT_EQ(dos::WriteOnce(dest, "third\n", 6), 3);
    EXPECT_EQ(dos::WriteOnce(dest, "x", 1), -1);
    EXPECT_EQ(dos::IoErr(), dos::ERROR_FILE_TOO_BIG);
    EXPECT_FALSE(dos::ReserveSpace(dest, 0, 13));
    EXPECT_EQ(platform_double::file("dest"), "first\nsecthi");
}

TEST_F(DoubleTransferCalls, ACopyWithinOneFileReadsWhatWasThereBefore) {
    platform_double::put_file("src", "0123456789");
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    EXPECT_EQ(dos::CopyRange(src, 4, src, 0, 100), 6);
    EXPECT_EQ(platform_double::file("src"), "4567896789");
    EXPECT_EQ(dos::CopyRange(src, 20, src, 0, 5), 0);
    std::array<char, 4> bytes{};
    EXPECT_EQ(dos::ReadAt(src, bytes.data(), 4, 8), 2);
    EXPECT_EQ(std::string(bytes.data(), 2), "89");
}

// A clone takes whole blocks on both sides, the last one short only at the
// source's end, as xfs and btrfs take them; refused, it changes nothing.
TEST_F(DoubleTransferCalls, ACloneTakesWholeBlocksOnly) {
    const std::int64_t block = dos::clone_block;
    const std::string blocks = std::string(static_cast<std::size_t>(block), 'a') + std::string(static_cast<std::size_t>(block), 'b') + "tail";
    struct Case {
        const char* what;
        std::int64_t from, to, length;
        bool cloned;
    };
    for (const Case& c : {Case{"whole blocks", block, 0, block, true}, Case{"to the source's end", block, block, block + 4, true},
                          Case{"a source offset inside a block", 1, 0, block, false}, Case{"a target offset inside a block", 0, 1, block, false},
                          Case{"a short length inside the source", 0, 0, block - 1, false}, Case{"past the source's end", block, 0, 2 * block, false}}) {
        platform_double::reset();
        platform_double::put_file("src", blocks);
        platform_double::put_file("record", "");
        dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
        dos::FileHandle record = dos::Open("record", dos::MODE_UPDATE);
        EXPECT_EQ(dos::CloneRange(src, c.from, record, c.to, c.length), c.cloned) << c.what;
        std::string expected = c.cloned ? std::string(static_cast<std::size_t>(c.to), '\0') +
                                              blocks.substr(static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.length))
                                        : "";
        EXPECT_EQ(platform_double::file("record"), expected) << c.what;
    }
    platform_double::refuse_clones();
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    EXPECT_FALSE(dos::CloneRange(src, 0, dos::Open("record", dos::MODE_UPDATE), 0, block));
    EXPECT_EQ(platform_double::file("record"), "");
}

TEST_F(DoubleTransferCalls, ALockHeldElsewhereIsBusyForItsTriesThenGranted) {
    platform_double::put_file("src", "s\n");
    platform_double::hold_lock_elsewhere("src", dos::RECORD_LOCK, 3);
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    const std::int64_t start = dos::Microseconds();
    EXPECT_EQ(dos::TryLock(src, dos::FLOCK_LOCK), dos::LOCK_GRANTED);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dos::TryLock(src, dos::RECORD_LOCK), dos::LOCK_BUSY);
    EXPECT_EQ(dos::TryLock(src, dos::RECORD_LOCK), dos::LOCK_GRANTED);
    EXPECT_EQ(dos::Microseconds(), start) << "a try never waits";
    EXPECT_EQ(platform_double::busy_lock_tries(), 3);

    // Another handle of the program is excluded as another process would be, until the first is closed.
    dos::FileHandle again = dos::Open("src", dos::MODE_UPDATE);
    EXPECT_EQ(platform_double::handles_open_on("src"), 2);
    EXPECT_EQ(dos::TryLock(again, dos::FLOCK_LOCK), dos::LOCK_BUSY);
    ASSERT_TRUE(dos::Close(src));
    EXPECT_EQ(platform_double::handles_open_on("src"), 1);
    EXPECT_FALSE(platform_double::locked("src"));
    EXPECT_EQ(dos::TryLock(again, dos::FLOCK_LOCK), dos::LOCK_GRANTED);

    platform_double::refuse_lock_kind(dos::RECORD_LOCK);
    EXPECT_EQ(dos::TryLock(again, dos::RECORD_LOCK), dos::LOCK_REFUSED);
    // A record lock is a write lock: a handle only for reading cannot take it.
    platform_double::reset();
    platform_double::put_file("src", "s\n");
    dos::FileHandle reading = dos::Open("src", dos::MODE_OLDFILE);
    EXPECT_EQ(dos::TryLock(reading, dos::RECORD_LOCK), dos::LOCK_REFUSED);
}

TEST_F(DoubleTransferCalls, SleepsMoveTheClockAndABreakEndsOneEarly) {
    platform_double::raise_break_during_sleep(2);
    const std::int64_t start = dos::Microseconds();
    dos::Sleep(1000);
    EXPECT_EQ(dos::CheckSignal(dos::SIGBREAKF_CTRL_C), 0);
    dos::Sleep(4000);
    EXPECT_EQ(dos::CheckSignal(dos::SIGBREAKF_CTRL_C), dos::SIGBREAKF_CTRL_C);
    EXPECT_EQ(dos::Microseconds() - start, 3000);
    EXPECT_EQ(platform_double::sleeps(), (std::vector<std::int64_t>{1000, 4000}));
}

// A watch sees only a release by a close after writing; it waits out its time
// otherwise, as the POSIX one does, and a break ends it as it ends a Sleep.
TEST_F(DoubleTransferCalls, AWatchSeesAReleaseByClosingAndWaitsOutTheRest) {
    platform_double::put_file("src", "s\n");
    platform_double::put_file("dest", "d\n");
    platform_double::make_write_only("dest");
    const std::int64_t start = dos::Microseconds();
    platform_double::hold_lock_until("src", dos::FLOCK_LOCK, start + 3000, platform_double::LettingGo::by_closing);
    platform_double::hold_lock_until("dest", dos::FLOCK_LOCK, start + 1000, platform_double::LettingGo::by_closing);
    dos::FileHandle watch = dos::WatchReleases("src", "dest");
    ASSERT_NE(watch, dos::no_handle);
    // DEST cannot be read, so its release goes unseen; SOURCE's ends the wait when it comes.
    EXPECT_FALSE(dos::AwaitRelease(watch, 2000));
    EXPECT_EQ(dos::Microseconds() - start, 2000);
    EXPECT_TRUE(dos::AwaitRelease(watch, 5000));
    EXPECT_EQ(dos::Microseconds() - start, 3000);
    EXPECT_FALSE(dos::AwaitRelease(watch, 500));
    // Unwatched, it sees no release more.
    platform_double::hold_lock_until("src", dos::FLOCK_LOCK, dos::Microseconds() + 100, platform_double::LettingGo::by_closing);
    dos::Unwatch(watch);
    EXPECT_EQ(platform_double::watches_watching(), 0);
    EXPECT_FALSE(dos::AwaitRelease(watch, 500));
    EXPECT_EQ(platform_double::watches_open(), 1);
    EXPECT_TRUE(dos::Close(watch));
    EXPECT_EQ(platform_double::watches_open(), 0);
    // An unlock of a file kept open is unseen; a break ends the wait halfway.
    platform_double::hold_lock_until("src", dos::FLOCK_LOCK, dos::Microseconds() + 100, platform_double::LettingGo::keeping_open);
    watch = dos::WatchReleases("src", "missing");
    platform_double::raise_break_during_sleep(5);
    EXPECT_FALSE(dos::AwaitRelease(watch, 1000));
    EXPECT_EQ(dos::CheckSignal(dos::SIGBREAKF_CTRL_C), dos::SIGBREAKF_CTRL_C);
    EXPECT_EQ(dos::Microseconds() - start, 4500);
    EXPECT_EQ(platform_double::sleeps(), (std::vector<std::int64_t>{2000, 5000, 500, 500, 1000}));
    // Nothing to watch, or a shared file system: no watch.
    EXPECT_EQ(dos::WatchReleases("missing", "dest"), dos::no_handle);
    platform_double::share_file_system();
    EXPECT_EQ(dos::WatchReleases("src", "src"), dos::no_handle);
}

TEST_F(DoubleTransferCalls, TheFileSystemIsLocalUnlessSharedAndItsCacheCanBeDropped) {
    platform_double::put_file("src", "s\n");
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    EXPECT_EQ(dos::FileSystemOf(src), dos::FileSystemKind::local);
    EXPECT_TRUE(dos::DropCachedPages(src));
    platform_double::share_file_system();
    EXPECT_EQ(dos::FileSystemOf(src), dos::FileSystemKind::shared);
    // Without a handle it cannot be told, and counts as shared.
    platform_double::reset();
    EXPECT_EQ(dos::FileSystemOf(src), dos::FileSystemKind::shared);
    EXPECT_FALSE(dos::DropCachedPages(src));
}

TEST_F(DoubleTransferCalls, ALeaseIsBusyRefusedOrBrokenAsOthersOpenTheFile) {
    platform_double::put_file("src", "s\n");
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    platform_double::open_elsewhere("src", 2);
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_BUSY);
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_BUSY);
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_TAKEN);
    EXPECT_TRUE(dos::HoldsWriteLease(src));
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_TAKEN);
    platform_double::break_lease("src");
    EXPECT_FALSE(dos::HoldsWriteLease(src));
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_BUSY) << "a broken lease is not had again";
    ASSERT_TRUE(dos::ReleaseLease(src));
    EXPECT_FALSE(platform_double::leased("src"));

    // The program's own second open breaks its lease, after the break time.
    ASSERT_EQ(dos::SetLease(src), dos::LEASE_TAKEN);
    const std::int64_t before = dos::Microseconds();
    dos::FileHandle again = dos::Open("src", dos::MODE_OLDFILE);
    EXPECT_EQ(platform_double::opens_under_own_lease(), 1);
    EXPECT_FALSE(dos::HoldsWriteLease(src));
    EXPECT_GE(dos::Microseconds() - before, 45000000);
    // While that handle is open, the lease is busy.
    ASSERT_TRUE(dos::ReleaseLease(src));
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_BUSY);
    ASSERT_TRUE(dos::Close(again));

    platform_double::set_owner("src", 1001, 1001);
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_REFUSED);
    platform_double::set_user_id(0);
    EXPECT_EQ(dos::UserId(), 0u);
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_TAKEN);
    platform_double::refuse_leases();
    ASSERT_TRUE(dos::ReleaseLease(src));
    EXPECT_EQ(dos::SetLease(src), dos::LEASE_REFUSED);
}

TEST_F(DoubleTransferCalls, TheClockMovesByPausesAndTheRandomBytesRepeat) {
    const std::int64_t start = dos::Microseconds();
    dos::Delay(25);
    EXPECT_EQ(dos::Microseconds() - start, 500000);
    std::array<unsigned char, 16> first{}, second{};
    ASSERT_TRUE(dos::RandomBytes(first.data(), 16));
    platform_double::reset();
    ASSERT_TRUE(dos::RandomBytes(second.data(), 16));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, decltype(first){});
}

TEST_F(DoubleTransferCalls, AWriterUnderTheLocksWaitsForThemAndAppendsByName) {
    platform_double::put_file("src", "s\n");
    dos::FileHandle src = dos::Open("src", dos::MODE_UPDATE);
    ASSERT_EQ(dos::TryLock(src, dos::RECORD_LOCK), dos::LOCK_GRANTED);
    platform_double::append_under_lock("src", "w1\n");
    EXPECT_EQ(platform_double::appends_waiting(), 1);
    EXPECT_EQ(platform_double::file("src"), "s\n");
    // The name is gone by the time the writer gets in: its append makes the file anew.
    ASSERT_TRUE(dos::DeleteFile("src"));
    ASSERT_TRUE(dos::Close(src));
    EXPECT_EQ(platform_double::appends_waiting(), 0);
    EXPECT_EQ(platform_double::file("src"), "w1\n");
    EXPECT_EQ(platform_double::synced_file("src"), "w1\n");

    // A writer waiting when the program dies gets in after the crash, and forces what it wrote.
    dos::FileHandle again = dos::Open("src", dos::MODE_UPDATE);
    ASSERT_EQ(dos::TryLock(again, dos::FLOCK_LOCK), dos::LOCK_GRANTED);
    ASSERT_EQ(dos::WriteAt(again, "x", 1, 0), 1);
    platform_double::before_any_call(platform_double::calls_made() + 2, [] { platform_double::append_under_lock("src", "w2\n"); });
    EXPECT_EQ(dos::Microseconds(), platform_double::clock_microseconds());
    EXPECT_EQ(platform_double::appends_waiting(), 0);
    dos::UserId();
    EXPECT_EQ(platform_double::appends_waiting(), 1);
    platform_double::crash_now(platform_double::drop_all());
    EXPECT_EQ(platform_double::appends_waiting(), 0);
    EXPECT_EQ(platform_double::file("src"), "w1\nw2\n");
}

// Each of the transfer's calls can be made to fail by the script, and answers its failure.
struct FailingCall {
    Call call;
    std::function<bool()> fails;  // makes the call; true when it answered a failure
};

TEST_F(DoubleTransferCalls, EveryCallOfTheTransferCanBeMadeToFail) {
    static char buffer[8];
    dos::FileStatus status;
    auto open = [] { return dos::Open("f", dos::MODE_UPDATE); };
    dos::Place place;
    auto directory = [] { return platform_double::open_directory(""); };
    const std::vector<FailingCall> calls{
        {Call::ExamineName, [&] { return !dos::ExamineName("f", &status); }},
        {Call::ExamineFile, [&] { return !dos::ExamineFile(open(), &status); }},
        {Call::ReadAt, [&] { return dos::ReadAt(open(), buffer, 8, 0) == -1; }},
        {Call::WriteAt, [&] { return dos::WriteAt(open(), "x", 1, 0) == -1; }},
        {Call::WriteOnce, [&] { return dos::WriteOnce(open(), "x", 1) == -1; }},
        {Call::CopyRange, [&] { return dos::CopyRange(open(), 0, open(), 2, 1) == -1; }},
        {Call::CloneRange, [&] { return !dos::CloneRange(open(), 0, open(), 0, 6); }},
        {Call::ReserveSpace, [&] { return !dos::ReserveSpace(open(), 0, 10); }},
        {Call::TryLock, [&] { return dos::TryLock(open(), dos::FLOCK_LOCK) == dos::LOCK_REFUSED; }},
        {Call::SetLease, [&] { return dos::SetLease(open()) == dos::LEASE_REFUSED; }},
        {Call::ReleaseLease, [&] { return !dos::ReleaseLease(open()); }},
        {Call::HoldsWriteLease, [&] { return !dos::HoldsWriteLease(open()); }},
        {Call::ExamineByWalk, [&] { return !dos::ExamineByWalk("f", &status); }},
        {Call::OpenByWalk, [&] { return dos::OpenByWalk("f", dos::MODE_UPDATE, 0, &place) == dos::no_handle; }},
        {Call::OpenIn, [&] { return dos::OpenIn(directory(), "f", dos::MODE_OLDFILE) == dos::no_handle; }},
        {Call::ExamineIn, [&] { return !dos::ExamineIn(directory(), "f", &status); }},
        {Call::DeleteIn, [&] { return !dos::DeleteIn(directory(), "f"); }},
        {Call::DropCachedPages, [&] { return !dos::DropCachedPages(open()); }},
        {Call::RandomBytes, [&] { return !dos::RandomBytes(buffer, 8); }},
        {Call::StartTransferSignals, [&] { return !dos::StartTransferSignals(); }},
    };
    for (const FailingCall& c : calls) {
        platform_double::reset();
        platform_double::put_file("f", "bytes\n");
        platform_double::fail_call(c.call, 1, dos::ERROR_DISK_FULL);
        bool ran = false;
        platform_double::before_call(c.call, 1, [&] { ran = true; });
        EXPECT_TRUE(c.fails()) << static_cast<int>(c.call);
        EXPECT_TRUE(ran) << static_cast<int>(c.call);
        EXPECT_EQ(dos::IoErr(), dos::ERROR_DISK_FULL) << static_cast<int>(c.call);
        EXPECT_EQ(platform_double::calls_failed(c.call), 1) << static_cast<int>(c.call);
        EXPECT_EQ(platform_double::file("f"), "bytes\n") << static_cast<int>(c.call);
    }
    // The calls that cannot fail are counted all the same, so that a sweep reaches them.
    platform_double::reset();
    dos::Microseconds();
    dos::Sleep(10);
    dos::UserId();
    platform_double::limit_file_size(12);
    EXPECT_EQ(dos::FileSizeLimit(), 12);
    EXPECT_EQ(platform_double::call_log(), (std::vector<Call>{Call::Microseconds, Call::Sleep, Call::UserId, Call::FileSizeLimit}));
}

}  // namespace
