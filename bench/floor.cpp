// The floor of a short listing: a static program without any C library
// that makes only the system calls a listing of one short file needs, and
// nothing before them. It opens the file named by its first argument, reads
// until the end (the second read answers 0), closes it, writes the bytes to
// standard output and exits. It checks nothing: it is a measure, not a tool.
//
//   c++ -std=c++20 -O2 -static -nostdlib -fno-pie -no-pie -fno-stack-protector
//       -fno-exceptions -fno-asynchronous-unwind-tables -o floor bench/floor.cpp
//
// x86-64 Linux only.
#if !defined(__x86_64__) || !defined(__linux__)
#error "the floor is written for x86-64 Linux"
#endif

namespace {

constexpr long read_call = 0;
constexpr long write_call = 1;
constexpr long open_call = 2;
constexpr long close_call = 3;
constexpr long exit_group_call = 231;
constexpr long read_only = 0;
constexpr long no_controlling_terminal = 0400;
constexpr long buffer_size = 1024;

long system_call(long number, long first, long second, long third) {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(first), "S"(second), "d"(third) : "rcx", "r11", "memory");
    return result;
}

}  // namespace

// The kernel starts the program with the argument count at the stack
// pointer and the argument vector behind it.
extern "C" [[noreturn]] void list_at_floor(long* stack) {
    const char* name = reinterpret_cast<const char*>(stack[2]);
    char buffer[buffer_size];
    long file = system_call(open_call, reinterpret_cast<long>(name), read_only | no_controlling_terminal, 0);
    long filled = 0;
    for (long got; filled < buffer_size; filled += got) {
        got = system_call(read_call, file, reinterpret_cast<long>(buffer + filled), buffer_size - filled);
        if (got <= 0) break;
    }
    system_call(close_call, file, 0, 0);
    system_call(write_call, 1, reinterpret_cast<long>(buffer), filled);
    system_call(exit_group_call, 0, 0, 0);
    __builtin_unreachable();
}

asm(".globl _start\n"
    "_start:\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call list_at_floor\n");
