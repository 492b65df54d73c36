// The POSIX wait for a lock in the kernel's queue, on real files and real
// processes: waiters are served in the order they came, however long they
// wait, and a wait ends at its deadline or at a break.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"

namespace {

class LockQueueOnRealFiles : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vorlix-lock-queue.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        file = (folder / "dest").string();
        ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(::pipe(answers), 0);
    }
    void TearDown() override {
        ::close(answers[0]);
        ::close(answers[1]);
        std::filesystem::remove_all(folder);
    }

    // This process's hold of the lock, on a handle of its own, which the
    // waiters close: the lock goes with the last handle of the open file.
    void hold(std::int32_t kind) {
        held = ::open(file.c_str(), O_RDWR);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        bool locked = kind == dos::FLOCK_LOCK ? ::flock(held, LOCK_EX | LOCK_NB) == 0 : ::fcntl(held, F_OFD_SETLK, &whole) == 0;
        EXPECT_TRUE(locked);
    }

    // A process that waits for the lock until the deadline and writes its
    // answer: its tag once granted (it lets go as it ends), 'd' at the
    // deadline, 'b' at a break, 'r' where refused.
    pid_t waiter(std::int32_t kind, char tag, std::int64_t patience_microseconds) const {
        pid_t child = ::fork();
        if (child != 0) return child;
        ::close(held);
        if (!dos::StartTransferSignals()) ::_exit(2);
        int mine = ::open(file.c_str(), O_RDWR);
        std::int32_t answer = dos::WaitForLock(mine, kind, dos::Microseconds() + patience_microseconds);
        char said = answer == dos::LOCK_GRANTED ? tag : answer == dos::LOCK_BUSY ? (dos::IoErr() == dos::ERROR_BREAK ? 'b' : 'd') : 'r';
        ::_exit(::write(answers[1], &said, 1) == 1 ? 0 : 2);
    }

    // Waits until so many processes wait in the kernel for a lock on the file.
    bool waiting(int how_many) const {
        struct stat status {};
        ::stat(file.c_str(), &status);
        std::string inode(1, ':');
        inode.append(std::to_string(status.st_ino)).push_back(' ');
        for (std::int64_t until = dos::Microseconds() + 3000000; dos::Microseconds() < until; ::usleep(1000)) {
            std::ifstream locks("/proc/locks");
            int seen = 0;
            for (std::string line; std::getline(locks, line);) seen += line.find("->") != std::string::npos && line.find(inode) != std::string::npos;
            if (seen == how_many) return true;
        }
        return false;
    }

    // The answers of the waiters, in the order they came, within seconds.
    std::string answered(int how_many) const {
        std::string said;
        for (std::int64_t until = dos::Microseconds() + 6000000; static_cast<int>(said.size()) < how_many;) {
            pollfd ready{answers[0], POLLIN, 0};
            std::int64_t left = until - dos::Microseconds();
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left / 1000)) <= 0) break;
            char one = 0;
            if (::read(answers[0], &one, 1) == 1) said += one;
        }
        return said;
    }

    static void end(pid_t child) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    std::filesystem::path folder;
    std::string file;
    int held = -1;
    int answers[2] = {-1, -1};
};

const std::int32_t kinds[] = {dos::FLOCK_LOCK, dos::RECORD_LOCK};

// How often the process went to sleep of its own: a wait in the kernel
// that is cut short and begun again sleeps anew.
long sleeps_of(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size(), field) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

// The first waiter has waited far longer than the second when the lock is
// let go: a wait cut short on the way (by a timer every quarter second,
// say) and begun again would stand behind the second, and it would have
// woken meanwhile.
TEST_F(LockQueueOnRealFiles, TheFirstToWaitIsServedFirstHoweverLongItWaited) {
    for (std::int32_t kind : kinds) {
        hold(kind);
        pid_t first = waiter(kind, '1', 5000000);
        ASSERT_TRUE(waiting(1)) << kind;
        std::int64_t first_seen = dos::Microseconds();
        ::usleep(100000);
        long asleep = sleeps_of(first);
        ::usleep(50000);
        pid_t second = waiter(kind, '2', 5000000);
        ASSERT_TRUE(waiting(2)) << kind;
        std::int64_t left = first_seen + 400000 - dos::Microseconds();
        if (left > 0) ::usleep(static_cast<useconds_t>(left));
        EXPECT_EQ(sleeps_of(first), asleep) << "the first wait was cut short, kind " << kind;
        ::close(held);
        EXPECT_EQ(answered(2), "12") << kind;
        end(first);
        end(second);
    }
}

TEST_F(LockQueueOnRealFiles, AWaitEndsAtItsDeadlineOrAtABreakNotBefore) {
    struct Case {
        const char* what;
        bool broken;
        const char* said;
    };
    const Case cases[] = {
        {"the deadline passes", false, "d"},
        {"a break comes", true, "b"},
    };
    for (std::int32_t kind : kinds) {
        for (const Case& c : cases) {
            hold(kind);
            std::int64_t began = dos::Microseconds();
            pid_t child = waiter(kind, 'g', c.broken ? 5000000 : 400000);
            ASSERT_TRUE(waiting(1)) << c.what;
            if (c.broken) ::kill(child, SIGTERM);
            EXPECT_EQ(answered(1), c.said) << c.what << ", kind " << kind;
            std::int64_t took = dos::Microseconds() - began;
            if (c.broken) {
                EXPECT_LT(took, 1000000) << c.what;
            } else {
                EXPECT_GE(took, 400000) << c.what;
            }
            ::close(held);
            end(child);
        }
    }
}

}  // namespace
