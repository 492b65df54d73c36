// The double's files, as a test puts and reads them. Names are plain
// strings; the directory of a name is what comes before its last '/' (the
// empty name for none). What a test puts is on disk already: a crash keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace platform_double {

// A regular file, owned by the user the double runs as (see set_user_id).
void put_file(const std::string& name, const std::string& bytes);
// A directory: Open refuses it in every mode as the wrong type of object;
// opened inside a directory (OpenIn) for reading, it fails at its first Read.
void put_directory(const std::string& name);
// A FIFO, device or socket: it opens for reading, and the transfer's modes
// refuse it by its type.
void put_special(const std::string& name, dos::FileKind kind);
// A symbolic link: Open and ExamineName follow it to target (a name of the
// double), the walk (OpenByWalk, ExamineByWalk) when its owner may be
// followed, DeleteFile and OpenIn do not. Owned by the double's user
// unless set otherwise.
void put_symlink(const std::string& name, const std::string& target);
void set_link_owner(const std::string& name, std::uint32_t owner);
// A read-only file refuses to be opened for writing.
void make_read_only(const std::string& name);
// A write-only file (mode 0622 to someone else) refuses every open that would read it.
void make_write_only(const std::string& name);
// The same file with these bytes, on disk already, as a crash may leave
// an append (torn, or read as zeros).
void set_bytes_on_disk(const std::string& name, const std::string& bytes);
// Another name for the same file, as a hard link gives one.
void link_file(const std::string& existing, const std::string& other_name);
// A handle of the named directory, as the walk of a name inside it leaves
// one, that names are opened against and that SyncFile forces.
dos::FileHandle open_directory(const std::string& name);
// The bytes of a regular file (symbolic links followed); none for a
// directory, a special file or a missing name.
std::optional<std::string> file(const std::string& name);
// Every name, directories, special files and links included.
std::vector<std::string> file_names();
void remove_file(const std::string& name);
// Access rights as a mode number, 0644 for a new file.
void set_protection(const std::string& name, std::int32_t protection);
std::int32_t protection(const std::string& name);
void set_owner(const std::string& name, std::uint32_t owner, std::uint32_t group);
// The file's status as ExamineName answers it (links followed).
std::optional<dos::FileStatus> status(const std::string& name);
// A new file takes the lowest inode number no file holds, as ext4 gives a
// freed one out again at once; its birth time still tells it apart.
void reuse_freed_inodes();
// The names under the directory lie on a file system of their own, as on a
// second disk or a btrfs subvolume: it reports this device number and
// numbers its inodes from 100 as the top does, so that a file there and
// one elsewhere may have one inode number.
void mount_file_system(const std::string& directory, std::uint64_t device);
// The names under the directory show the file system of those under
// seen_from (the top when empty) under this device number, as a second NFS
// mount of a server's disk does: a file linked into both (link_file) is one
// file seen through two mounts, one link in each, one inode number, two
// device numbers.
void mount_view(const std::string& directory, const std::string& seen_from, std::uint64_t device);
// The name shows the existing file, bound onto it (mount --bind): one link
// each, the name a mount of its own.
void bind_file(const std::string& existing, const std::string& name);
// The mount that holds the directory (the top unless named) reports this
// device number from now on, as after a remount, or a reboot that numbers
// the disks anew (1 unless set).
void renumber_device(std::uint64_t device, const std::string& directory = std::string());
// The file takes a new inode number, as a FUSE file system that reports
// its node ids gives one once the kernel has forgotten the file.
void give_new_inode(const std::string& name);
// Statuses report no birth time, as ext4 with small inodes, NFS and FUSE do.
void forget_birth_times();
// The user that UserId answers, 1000 unless set; 0 is root.
void set_user_id(std::uint32_t user);
// The groups of a user, its own group first, as GroupsOfUser answers them;
// a user not set here is named nowhere. SetRights gives a group only to root
// and to a member.
void set_groups_of_user(std::uint32_t user, std::vector<std::uint32_t> groups);
// The umask that a file made by the walk loses from its rights, 022 unless set.
void set_umask(std::uint32_t umask);
// Writes that would end past this offset fail with ERROR_FILE_TOO_BIG, and
// FileSizeLimit answers it.
void limit_file_size(std::int64_t bytes);
// CloneRange refuses from now on (ERROR_ACTION_NOT_KNOWN, as EOPNOTSUPP),
// as on ext4, tmpfs and shared file systems; until then it clones whole
// blocks as xfs and btrfs do.
void refuse_clones();
// What the file's disk holds, once a SyncFile forced it: what a power cut
// that loses everything unforced would leave.
std::optional<std::string> synced_file(const std::string& name);

// Reads hand out at most this many bytes each.
void limit_read_size(std::int32_t bytes);
// Right before the nth Read (counted from 1), the named file takes these
// bytes, also for the handles already open on it: a file that grows or
// shrinks while it is read.
void change_file_before_read(int nth, const std::string& name, const std::string& bytes);
// The nth WriteOnce (counted from 1) takes only this many bytes, as a
// write cut short by a signal or a full disk does.
void shorten_write_once(int nth, std::int64_t bytes);

}  // namespace platform_double
