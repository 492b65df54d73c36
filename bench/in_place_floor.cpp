// The floor of a transfer out of a big queue: the least a move of the first
// 1000 lines of SOURCE onto DEST's end can do while SOURCE keeps its inode.
// It appends the lines to DEST, moves the rest to SOURCE's front in place
// (1 MiB reads and writes, front to back, so that no write overwrites bytes
// still to be moved), cuts SOURCE, and forces 8 writes as the transfer does.
// No record, no locks, no checks: it is a measure, not a tool, and a crash
// in it loses the rest.
//
//   c++ -std=c++20 -O2 -o in_place_floor bench/in_place_floor.cpp
//   in_place_floor DEST SOURCE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr long lines_moved = 1000;
constexpr long piece = 1 << 20;
constexpr int forced_writes = 8;

bool fail(const char* what) {
    std::perror(what);
    return false;
}

bool floor_move(const char* destination_name, const char* source_name) {
    int source = ::open(source_name, O_RDWR);
    int destination = ::open(destination_name, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (source < 0 || destination < 0) return fail("open");
    std::vector<char> buffer(piece);
    ssize_t got = ::pread(source, buffer.data(), piece, 0);
    if (got < 0) return fail("read");
    long moved = 0, lines = 0;
    while (moved < got && lines < lines_moved)
        if (buffer[moved++] == '\n') ++lines;
    int forced = 0;
    auto force = [&](int file) { return ::fsync(file) == 0 ? (++forced, true) : fail("fsync"); };
    if (!force(source)) return false;
    if (::write(destination, buffer.data(), static_cast<size_t>(moved)) != moved || !force(destination)) return fail("append");
    off_t from = moved, to = 0;
    for (;;) {
        got = ::pread(source, buffer.data(), piece, from);
        if (got < 0) return fail("read");
        if (got == 0) break;
        if (::pwrite(source, buffer.data(), static_cast<size_t>(got), to) != got) return fail("write");
        from += got;
        to += got;
    }
    if (!force(source) || ::ftruncate(source, to) != 0) return fail("cut");
    while (forced < forced_writes)
        if (!force(forced % 2 == 0 ? source : destination)) return false;
    return ::close(source) == 0 && ::close(destination) == 0;
}

}  // namespace

int main(int count, char** arguments) {
    if (count != 3) {
        std::fprintf(stderr, "usage: %s DEST SOURCE\n", arguments[0]);
        return 2;
    }
    return floor_move(arguments[1], arguments[2]) ? 0 : 1;
}
