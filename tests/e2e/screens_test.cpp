// The usage and version screens of the built binary, and the version tag
// that the binary carries in its data for the version command.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/e2e/run_vorlix.h"

namespace {

using end_to_end::run_vorlix;
using end_to_end::ScratchDirectory;

// Expected on both screens and, after the prefix, in the binary. The fixed lines of the version
// screen spell out the same version and date separately, so a new version changes those literals
// too.
const std::string version_text = "Vorlix 5.6.85-PPC+PowerUP (19.2.00) (C) 2000 Die Autoren der Vorlix-Werkzeuge";
// The space belongs to the prefix, so that what follows it in the binary starts exactly at the
// version text.
const std::string tag_prefix = "$VER: ";

// Runs in an empty directory that goes again on return. A wrong exit code marks the test as failed
// but still hands back the output, so the caller's comparison shows it as well.
std::string output_of(const std::vector<std::string>& arguments) {
    ScratchDirectory directory;
    end_to_end::Run run = run_vorlix(directory.path(), arguments);
    EXPECT_EQ(run.return_code, 0);
    return run.output;
}

// The lines of an output, each without its line feed; a last line without
// one is kept as it is, so that it shows.
std::vector<std::string> lines_of(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(output.substr(start) + "<no line feed>");
            break;
        }
        lines.push_back(output.substr(start, end - start));
        // Stepping past the line feed keeps empty lines and adds none at the end: "a\n\nb\n" gives
        // "a", "" and "b".
        start = end + 1;
    }
    return lines;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Resuming one byte on, not after the whole match, counts overlapping matches too: "aa" is in
    // "aaa" twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A binary that cannot be opened gives an empty string, which the first assertion of each caller
// turns into a failure.
std::string binary_bytes() {
    std::ifstream in(VORLIX_BINARY, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UsageScreen, IsTheVersionTextAnEmptyLineAndTheUsageLine) { EXPECT_EQ(output_of({}), version_text + "\n\nVorlix <datei> [<datei>...]\n"); }

class VersionScreen : public ::testing::Test {
  protected:
    // One run serves the whole suite; the tests only read the shared screen.
    static void SetUpTestSuite() { screen = new std::string(output_of({"?"})); }
    static void TearDownTestSuite() { delete screen; }
    static std::string* screen;
};
std::string* VersionScreen::screen = nullptr;

TEST_F(VersionScreen, AnyArgumentBeginningWithAQuestionMarkGivesTheSameBytes) {
    EXPECT_EQ(output_of({"?xyz"}), *screen);
    EXPECT_EQ(output_of({"??"}), *screen);
}

TEST_F(VersionScreen, OpensWithTheFixedLines) {
    // The text from the compiler line on depends on the build and is cut off here. Without that
    // label find gives npos, substr keeps the whole screen and the comparison fails.
    EXPECT_EQ(screen->substr(0, screen->find(" Compiler: ")),
              "\n"
              "Versionsinformation\t\t(Hilfe mit -?)\n"
              "\n"
              "Ein Werkzeug der Vorlix-Familie f\xFCr Mailboxen: zeigt den Kopf von Textdateien\n"
              "\n"
              " Version$: " +
                  version_text +
                  "\n"
                  "Bedeutung: Version 5, Revision 6 und Build 85\n"
                  " Erstellt: 19.2.00 um 12:14:57 Uhr\n"
                  "Vers.info: Compiled f\xFCr CPU=PPC, FPU=PowerUP! Version (kurz): V5.6.85\n");
}

TEST_F(VersionScreen, HasTwentyTwoLinesEachEndingInALineFeedAlone) {
    EXPECT_EQ(occurrences(*screen, "\n"), 22u);
    EXPECT_EQ(screen->back(), '\n');
    EXPECT_EQ(screen->find('\r'), std::string::npos);
}

TEST_F(VersionScreen, EachBuildEnvironmentLineHasItsLabelFieldAndAValue) {
    const char* const label_fields[] = {" Compiler: ", "Assembler: ", "   Linker: ", "   Editor: ", "    Tools: ", "           ", " Hardware: ",
                                        "           ", "           ", "           ", "           ", "           ", " Amiga-OS: "};
    std::vector<std::string> lines = lines_of(*screen);
    ASSERT_EQ(lines.size(), 22u);
    for (std::size_t row = 0; row < std::size(label_fields); ++row) {
        const std::string& line = lines[9 + row];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.substr(0, 11), label_fields[row]);
        // A value follows directly, and the line stays within 80 columns.
        ASSERT_GT(line.size(), 11u);
        EXPECT_NE(line[11], ' ');
        EXPECT_LE(line.size(), 79u);
    }
}

TEST_F(VersionScreen, HoldsNoByteOfAnotherCharacterSet) {
    // The one non-ASCII character is the ISO-8859-1 u umlaut of "f\xFCr".
    std::string rest = *screen;
    // Removes only the whole word, so an umlaut byte anywhere else, or one encoded as UTF-8, stays
    // in the rest and fails below.
    for (std::size_t at; (at = rest.find("f\xFCr")) != std::string::npos;) rest.erase(at, 3);
    for (unsigned char byte : rest) { EXPECT_TRUE(byte == '\t' || byte == '\n' || (byte >= 0x20 && byte <= 0x7E)) << "byte " << static_cast<int>(byte); }
}

TEST_F(VersionScreen, NamesTheToolsOfThisBuild) {
    std::vector<std::string> lines = lines_of(*screen);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_NE(lines[9].find(VORLIX_COMPILER_VERSION), std::string::npos) << lines[9];
    EXPECT_EQ(lines[13], "    Tools: CMake " VORLIX_CMAKE_VERSION);
}

TEST_F(VersionScreen, NamesTheCLibraryTheBinaryCarries) {
    std::vector<std::string> lines = lines_of(*screen);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_NE(lines[21].find(", " VORLIX_C_LIBRARY_NAMED), std::string::npos) << lines[21];
}

// Linked statically, the binary asks for no program interpreter: no dynamic
// loader runs at its start. (The sanitizers need their dynamic runtimes.)
TEST(Binary, HasNoProgramInterpreter) {
    if (!VORLIX_LINKED_STATICALLY) GTEST_SKIP() << "the sanitizer build is linked dynamically";
    const std::string binary = binary_bytes();
    // Fills the low bytes of a zeroed 64-bit value, so size may be at most 8. It checks no bounds:
    // the caller must know that the field lies within the binary.
    auto field = [&binary](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        std::memcpy(&value, binary.data() + at, size);  // ELF64, little-endian like the machine
        return value;
    };
    // The ELF64 file header is 64 bytes long, which covers the fields read from it below; the last
    // ends at byte 58.
    ASSERT_GT(binary.size(), 64u);
    ASSERT_EQ(binary.substr(0, 4),
              "\x7F"
              "ELF");
    const std::uint64_t headers = field(0x20, 8), header_size = field(0x36, 2), count = field(0x38, 2);
    // Keeps the loop's reads inside the binary: 10 headers of 56 bytes at offset 64 need 624
    // bytes.
    ASSERT_LE(headers + header_size * count, binary.size());
    constexpr std::uint64_t interpreter = 3;  // PT_INTERP
    // The type is the first 4 bytes of each program header.
    for (std::uint64_t index = 0; index < count; ++index) EXPECT_NE(field(headers + index * header_size, 4), interpreter) << "program header " << index;
}

TEST(VersionTag, TheBinaryCarriesItOnceAsAZeroTerminatedText) {
    std::string binary = binary_bytes();
    ASSERT_EQ(occurrences(binary, tag_prefix), 1u);
    // Adding the character '\0' makes the zero part of the searched text; a "\0" literal would add
    // nothing.
    EXPECT_NE(binary.find(tag_prefix + version_text + '\0'), std::string::npos);
}

TEST(VersionTag, TheScreensPrintTheStoredTagWithoutItsPrefix) {
    std::string binary = binary_bytes();
    std::size_t start = binary.find(tag_prefix);
    ASSERT_NE(start, std::string::npos);
    start += tag_prefix.size();
    // The stored text runs up to the first zero byte after the prefix.
    std::string stored = binary.substr(start, binary.find('\0', start) - start);
    EXPECT_EQ(lines_of(output_of({})).front(), stored);
    // Five lines come before the version line on this screen, hence index 5.
    EXPECT_EQ(lines_of(output_of({"?"}))[5], " Version$: " + stored);
    // Printed from the tag itself: the program holds no second copy.
    EXPECT_EQ(occurrences(binary, stored), 1u);
}

}  // namespace
