// A passthrough file system whose inode numbers do not last, as many FUSE
// file systems report them: without -o use_ino each file's number is the
// node id that libfuse gives it when the kernel first looks it up, and a new
// one once the kernel has forgotten the file (memory pressure, or
// /proc/sys/vm/drop_caches). With --real-inodes it passes the real numbers of
// the folder it serves, as bindfs does.
//
//   forgetful_fs [--real-inodes] FOLDER MOUNTPOINT [FUSE OPTIONS...]
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Serves a folder at a mount point by handing each FUSE request to the matching system call on the
// backing path. Main fills these two globals before fuse_main starts the request loop, and the
// handlers only read them, so they need no lock. Open and create park a descriptor in the
// request's file handle; reads, writes, syncs and allocations work through it until release closes
// it. Results go back as FUSE wants them, zero or a count for success and a negative errno for
// failure.
std::string served;
bool real_inodes = false;

void* start(fuse_conn_info*, fuse_config* config) {
    // With use_ino off, libfuse ignores the st_ino that get_attributes fills in and reports its
    // own node id.
    config->use_ino = real_inodes ? 1 : 0;
    config->readdir_ino = real_inodes ? 1 : 0;
    return nullptr;
}

// FUSE paths begin with a slash, so joining is enough: /srv/a and /b/c give /srv/a/b/c.
std::string backing(const char* path) { return served + path; }

// Reads errno, so it must wrap the system call directly, with no other call between that could
// change it.
int answer(int result) { return result < 0 ? -errno : result; }

int get_attributes(const char* path, struct stat* status, fuse_file_info* file) {
    // An open file is asked through its descriptor, which still answers once the name is gone;
    // lstat describes a link itself, not its target.
    return answer(file != nullptr ? fstat(static_cast<int>(file->fh), status) : lstat(backing(path).c_str(), status));
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* directory = opendir(backing(path).c_str());
    if (directory == nullptr) return -errno;
    // Offset 0 for each entry makes libfuse gather the whole listing in one call, which is why the
    // requested offset goes unused.
    for (dirent* entry; (entry = readdir(directory)) != nullptr;) fill(buffer, entry->d_name, nullptr, 0, fuse_fill_dir_flags{});
    closedir(directory);
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    // With O_NOFOLLOW left in, a backing path that is a link would fail with ELOOP.
    int descriptor = open(backing(path).c_str(), file->flags & ~O_NOFOLLOW);
    if (descriptor < 0) return -errno;
    file->fh = static_cast<std::uint64_t>(descriptor);
    return 0;
}

int create_file(const char* path, mode_t mode, fuse_file_info* file) {
    int descriptor = open(backing(path).c_str(), file->flags | O_CREAT, mode);
    if (descriptor < 0) return -errno;
    // Made as the caller, as a local file system makes it.
    fuse_context* caller = fuse_get_context();
    if (fchown(descriptor, caller->uid, caller->gid) != 0) {
        close(descriptor);
        unlink(backing(path).c_str());
        return -EPERM;
    }
    file->fh = static_cast<std::uint64_t>(descriptor);
    return 0;
}

int release_file(const char*, fuse_file_info* file) { return answer(close(static_cast<int>(file->fh))); }

int read_file(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    // Counts pass through unchanged: 4096 bytes asked of a 10-byte file at offset 0 answer 10, and
    // at offset 10 answer 0, the end of the file.
    return answer(static_cast<int>(pread(static_cast<int>(file->fh), buffer, size, offset)));
}

int write_file(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info* file) {
    return answer(static_cast<int>(pwrite(static_cast<int>(file->fh), bytes, size, offset)));
}

// The unnamed flag asks for data only; a full fsync covers that case too.
int force_file(const char*, int, fuse_file_info* file) { return answer(fsync(static_cast<int>(file->fh))); }

int truncate_file(const char* path, off_t size, fuse_file_info* file) {
    return answer(file != nullptr ? ftruncate(static_cast<int>(file->fh), size) : truncate(backing(path).c_str(), size));
}

int unlink_file(const char* path) { return answer(unlink(backing(path).c_str())); }
int make_directory(const char* path, mode_t mode) { return answer(mkdir(backing(path).c_str(), mode)); }
int remove_directory(const char* path) { return answer(rmdir(backing(path).c_str())); }
int rename_file(const char* from, const char* to, unsigned int flags) {
    // The flags need renameat2: plain rename would replace an existing target even under
    // RENAME_NOREPLACE.
    return answer(renameat2(AT_FDCWD, backing(from).c_str(), AT_FDCWD, backing(to).c_str(), flags));
}
int change_mode(const char* path, mode_t mode, fuse_file_info*) { return answer(chmod(backing(path).c_str(), mode)); }
// Changes the owner of a link itself, as set_times does with its times.
int change_owner(const char* path, uid_t user, gid_t group, fuse_file_info*) { return answer(lchown(backing(path).c_str(), user, group)); }
int set_times(const char* path, const timespec times[2], fuse_file_info*) {
    return answer(utimensat(AT_FDCWD, backing(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}
int allocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* file) {
    return answer(fallocate(static_cast<int>(file->fh), mode, offset, length));
}

}  // namespace

int main(int argc, char** argv) {
    // Kept before the shift below, after which argv[0] is the --real-inodes word.
    char* program = argv[0];
    real_inodes = argc > 1 && std::string(argv[1]) == "--real-inodes";
    if (real_inodes) {
        --argc;
        ++argv;
    }
    // Counted after the shift, so both forms need a folder and a mount point: "--real-inodes F M"
    // comes in as 4 and is 3 here.
    if (argc < 3) {
        std::fprintf(stderr, "usage: forgetful_fs [--real-inodes] FOLDER MOUNTPOINT [FUSE OPTIONS...]\n");
        return 2;
    }
    char real[PATH_MAX];
    if (realpath(argv[1], real) == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    // Absolute, because fuse_main by default goes into the background and changes to the root
    // directory, where a relative folder would no longer be found.
    served = real;
    // Zeroed, so that operations not set below are null, which libfuse takes as not offered.
    fuse_operations operations{};
    operations.init = start;
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.create = create_file;
    operations.release = release_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.fsync = force_file;
    operations.truncate = truncate_file;
    operations.unlink = unlink_file;
    operations.mkdir = make_directory;
    operations.rmdir = remove_directory;
    operations.rename = rename_file;
    operations.chmod = change_mode;
    operations.chown = change_owner;
    operations.utimens = set_times;
    operations.fallocate = allocate;
    // The folder is left out, since fuse_main expects only a mount point and options: "F M -f"
    // becomes the program name, M and -f.
    std::vector<char*> arguments{program, argv[2]};
    for (int index = 3; index < argc; ++index) arguments.push_back(argv[index]);
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
