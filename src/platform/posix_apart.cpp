// The transfer's code and data that the linker laid apart from the segments
// every start maps (cmake/transfer_apart.ld): they lie in the binary in
// sections of their own, and are mapped from it, each where it was linked,
// once the transfer form is chosen.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/posix_calls.h"

// The linker's names for the binary's own header and for the parts apart.
// A link without the script (the platform's own tests) leaves the parts'
// names null: its transfer lies in the segments the start mapped.
extern "C" {
extern const char __ehdr_start[] __attribute__((weak));
extern char vorlix_apart_text_start[] __attribute__((weak));
extern char vorlix_apart_text_end[] __attribute__((weak));
extern char vorlix_apart_rodata_start[] __attribute__((weak));
extern char vorlix_apart_rodata_end[] __attribute__((weak));
extern char vorlix_apart_bss_start[] __attribute__((weak));
extern char vorlix_apart_bss_end[] __attribute__((weak));
}

namespace dos {

using namespace posix;
namespace {

constexpr bool wide_addresses = sizeof(void*) == 8;
using BinaryHeader = std::conditional_t<wide_addresses, Elf64_Ehdr, Elf32_Ehdr>;
using SectionHeader = std::conditional_t<wide_addresses, Elf64_Shdr, Elf32_Shdr>;

// More sections than a binary of this program holds (some 25), read at once.
constexpr std::size_t most_sections = 64;

struct Part {
    char* start;
    char* end;
    int protection;
};

bool refuse(std::int32_t code) {
    last_error = code;
    return false;
}

// Maps the part from the section of the binary that was linked at its
// address, of the same length. The script starts each on a page in memory
// and in the file, without which the kernel refuses the mapping. It must
// land there and nowhere else, nor over anything mapped already; a kernel
// that takes the fixed address as a mere hint answers another, which is
// then given back.
bool map_part(int binary, const Part& part, const SectionHeader* sections, std::size_t count) {
    auto address = reinterpret_cast<std::uintptr_t>(part.start);
    auto length = static_cast<std::size_t>(part.end - part.start);
    for (std::size_t index = 0; index < count; ++index) {
        const SectionHeader& section = sections[index];
        if (section.sh_addr != address || section.sh_size != length) continue;
        void* mapped = ::mmap(part.start, length, part.protection, MAP_PRIVATE | MAP_FIXED_NOREPLACE, binary,
                              static_cast<off_t>(section.sh_offset));
        if (mapped == MAP_FAILED) return failed(false);
        if (mapped == part.start) return true;
        ::munmap(mapped, length);
        return refuse(ERROR_OBJECT_IN_USE);
    }
    return refuse(ERROR_OBJECT_WRONG_TYPE);
}

}  // namespace

bool MapTransferCode() {
    if (vorlix_apart_text_start == nullptr) return true;
    if (__ehdr_start == nullptr) return refuse(ERROR_OBJECT_WRONG_TYPE);
    // Code to run, data to read, and zeroed data written in this process's
    // copy alone: none of them both writable and executable.
    const Part parts[] = {{vorlix_apart_text_start, vorlix_apart_text_end, PROT_READ | PROT_EXEC},
                          {vorlix_apart_rodata_start, vorlix_apart_rodata_end, PROT_READ},
                          {vorlix_apart_bss_start, vorlix_apart_bss_end, PROT_READ | PROT_WRITE}};
    const auto& header = *reinterpret_cast<const BinaryHeader*>(__ehdr_start);
    if (header.e_shentsize != sizeof(SectionHeader) || header.e_shnum > most_sections) return refuse(ERROR_OBJECT_WRONG_TYPE);
    // The binary this process runs, even where its name now leads to
    // another file or to none. No O_CLOEXEC: the tool executes no other
    // program, and musl would add a call for it.
    int binary = retrying([] { return ::open("/proc/self/exe", O_RDONLY); }, OnBreak::go_on);
    if (binary < 0) return failed(false);
    SectionHeader sections[most_sections];
    std::size_t length = header.e_shnum * sizeof(SectionHeader);
    ssize_t got =
        retrying([&] { return ::pread(binary, sections, length, static_cast<off_t>(header.e_shoff)); }, OnBreak::go_on);
    bool mapped = got == static_cast<ssize_t>(length);
    if (!mapped) got < 0 ? record_errno() : void(last_error = ERROR_OBJECT_WRONG_TYPE);
    for (const Part& part : parts)
        if (mapped && part.end != part.start) mapped = map_part(binary, part, sections, header.e_shnum);
    ::close(binary);
    return mapped;
}

}  // namespace dos
