# The lines the transfer says on standard error, as ISO-8859-1 bytes, for the
# shell tests of the binary to hold its standard error to; and their failure
# note. Source it; "case_name" names the case that fails.

# NAME TEXT: the line about NAME.
line() { printf "Vorlix: Datei '%s'%b\n" "$1" "$2"; }
# shellcheck disable=SC2034
{
    foreign=' ist ein Verweis eines Fremden: nichts verschoben!'
    more_links=' hat mehr als einen Namen: nichts verschoben!'
    write_protected=' ist schreibgesch\xfctzt: nichts verschoben!'
    no_record=': kein Vermerk m\xf6glich (Verzeichnis gesch\xfctzt oder voll): nichts verschoben!'
    write_failed=': Schreibfehler: nichts verschoben!'
    read_failed=': Lesefehler: nichts verschoben!'
    no_memory=': nicht genug Speicher: nichts verschoben!'
    left_to_next_run=': Schreibfehler nach dem Verschieben: der n\xe4chste Lauf beendet es.'
    maybe_twice=' wurde ersetzt: die Zeilen gingen erneut hinein und stehen dort vielleicht doppelt!'
    not_readable=' ist nicht lesbar: ob die Zeilen des abgebrochenen Laufs dort stehen, bleibt offen; mit Leserecht beendet es der naechste Lauf: nichts verschoben!'
    # %s: the record's name.
    stale_record=": der Vermerk '%s' pa\xdfte zu keiner Datei mehr und ist entfernt."
    held_back=" wird vom Vermerk '%s' zur\xfcckgehalten (siehe README): nichts verschoben!"
    no_lock=' l\xe4\xdft sich nicht sperren: nichts verschoben!'
    refused=' l\xe4\xdft sich nicht \xf6ffnen: nichts verschoben!'
    busy=' ist gesperrt, auch nach f\xfcnf Sekunden: nichts verschoben!'
    removed_while_open=' wurde entfernt, als jemand sie offen hielt: dort Geschriebenes ist vielleicht verloren!'
}

failed=0
fail() {
    echo "FAILED: $case_name: $*"
    failed=1
}
