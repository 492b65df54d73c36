// The crash sweeps that the transfer passes: kills at every call and at
// every call of the recovery, with writers that fsync and writers that do
// not, and a power cut after the queue is drained; a power cut at every call
// with every choice of what it keeps, torn writes and zeros included, and a
// second one inside the recovery; a kill, then a power cut at every call of
// the recovery; the writeback failing at every fsync, also inside the
// recovery; a kill inside every write and copy, between two of its pages;
// a kill, and then the file system remounted under another device number,
// or SOURCE or DEST removed and made anew under its freed inode number.
#include "crash_sweep.h"

namespace crash_sweep {
namespace {

TEST_P(CrashSweep, AKillAtEveryCallAndAgainAtEveryCallOfTheRecovery) { kill_twice(LastPowerCut::no); }

TEST_P(CrashSweep, AKillAtEveryCallAndAgainAtEveryCallOfTheRecoveryThenAPowerCut) { kill_twice(LastPowerCut::yes); }

TEST_P(CrashSweep, APowerCutAtEveryCallWithEveryChoice) { cut_power_once(); }

TEST_P(CrashSweep, AKillAtEveryCallThenAPowerCutAfterTheRecovery) { kill_then_cut_power_after_the_recovery(); }

// A writer that never forces its line among them: the power cut may take
// the line from SOURCE after the transfer moved it.
TEST_P(CrashSweep, AKillThenAPowerCutInsideTheRecovery) { kill_then_cut_power(); }

TEST_P(CrashSweep, APowerCutAtEveryCallThenAgainInsideTheRecovery) { cut_power_twice(); }

TEST_P(CrashSweep, AWritebackFailingAtEveryFsync) { fail_writeback_once(); }

TEST_P(CrashSweep, AKillThenAWritebackFailingInsideTheRecovery) { kill_then_fail_writeback(); }

TEST_P(CrashSweep, AKillInsideEveryLargeWriteOrCopy) { kill_inside_every_write(); }

TEST_P(CrashSweep, AKillAtEveryCallThenTheFileSystemRemountedUnderAnotherDeviceNumber) {
    kill_then(Afterwards::remounted, BirthTimes::kept);
    kill_then(Afterwards::remounted, BirthTimes::none);
}

TEST_P(CrashSweep, AKillAtEveryCallThenDestinationRotatedAndMadeAnewUnderItsInodeNumber) {
    kill_then(Afterwards::destination_made_anew, BirthTimes::kept);
    kill_then(Afterwards::destination_made_anew, BirthTimes::none);
}

INSTANTIATE_TEST_SUITE_P(Queues, CrashSweep, ::testing::ValuesIn(queues()), [](const auto& row) { return std::string(row.param.what); });

// Where no birth time tells a new SOURCE from the removed one, the sweep is among the pending ones.
class CrashSweepWhereInodesAreToldApart : public CrashSweep {};

TEST_P(CrashSweepWhereInodesAreToldApart, AKillAtEveryCallThenSourceMadeAnewUnderItsInodeNumber) {
    kill_then(Afterwards::source_made_anew, BirthTimes::kept);
}

INSTANTIATE_TEST_SUITE_P(Queues, CrashSweepWhereInodesAreToldApart, ::testing::ValuesIn(queues_where(Inodes::told_apart)),
                         [](const auto& row) { return std::string(row.param.what); });

}  // namespace
}  // namespace crash_sweep
