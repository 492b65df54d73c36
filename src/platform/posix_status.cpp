// The looks at a file: its kind, identity, size, owner and rights by statx,
// and the kind of file system it lies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix_calls.h"

namespace dos {
namespace posix {
namespace {

FileKind kind_of(std::uint32_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::regular;
    case S_IFDIR: return FileKind::directory;
    case S_IFIFO: return FileKind::fifo;
    case S_IFCHR:
    case S_IFBLK: return FileKind::device;
    case S_IFSOCK: return FileKind::socket;
    case S_IFLNK: return FileKind::symlink;
    default: return FileKind::other;
    }
}

// The kernel's statx record, which not every C library declares.
struct StatxTime {
    std::int64_t tv_sec;
    std::uint32_t tv_nsec;
    std::int32_t reserved;
};
struct StatxRecord {
    std::uint32_t stx_mask, stx_blksize;
    std::uint64_t stx_attributes;
    std::uint32_t stx_nlink, stx_uid, stx_gid;
    std::uint16_t stx_mode, spare_mode;
    std::uint64_t stx_ino, stx_size, stx_blocks, stx_attributes_mask;
    StatxTime stx_atime, stx_btime, stx_ctime, stx_mtime;
    std::uint32_t stx_rdev_major, stx_rdev_minor, stx_dev_major, stx_dev_minor;
    std::uint64_t stx_mnt_id;
    std::uint64_t spare[13];
};
static_assert(sizeof(StatxRecord) == 256);
constexpr unsigned statx_basic_stats = 0x7ffU;
constexpr unsigned statx_birth_time = 0x800U;
constexpr unsigned statx_mount_id = 0x1000U;
// Not every C library names it: a network or FUSE file system asks its server
// instead of answering from the attributes it cached.
constexpr int statx_force_sync = 0x2000;

}  // namespace

// statx gives the birth time, which tells a file from a later one that got
// its inode number; the C library may lack a wrapper for it.
bool examine(int directory, const char* name, int flags, FileStatus* status) {
    StatxRecord found{};
    auto asked = [&] {
        return ::syscall(SYS_statx, directory, name, flags | statx_force_sync,
                         statx_basic_stats | statx_birth_time | statx_mount_id, &found);
    };
    if (retrying(asked, OnBreak::go_on) != 0) return failed(false);
    status->kind = kind_of(found.stx_mode);
    status->device = (static_cast<std::uint64_t>(found.stx_dev_major) << 32) | found.stx_dev_minor;
    status->inode = found.stx_ino;
    bool has_birth = (found.stx_mask & statx_birth_time) != 0;
    status->birth_seconds = has_birth ? found.stx_btime.tv_sec : 0;
    status->birth_nanoseconds = has_birth ? found.stx_btime.tv_nsec : 0;
    status->size = static_cast<std::int64_t>(found.stx_size);
    status->protection = found.stx_mode & 07777;
    status->owner = found.stx_uid;
    status->group = found.stx_gid;
    status->links = found.stx_nlink;
    status->mount = (found.stx_mask & statx_mount_id) != 0 ? found.stx_mnt_id : 0;
    return true;
}

// The magic numbers of statfs(2) for file systems that several machines mount.
bool shared_file_system(int fd) {
    static constexpr unsigned long shared_kinds[] = {
        0x65735546,  // FUSE (GlusterFS, sshfs, CephFS and others through it)
        0x6969,      // NFS
        0x517B,      // SMB
        0xFE534D42,  // SMB2
        0xFF534D42,  // CIFS
        0x00C36400,  // Ceph
        0x01021997,  // 9p
        0x01161970,  // GFS2
        0x7461636F,  // OCFS2
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x0BD00BD0,  // Lustre
        0x47504653,  // GPFS
        0x73757245,  // Coda
        0x564C,      // NCP
        0xAAD7AAEA,  // PanFS
        0x20030528,  // OrangeFS
        0x19830326,  // BeeGFS
    };
    struct statfs found {};
    if (retrying([&] { return ::fstatfs(fd, &found); }, OnBreak::go_on) != 0) return failed(true);
    auto kind = static_cast<unsigned long>(found.f_type) & 0xFFFFFFFFUL;
    for (unsigned long shared : shared_kinds)
        if (kind == shared) return true;
    return false;
}

}  // namespace posix

using namespace posix;

bool ExamineName(const char* name, FileStatus* status) { return examine(AT_FDCWD, name, 0, status); }

bool ExamineFile(FileHandle file, FileStatus* status) { return examine(file, "", AT_EMPTY_PATH, status); }

FileSystemKind FileSystemOf(FileHandle file) {
    return shared_file_system(file) ? FileSystemKind::shared : FileSystemKind::local;
}

}  // namespace dos
