// The lines a transfer says on standard error: one line of printable ASCII
// whatever the name, the detail and the cause in their places, nothing left
// of a placeholder, and the journal's priority only where standard error is
// the journal.
#include "transfer/complaints.h"
#include "double_fixture.h"

namespace {

using transfer::Complaint;

class Complaints : public OnPlatformDouble {};

// Rests on removed_while_open being the last enumerator and on the values running from 0 without
// gaps. A complaint added behind it stays out of both loops over all kinds until this line names
// the new last one.
constexpr int complaint_count = static_cast<int>(Complaint::removed_while_open) + 1;

// The range runs from the space to the tilde. Where char is signed, a byte such as 0xFC is
// negative and fails the first comparison; where it is unsigned, it fails the second. A line feed
// fails too, so callers cut off the closing one first.
bool printable_ascii(const std::string& text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

TEST_F(Complaints, EveryComplaintIsOneLineOfPrintableAsciiNamingTheFileAndWhatToDo) {
    for (int kind = 0; kind < complaint_count; ++kind) {
        platform_double::reset();
        transfer::complain(static_cast<Complaint>(kind), "queue", ".vorlix-1", dos::ERROR_DISK_FULL);
        std::string line = platform_double::standard_error();
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("Vorlix: Datei 'queue'", 0), 0u);
        // The first line feed must be the last character, which shows one line and a terminated
        // one at once. On an empty text find answers npos and size() - 1 wraps round to the same
        // value, so it is the check of the opening words that catches silence.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_TRUE(printable_ascii(line.substr(0, line.size() - 1)));
        EXPECT_EQ(line.find('%'), std::string::npos);
        // The remedy stands behind what happened, after its "!" or ".".
        std::size_t told = line.find_first_of("!.", sizeof "Vorlix: Datei 'queue'");
        // The search began at index 22, because sizeof counts the closing zero of the 21
        // characters, so a mark directly behind the name is passed over.
        ASSERT_NE(told, std::string::npos);
        // At least four characters from the mark on: the mark itself, two of text and the line
        // feed. A message that stops at its mark fails here.
        EXPECT_GT(line.size(), told + 3);
        EXPECT_EQ(platform_double::standard_output(), "");
    }
}

struct EscapeCase {
    const char* name;
    const char* written;
};

TEST_F(Complaints, EveryByteOfANameThatIsNotPrintableAsciiIsEscaped) {
    // The literal with 0x9B comes in two parts because a hex escape takes in every hex digit that
    // follows, and the 2 of 2J is one.
    for (EscapeCase c :
         {EscapeCase{"q\nVorlix: Datei 'all' ist gesperrt", "q\\nVorlix: Datei 'all' ist gesperrt"},
          EscapeCase{"\033]0;title\a\033[2J", "\\033]0;title\\a\\033[2J"}, EscapeCase{"cr\rtab\tvt\vff\fbs\b", "cr\\rtab\\tvt\\vff\\fbs\\b"},
          EscapeCase{"csi\x9B"
                     "2J del\x7F",
                     "csi\\x9B2J del\\x7F"},
          EscapeCase{"gr\xFC\xDF", "gr\\xFC\\xDF"}, EscapeCase{"\x01\x1F", "\\x01\\x1F"},
          // The backslash itself, so that no name can pass for an escape.
          EscapeCase{"a\\nb", "a\\\\nb"}}) {
        platform_double::reset();
        transfer::complain(Complaint::not_regular, c.name);
        std::string line = platform_double::standard_error();
        EXPECT_EQ(line.rfind(std::string("Vorlix: Datei '") + c.written + "' ist keine", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_TRUE(printable_ascii(line.substr(0, line.size() - 1))) << line;
    }
}

TEST_F(Complaints, TheDetailIsEscapedAsTheNameIs) {
    transfer::complain(Complaint::foreign_symlink, "spool/queue", "sp\nool");
    EXPECT_NE(platform_double::standard_error().find("der Verweis 'sp\\nool' gehoert"), std::string::npos) << platform_double::standard_error();
}

TEST_F(Complaints, AMissingDetailNamesTheFileItself) {
    transfer::complain(Complaint::foreign_symlink, "queue", "");
    EXPECT_NE(platform_double::standard_error().find("Datei 'queue': der Verweis 'queue' gehoert"), std::string::npos)
        << platform_double::standard_error();
}

TEST_F(Complaints, TheDetailFillsItsPlaceAndANameOfAnyLengthGoesOutWhole) {
    // The name has nothing to escape, so all 5000 characters must turn up in one piece between the
    // quotes; a shorter buffer of fixed size on the way would cut them.
    std::string name(5000, 'n');
    transfer::complain(Complaint::held_back, name.c_str(), ".vorlix-7");
    std::string line = platform_double::standard_error();
    EXPECT_NE(line.find("'" + name + "'"), std::string::npos);
    EXPECT_NE(line.find("'.vorlix-7'"), std::string::npos);
    EXPECT_NE(line.find("man vorlix"), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
}

struct CauseCase {
    Complaint complaint;
    std::int32_t reason;
    const char* said;
};

// The cause hangs on the complaint as well as on the error. ERROR_OBJECT_NOT_FOUND means a missing
// directory for refused but an unknown cause for write_failed, and an error of 0 is answered as
// unknown rather than left blank.
TEST_F(Complaints, TheCauseAndItsRemedyComeFromTheErrorOfTheFailedCall) {
    for (CauseCase c : {
             CauseCase{Complaint::write_failed, dos::ERROR_DISK_FULL,
                       ": Schreibfehler (Datentraeger voll): nichts verschoben! Platz schaffen; der naechste"},
             CauseCase{Complaint::write_failed, dos::ERROR_QUOTA_EXCEEDED,
                       "(Kontingent erschoepft): nichts verschoben! Das Kontingent erhoehen oder Platz schaffen;"},
             CauseCase{Complaint::no_record, dos::ERROR_WRITE_PROTECTED,
                       ": kein Vermerk im Verzeichnis moeglich (keine Berechtigung): nichts verschoben! Dem aufrufenden"},
             CauseCase{Complaint::read_only, dos::ERROR_DISK_WRITE_PROTECTED,
                       " ist schreibgeschuetzt (nur lesbar eingehaengt): nichts verschoben! Das Dateisystem schreibbar"},
             CauseCase{Complaint::read_failed, dos::ERROR_DEVICE_FAILED, "(Ein-/Ausgabefehler): nichts verschoben! Die Platte pruefen"},
             CauseCase{Complaint::held_back_for_next_run, dos::ERROR_DEVICE_FAILED,
                       "(Ein-/Ausgabefehler): der naechste Lauf beendet es. Die Platte pruefen (dmesg) und den Vermerk lassen."},
             CauseCase{Complaint::refused, dos::ERROR_OBJECT_NOT_FOUND, "(Verzeichnis fehlt): nichts verschoben! Das Verzeichnis anlegen."},
             // A name not found is left over from an earlier look wherever no name was opened.
             CauseCase{Complaint::write_failed, dos::ERROR_OBJECT_NOT_FOUND, "(Ursache unbekannt)"},
             CauseCase{Complaint::refused, dos::ERROR_ACTION_NOT_KNOWN, "(Ursache unbekannt): nichts verschoben! Die Platte pruefen"},
             CauseCase{Complaint::refused, 0, "(Ursache unbekannt)"},
         }) {
        platform_double::reset();
        transfer::complain(c.complaint, "queue", nullptr, c.reason);
        EXPECT_NE(platform_double::standard_error().find(c.said), std::string::npos) << platform_double::standard_error() << " has no " << c.said;
    }
}

// The prefix is the level in angle brackets that the systemd journal reads off the front of a
// line: 3 for an error, 4 for a warning, 5 for a notice.
struct PriorityCase {
    Complaint complaint;
    const char* prefix;
};

TEST_F(Complaints, InTheJournalEachLineBeginsWithThePriorityOfWhatCameOfIt) {
    for (PriorityCase c : {PriorityCase{Complaint::busy, "<4>"}, PriorityCase{Complaint::held_back, "<4>"}, PriorityCase{Complaint::write_failed, "<4>"},
                           PriorityCase{Complaint::no_memory, "<4>"}, PriorityCase{Complaint::maybe_twice, "<3>"},
                           PriorityCase{Complaint::removed_while_open, "<3>"}, PriorityCase{Complaint::stale_record, "<3>"},
                           PriorityCase{Complaint::held_back_for_next_run, "<5>"}, PriorityCase{Complaint::unterminated_line, "<5>"}}) {
        platform_double::reset();
        transfer::complain(c.complaint, "queue", ".vorlix-1");
        // The plain line is taken first and the same complaint then made again for the journal, so
        // the exact comparison shows that the prefix is all that differs.
        std::string plain = platform_double::standard_error();
        EXPECT_EQ(plain.rfind("Vorlix: ", 0), 0u) << plain;
        platform_double::reset();
        platform_double::make_standard_error_the_journal();
        transfer::complain(c.complaint, "queue", ".vorlix-1");
        EXPECT_EQ(platform_double::standard_error(), c.prefix + plain);
    }
}

TEST_F(Complaints, InTheJournalEveryComplaintHasAPriority) {
    platform_double::make_standard_error_the_journal();
    for (int kind = 0; kind < complaint_count; ++kind) {
        // Nothing is reset between the kinds, so standard error grows, and its length beforehand
        // marks where the new line begins.
        std::string before = platform_double::standard_error();
        transfer::complain(static_cast<Complaint>(kind), "queue", ".vorlix-1");
        std::string line = platform_double::standard_error().substr(before.size());
        EXPECT_TRUE(line.rfind("<3>Vorlix: ", 0) == 0 || line.rfind("<4>Vorlix: ", 0) == 0 || line.rfind("<5>Vorlix: ", 0) == 0) << line;
    }
}

}  // namespace
