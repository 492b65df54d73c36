// Users and rights: the groups a user belongs to, as the system's files name
// them, and the group and rights of a file the transfer made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/posix_calls.h"

namespace dos {

using namespace posix;
namespace {

// A field of a line, or, in a list of the group file, one name of the list.
struct Token {
    int field = 0;       // counted from 0 by colons
    char text[64] = {};  // a token longer than names are is cut short and marked
    std::int32_t length = 0;
    bool cut_short = false;
};

// Reads the file line by line in small pieces, handing each token (a field,
// split at commas too) to visit(token) and each line's end to end_line().
// False when the file cannot be read.
template <typename Visit, typename EndLine>
bool read_tokens(const char* path, Visit visit, EndLine end_line) {
    int fd = retrying([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }, OnBreak::go_on);
    if (fd < 0) return false;
    char piece[4096];
    Token token;
    auto hand_on = [&] {
        visit(token);
        token.length = 0;
        token.cut_short = false;
    };
    bool read = true;
    for (;;) {
        ssize_t got = retrying([&] { return ::read(fd, piece, sizeof piece); }, OnBreak::go_on);
        if (got <= 0) {
            read = got == 0;
            break;
        }
        for (ssize_t at = 0; at < got; ++at) {
            char byte = piece[at];
            if (byte == ':' || byte == ',' || byte == '\n') {
                hand_on();
                if (byte == ':') ++token.field;
                if (byte == '\n') {
                    end_line();
                    token.field = 0;
                }
            } else if (token.length < static_cast<std::int32_t>(sizeof token.text) - 1) {
                token.text[token.length++] = byte;
                token.text[token.length] = '\0';
            } else {
                token.cut_short = true;
            }
        }
    }
    // A last line without its line feed.
    if (token.length > 0 || token.field > 0) {
        hand_on();
        end_line();
    }
    ::close(fd);
    return read;
}

bool number_of(const Token& token, std::uint32_t* number) {
    if (token.length == 0 || token.cut_short) return false;
    std::uint64_t value = 0;
    for (std::int32_t i = 0; i < token.length; ++i) {
        if (token.text[i] < '0' || token.text[i] > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(token.text[i] - '0');
        if (value > UINT32_MAX) return false;
    }
    *number = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

std::int32_t GroupsOfUser(std::uint32_t user, std::uint32_t* groups, std::int32_t most) {
    // /etc/passwd: name, password, user, group, ...
    char name[sizeof Token::text] = {};
    std::uint32_t primary = 0;
    bool found = false;
    char line_name[sizeof Token::text] = {};
    bool line_name_whole = false;
    std::uint32_t line_user = 0, line_group = 0;
    bool line_user_read = false, line_group_read = false;
    bool passwd_read = read_tokens(
        "/etc/passwd",
        [&](const Token& token) {
            if (token.field == 0) {
                std::memcpy(line_name, token.text, sizeof line_name);
                line_name_whole = !token.cut_short;
            }
            if (token.field == 2) line_user_read = number_of(token, &line_user);
            if (token.field == 3) line_group_read = number_of(token, &line_group);
        },
        [&] {
            if (!found && line_user_read && line_group_read && line_name_whole && line_user == user) {
                found = true;
                std::memcpy(name, line_name, sizeof name);
                primary = line_group;
            }
            line_user_read = line_group_read = false;
        });
    if (!passwd_read || !found || most < 1) return -1;
    std::int32_t count = 0;
    groups[count++] = primary;
    // /etc/group: name, password, group, its members' names.
    std::uint32_t group = 0;
    bool group_read = false, member = false;
    bool group_file_read = read_tokens(
        "/etc/group",
        [&](const Token& token) {
            if (token.field == 2) group_read = number_of(token, &group);
            if (token.field == 3 && !token.cut_short && std::strcmp(token.text, name) == 0) member = true;
        },
        [&] {
            if (group_read && member && group != primary && count < most) groups[count++] = group;
            group_read = member = false;
        });
    return group_file_read ? count : -1;
}

bool SetRights(FileHandle file, std::uint32_t group, std::uint32_t protection) {
    return (retrying([&] { return ::fchown(file, static_cast<uid_t>(-1), group); }, OnBreak::go_on) == 0 || failed(false)) &&
           (retrying([&] { return ::fchmod(file, protection); }, OnBreak::go_on) == 0 || failed(false));
}

}  // namespace dos
