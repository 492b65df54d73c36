// Whether standard error is the journal's stream. systemd sets JOURNAL_STREAM
// to "device:inode" of the stream it connects; a child whose standard error
// was redirected elsewhere still inherits the variable, so only a match
// with standard error's own status counts.
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>

#include "platform/posix_calls.h"

namespace dos {
namespace {

// A decimal number up to the stop character; false where anything else stands.
bool read_number(const char** text, char stop, std::uint64_t* number) {
    const char* at = *text;
    *number = 0;
    if (*at < '0' || *at > '9') return false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        std::uint64_t digit = static_cast<std::uint64_t>(*at - '0');
        if (*number > (UINT64_MAX - digit) / 10) return false;
        *number = *number * 10 + digit;
    }
    if (*at != stop) return false;
    *text = stop == '\0' ? at : at + 1;
    return true;
}

}  // namespace

bool ErrorsGoToJournal() {
    const char* named = std::getenv("JOURNAL_STREAM");
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    if (named == nullptr || !read_number(&named, ':', &device) || !read_number(&named, '\0', &inode)) return false;
    struct stat status;
    return ::fstat(STANDARD_ERROR, &status) == 0 && static_cast<std::uint64_t>(status.st_dev) == device &&
           static_cast<std::uint64_t>(status.st_ino) == inode;
}

}  // namespace dos
