// A disk that logs every write and every cache flush, for the power-loss
// proof (bench/power_cut.py). A FUSE file system of three files:
//
//   disk      the disk's bytes, kept in IMAGE (a regular file outside the mount);
//             every write, and every zeroing fallocate (a discard), is appended to
//             LOG before it is answered, and every fsync (what a loop device over
//             this file makes of a cache flush or a forced unit access) too
//   flushes   the number of fsyncs answered so far, as decimal text
//   serve     writing a path here makes disk serve that file from then on,
//             with logging off: the crash images are mounted through the same
//             loop device as the workload, under the same device number
//
//   flush_log_disk IMAGE LOG MOUNTPOINT [FUSE OPTIONS...]
//
// The log is a sequence of records, little-endian: 'W' u64 offset, u32
// length, the bytes; 'Z' u64 offset, u64 length (zeros); 'F' u64 the count of
// flushes including this one. Requests are answered one at a time (run it
// with -s), so the log's order is the order in which the disk saw them.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Disk {
    int image = -1;
    int log = -1;  // -1 once logging is off
    std::uint64_t flushes = 0;
};

Disk served;

bool write_all(int descriptor, const void* bytes, std::size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t put = write(descriptor, at, length);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

// A record that cannot be logged fails the request: a log with a hole would
// prove nothing.
bool log_record(char kind, std::uint64_t first, const void* more, std::size_t more_length) {
    if (served.log < 0) return true;
    std::string record(1, kind);
    record.append(reinterpret_cast<const char*>(&first), sizeof first);
    record.append(static_cast<const char*>(more), more_length);
    return write_all(served.log, record.data(), record.size());
}

enum class Node { none, disk, flushes, serve };

Node node_of(const char* path) {
    if (std::strcmp(path, "/disk") == 0) return Node::disk;
    if (std::strcmp(path, "/flushes") == 0) return Node::flushes;
    if (std::strcmp(path, "/serve") == 0) return Node::serve;
    return Node::none;
}

// Of one width, so that a size the kernel keeps from an earlier look never cuts it short.
std::string flush_count_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%020llu\n", static_cast<unsigned long long>(served.flushes));
    return text;
}

int get_attributes(const char* path, struct stat* status, fuse_file_info*) {
    std::memset(status, 0, sizeof *status);
    if (std::strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    struct stat image;
    switch (node_of(path)) {
    case Node::disk:
        if (fstat(served.image, &image) != 0) return -errno;
        status->st_mode = S_IFREG | 0600;
        status->st_size = image.st_size;
        break;
    case Node::flushes:
        status->st_mode = S_IFREG | 0444;
        status->st_size = static_cast<off_t>(flush_count_text().size());
        break;
    case Node::serve: status->st_mode = S_IFREG | 0200; break;
    case Node::none: return -ENOENT;
    }
    status->st_nlink = 1;
    return 0;
}

int read_directory(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    for (const char* name : {".", "..", "disk", "flushes", "serve"}) fill(buffer, name, nullptr, 0, FUSE_FILL_DIR_PLUS);
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    if (node_of(path) == Node::none) return -ENOENT;
    // No page cache between the loop device and this server: every write and
    // read of the disk reaches it, and the flush count is always current.
    file->direct_io = 1;
    return 0;
}

int truncate_file(const char* path, off_t, fuse_file_info*) { return node_of(path) == Node::serve ? 0 : -EPERM; }

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    if (node_of(path) == Node::flushes) {
        std::string text = flush_count_text();
        if (offset >= static_cast<off_t>(text.size())) return 0;
        size_t length = std::min(size, text.size() - static_cast<size_t>(offset));
        std::memcpy(buffer, text.data() + offset, length);
        return static_cast<int>(length);
    }
    if (node_of(path) != Node::disk) return -EACCES;
    ssize_t got = pread(served.image, buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int serve_another(const char* bytes, size_t size) {
    std::string path(bytes, size);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\0')) path.pop_back();
    int image = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (image < 0) return -errno;
    close(served.image);
    served.image = image;
    if (served.log >= 0) close(served.log);
    served.log = -1;
    return static_cast<int>(size);
}

int write_file(const char* path, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
    if (node_of(path) == Node::serve) return serve_another(bytes, size);
    if (node_of(path) != Node::disk) return -EACCES;
    std::uint32_t length = static_cast<std::uint32_t>(size);
    std::string rest(reinterpret_cast<const char*>(&length), sizeof length);
    rest.append(bytes, size);
    if (!log_record('W', static_cast<std::uint64_t>(offset), rest.data(), rest.size())) return -EIO;
    ssize_t put = pwrite(served.image, bytes, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int force_file(const char* path, int, fuse_file_info*) {
    if (node_of(path) != Node::disk) return 0;
    // The image is a scratch copy: what counts is the log, which is read
    // back after the run, so neither is forced to the host's disk.
    ++served.flushes;
    return log_record('F', served.flushes, "", 0) ? 0 : -EIO;
}

// A discard or a write of zeros from the loop device: logged as zeros, which
// is what the disk may show for it after a crash.
int allocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info*) {
    if (node_of(path) != Node::disk) return -EACCES;
    if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) return -EOPNOTSUPP;
    std::uint64_t zeros = static_cast<std::uint64_t>(length);
    if (!log_record('Z', static_cast<std::uint64_t>(offset), &zeros, sizeof zeros)) return -EIO;
    return fallocate(served.image, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT [FUSE OPTIONS...]\n", argv[0]);
        return 2;
    }
    served.image = open(argv[1], O_RDWR | O_CLOEXEC);
    served.log = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (served.image < 0 || served.log < 0) {
        std::perror("flush_log_disk: the image or the log");
        return 1;
    }
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.open = open_file;
    operations.truncate = truncate_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.fsync = force_file;
    operations.fallocate = allocate;
    std::vector<char*> fuse_arguments{argv[0], argv[3]};
    for (int index = 4; index < argc; ++index) fuse_arguments.push_back(argv[index]);
    return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations, nullptr);
}
