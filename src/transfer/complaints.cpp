#include "transfer/complaints.h"

#include <cstdint>
#include <cstring>

#include "platform/dos.h"

namespace transfer {
namespace {

// The words behind "Vorlix: Datei '<name>'"; a "%s" stands for the detail.
const char* text_of(Complaint complaint) {
    switch (complaint) {
    case Complaint::busy: return " ist gesperrt, auch nach f\xFCnf Sekunden: nichts verschoben!";
    case Complaint::no_lock: return " l\xE4\xDFt sich nicht sperren: nichts verschoben!";
    case Complaint::refused:
        return " l\xE4\xDFt sich nicht \xF6"
               "ffnen: nichts verschoben!";
    case Complaint::read_only: return " ist schreibgesch\xFCtzt: nichts verschoben!";
    case Complaint::not_regular: return " ist keine gew\xF6hnliche Datei: nichts verschoben!";
    case Complaint::foreign_symlink: return " ist ein Verweis eines Fremden: nichts verschoben!";
    case Complaint::more_links: return " hat mehr als einen Namen: nichts verschoben!";
    case Complaint::name_too_long: return ": ein Teil des Namens ist zu lang: nichts verschoben!";
    case Complaint::no_record: return ": kein Vermerk m\xF6glich (Verzeichnis gesch\xFCtzt oder voll): nichts verschoben!";
    case Complaint::held_back:
        return " wird vom Vermerk '%s' zur\xFC"
               "ckgehalten (siehe README): nichts verschoben!";
    case Complaint::stale_record: return ": der Vermerk '%s' pa\xDFte zu keiner Datei mehr und ist entfernt.";
    case Complaint::maybe_twice: return " wurde ersetzt: die Zeilen gingen erneut hinein und stehen dort vielleicht doppelt!";
    case Complaint::destination_not_readable:
        return " ist nicht lesbar: ob die Zeilen des abgebrochenen Laufs dort stehen, bleibt offen; mit Leserecht beendet "
               "es der naechste Lauf: nichts verschoben!";
    case Complaint::write_failed: return ": Schreibfehler: nichts verschoben!";
    case Complaint::read_failed: return ": Lesefehler: nichts verschoben!";
    case Complaint::left_to_next_run:
        return ": Schreibfehler nach dem Verschieben: der n\xE4"
               "chste Lauf beendet es.";
    case Complaint::size_limit:
        return " w\xFCrde die Gr\xF6\xDF"
               "engrenze \xFC"
               "berschreiten: nichts verschoben!";
    case Complaint::no_memory: return ": nicht genug Speicher: nichts verschoben!";
    case Complaint::unterminated_line: return ": die letzte Zeile hat kein Zeilenende und bleibt, bis es kommt.";
    case Complaint::removed_while_open:
        return " wurde entfernt, als jemand sie offen hielt: dort Geschriebenes ist vielleicht verloren!";
    }
    return "";
}

// Pieces go out in as few writes as fit, so that lines of two processes
// seldom interleave; a name of any length still goes out whole.
struct Line {
    char bytes[1024];
    std::size_t used = 0;
};

void flush(Line* line) {
    if (line->used > 0) dos::Write(dos::STANDARD_ERROR, line->bytes, static_cast<std::int32_t>(line->used));
    line->used = 0;
}

void add(Line* line, const char* text, std::size_t length) {
    while (length > 0) {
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

}  // namespace

void complain(Complaint complaint, const char* name, const char* detail) {
    Line line;
    add(&line, "Vorlix: Datei '");
    add(&line, name);
    add(&line, "'");
    const char* text = text_of(complaint);
    // No other "%" stands in the texts; strchr is linked for the listing anyway.
    const char* slot = std::strchr(text, '%');
    if (slot == nullptr) {
        add(&line, text);
    } else {
        add(&line, text, static_cast<std::size_t>(slot - text));
        add(&line, detail != nullptr ? detail : "");
        add(&line, slot + 2);
    }
    add(&line, "\n");
    flush(&line);
}

}  // namespace transfer
