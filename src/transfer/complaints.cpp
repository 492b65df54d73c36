#include "transfer/complaints.h"

#include <cstddef>
#include <cstring>

#include "platform/dos.h"

namespace transfer {
namespace {

// What came of the transfer, which is what the journal's priority tells a
// monitor: nothing moved is a warning, lines that may stand twice or be lost
// an error, work that the next run finishes a notice.
enum class Outcome { nothing_moved, lines_at_risk, finished_later };

const char* priority_prefix(Outcome outcome) {
    switch (outcome) {
    case Outcome::nothing_moved: return "<4>";
    case Outcome::lines_at_risk: return "<3>";
    case Outcome::finished_later: return "<5>";
    }
    return "";
}

// The one table of the lines. words stand behind "Vorlix: Datei '<name>'",
// with %s for the detail and %u for the cause; remedy follows after a space,
// with %r for the cause's remedy. Plain ASCII, so that a line reads the same
// in a terminal, a log file and the journal under any locale.
struct Text {
    Complaint complaint;
    Outcome outcome;
    const char* words;
    const char* remedy;
};

constexpr Text texts[] = {
    {Complaint::busy, Outcome::nothing_moved, " ist gesperrt, auch nach fuenf Sekunden: nichts verschoben!",
     "Der naechste Lauf versucht es wieder; kommt es oft, das sperrende Programm suchen (fuser)."},
    {Complaint::no_lock, Outcome::nothing_moved,
     " laesst sich nicht sperren (das Dateisystem kennt keine Sperren): nichts verschoben!",
     "Die Dateien auf ein Dateisystem mit Sperren legen."},
    {Complaint::refused, Outcome::nothing_moved, " laesst sich nicht oeffnen (%u): nichts verschoben!", "%r."},
    {Complaint::read_only, Outcome::nothing_moved, " ist schreibgeschuetzt (%u): nichts verschoben!", "%r."},
    {Complaint::not_regular, Outcome::nothing_moved, " ist keine gewoehnliche Datei: nichts verschoben!",
     "Eine gewoehnliche Datei nennen."},
    {Complaint::foreign_symlink, Outcome::nothing_moved,
     ": der Verweis '%s' gehoert einem Fremden und wird nicht verfolgt: nichts verschoben!",
     "Den Verweis vom Besitzer seines Ziels anlegen lassen oder die Datei selbst nennen."},
    {Complaint::more_links, Outcome::nothing_moved, " hat mehr als einen Namen: nichts verschoben!",
     "Den zweiten Namen entfernen (ls -li, find -samefile)."},
    {Complaint::name_too_long, Outcome::nothing_moved, ": ein Teil des Namens ist zu lang: nichts verschoben!",
     "Einen kuerzeren Namen nehmen."},
    {Complaint::no_record, Outcome::nothing_moved, ": kein Vermerk im Verzeichnis moeglich (%u): nichts verschoben!", "%r."},
    {Complaint::held_back, Outcome::nothing_moved, " wird vom Vermerk '%s' zurueckgehalten: nichts verschoben!",
     "Was zu tun ist, sagt man vorlix unter DIAGNOSE."},
    {Complaint::stale_record, Outcome::lines_at_risk,
     ": der Vermerk '%s' passte zu keiner Datei mehr und ist entfernt: Zeilen eines frueheren Laufs stehen vielleicht "
     "doppelt!",
     "Das Ende des Ziels ansehen und doppelte Zeilen entfernen."},
    {Complaint::foreign_record, Outcome::lines_at_risk,
     ": der Vermerk '%s' stammt von jemandem, der die Dateien nicht schreiben darf, und ist entfernt.",
     "Nachsehen, wer ihn hinlegte (ls -l); war es kein Lauf, ist nichts zu tun."},
    {Complaint::maybe_twice, Outcome::lines_at_risk,
     " wurde ersetzt: die Zeilen gingen erneut hinein und stehen dort vielleicht doppelt!",
     "Das Ende der Datei und der rotierten ansehen und doppelte Zeilen entfernen."},
    {Complaint::destination_not_readable, Outcome::nothing_moved,
     " ist nicht lesbar: ob die Zeilen des abgebrochenen Laufs dort stehen, bleibt offen: nichts verschoben!",
     "Leserecht geben (chmod o+r) oder als Besitzer der Datei laufen lassen; dann beendet es der naechste Lauf."},
    {Complaint::write_failed, Outcome::nothing_moved, ": Schreibfehler (%u): nichts verschoben!",
     "%r; der naechste Lauf versucht es wieder."},
    {Complaint::read_failed, Outcome::nothing_moved, ": Lesefehler (%u): nichts verschoben!",
     "%r; der naechste Lauf versucht es wieder."},
    {Complaint::held_back_for_next_run, Outcome::finished_later,
     ": Schreibfehler nach dem Verschieben (%u): der naechste Lauf beendet es.", "%r und den Vermerk lassen."},
    {Complaint::size_limit, Outcome::nothing_moved, " wuerde die Groessengrenze ueberschreiten: nichts verschoben!",
     "Die Grenze heben (ulimit -f)."},
    {Complaint::no_memory, Outcome::nothing_moved, ": nicht genug Speicher: nichts verschoben!",
     "Die Grenze heben (ulimit -v) oder Speicher frei machen."},
    {Complaint::unterminated_line, Outcome::finished_later,
     ": die letzte Zeile hat kein Zeilenende und bleibt, bis es kommt.",
     "Der naechste Lauf nimmt sie mit, sobald ihr Schreiber sie beendet."},
    {Complaint::removed_while_open, Outcome::lines_at_risk,
     " wurde entfernt, als jemand sie offen hielt: dort Geschriebenes ist vielleicht verloren!",
     "Den Schreiber die Datei sperren lassen (flock)."},
};

constexpr std::size_t text_count = sizeof texts / sizeof texts[0];

constexpr bool in_order() {
    for (std::size_t index = 0; index < text_count; ++index)
        if (static_cast<std::size_t>(texts[index].complaint) != index) return false;
    return true;
}
static_assert(in_order() && text_count == static_cast<std::size_t>(Complaint::removed_while_open) + 1,
              "one text for each complaint, in the order of the enum");

// The cause of a failed call as its error code tells it, and its remedy.
struct Cause {
    std::int32_t code;
    const char* words;
    const char* remedy;
};

constexpr Cause causes[] = {
    {dos::ERROR_DISK_FULL, "Datentraeger voll", "Platz schaffen"},
    {dos::ERROR_QUOTA_EXCEEDED, "Kontingent erschoepft", "Das Kontingent erhoehen oder Platz schaffen"},
    {dos::ERROR_WRITE_PROTECTED, "keine Berechtigung",
     "Dem aufrufenden Benutzer, bei root dem Besitzer von SOURCE, die Rechte geben"},
    {dos::ERROR_DISK_WRITE_PROTECTED, "nur lesbar eingehaengt", "Das Dateisystem schreibbar einhaengen"},
    {dos::ERROR_DEVICE_FAILED, "Ein-/Ausgabefehler", "Die Platte pruefen (dmesg)"},
    {dos::ERROR_FILE_TOO_BIG, "Groessengrenze erreicht", "Die Grenze heben (ulimit -f)"},
    {dos::ERROR_NO_FREE_STORE, "kein Speicher", "Speicher frei machen"},
    {dos::ERROR_OBJECT_NOT_FOUND, "Verzeichnis fehlt", "Das Verzeichnis anlegen"},
};
constexpr Cause unknown_cause = {0, "Ursache unbekannt", "Die Platte pruefen (dmesg)"};

const Cause& cause_of(Complaint complaint, std::int32_t reason) {
    // A name not found is a cause only where a name was opened; elsewhere it
    // is left over from a look that was allowed to fail.
    if (reason == dos::ERROR_OBJECT_NOT_FOUND && complaint != Complaint::refused) return unknown_cause;
    for (const Cause& cause : causes)
        if (cause.code == reason) return cause;
    return unknown_cause;
}

// Pieces go out in as few writes as fit, so that lines of two processes
// seldom interleave; a name of any length still goes out whole.
struct Line {
    // Left unset on purpose of cost: only the first used bytes are ever read.
    char bytes[1024];
    std::size_t used = 0;
};

void flush(Line* line) {
    if (line->used > 0) dos::Write(dos::STANDARD_ERROR, line->bytes, static_cast<std::int32_t>(line->used));
    line->used = 0;
}

void add(Line* line, const char* text, std::size_t length) {
    while (length > 0) {
        // Emptying a full buffer first guarantees room for at least one byte, without which the
        // loop would not advance. With 1000 bytes used, a text of 50 puts in 24, flushes, then
        // puts in the other 26.
        if (line->used == sizeof line->bytes) flush(line);
        std::size_t room = sizeof line->bytes - line->used;
        std::size_t piece = length < room ? length : room;
        std::memcpy(line->bytes + line->used, text, piece);
        line->used += piece;
        text += piece;
        length -= piece;
    }
}

void add(Line* line, const char* text) { add(line, text, std::strlen(text)); }

// A name's bytes as printable ASCII, so that a name can neither break the
// line nor forge another one, nor send escape sequences to a terminal: each
// other byte, and the backslash itself, is written as an escape.
void add_escaped(Line* line, const char* name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char* at = name; *at != '\0'; ++at) {
        auto byte = static_cast<unsigned char>(*at);
        const char* named = nullptr;
        switch (byte) {
        case '\\': named = "\\\\"; break;
        case '\a': named = "\\a"; break;
        case '\b': named = "\\b"; break;
        case '\t': named = "\\t"; break;
        case '\n': named = "\\n"; break;
        case '\v': named = "\\v"; break;
        case '\f': named = "\\f"; break;
        case '\r': named = "\\r"; break;
        case 0x1B: named = "\\033"; break;
        default: break;
        }
        if (named != nullptr) {
            add(line, named);
        } else if (byte >= 0x20 && byte < 0x7F) {
            add(line, at, 1);
        } else {
            char escape[] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
            add(line, escape, sizeof escape);
        }
    }
}

// A text with its placeholders filled: %s the detail (a name), %u the
// cause's words, %r the cause's remedy.
void add_filled(Line* line, const char* text, const char* detail, const Cause& cause) {
    for (const char* at = text; *at != '\0';) {
        const char* mark = std::strchr(at, '%');
        if (mark == nullptr || mark[1] == '\0') {
            add(line, at);
            return;
        }
        add(line, at, static_cast<std::size_t>(mark - at));
        switch (mark[1]) {
        case 's': add_escaped(line, detail); break;
        case 'u': add(line, cause.words); break;
        case 'r': add(line, cause.remedy); break;
        default: add(line, mark, 2); break;
        }
        at = mark + 2;
    }
}

}  // namespace

void complain(Complaint complaint, const char* name, const char* detail, std::int32_t reason) {
    const Text& text = texts[static_cast<std::size_t>(complaint)];
    const Cause& cause = cause_of(complaint, reason);
    Line line;
    if (dos::ErrorsGoToJournal()) add(&line, priority_prefix(text.outcome));
    add(&line, "Vorlix: Datei '");
    add_escaped(&line, name);
    add(&line, "'");
    add_filled(&line, text.words, detail != nullptr && *detail != '\0' ? detail : name, cause);
    add(&line, " ");
    add_filled(&line, text.remedy, name, cause);
    add(&line, "\n");
    flush(&line);
}

}  // namespace transfer
