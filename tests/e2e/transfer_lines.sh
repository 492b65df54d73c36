# The lines the transfer says on standard error, as plain ASCII, for the
# shell tests of the binary to hold its standard error to; and their failure
# note. Source it; "case_name" names the case that fails.

# NAME TEXT [DETAIL]: the line about NAME; a %s in TEXT stands for DETAIL.
line() {
    printf "Vorlix: Datei '%s'" "$1"
    # shellcheck disable=SC2059
    printf "$2\n" "${3-}"
}
# shellcheck disable=SC2034
{
    # The causes a failed call gives, and what to do.
    full='Datentraeger voll): nichts verschoben! Platz schaffen'
    io_error='Ein-/Ausgabefehler): nichts verschoben! Die Platte pruefen (dmesg)'
    no_permission='keine Berechtigung): nichts verschoben! Dem aufrufenden Benutzer, bei root dem Besitzer von SOURCE, die Rechte geben'
    next_run_tries='; der naechste Lauf versucht es wieder.'

    # %s: the link refused on the way.
    foreign=": der Verweis '%s' gehoert einem Fremden und wird nicht verfolgt: nichts verschoben! Den Verweis vom Besitzer seines Ziels anlegen lassen oder die Datei selbst nennen."
    more_links=' hat mehr als einen Namen: nichts verschoben! Den zweiten Namen entfernen (ls -li, find -samefile).'
    write_protected=" ist schreibgeschuetzt ($no_permission."
    no_record=": kein Vermerk im Verzeichnis moeglich ($no_permission."
    write_failed_full=": Schreibfehler ($full$next_run_tries"
    write_failed_io=": Schreibfehler ($io_error$next_run_tries"
    read_failed_io=": Lesefehler ($io_error$next_run_tries"
    no_memory=': nicht genug Speicher: nichts verschoben! Die Grenze heben (ulimit -v) oder Speicher frei machen.'
    left_to_next_run_io=': Schreibfehler nach dem Verschieben (Ein-/Ausgabefehler): der naechste Lauf beendet es. Die Platte pruefen (dmesg) und den Vermerk lassen.'
    not_readable=' ist nicht lesbar: ob die Zeilen des abgebrochenen Laufs dort stehen, bleibt offen: nichts verschoben! Leserecht geben (chmod o+r) oder als Besitzer der Datei laufen lassen; dann beendet es der naechste Lauf.'
    maybe_twice=' wurde ersetzt: die Zeilen gingen erneut hinein und stehen dort vielleicht doppelt! Das Ende der Datei und der rotierten ansehen und doppelte Zeilen entfernen.'
    # %s: the record's name.
    stale_record=": der Vermerk '%s' passte zu keiner Datei mehr und ist entfernt: Zeilen eines frueheren Laufs stehen vielleicht doppelt! Das Ende des Ziels ansehen und doppelte Zeilen entfernen."
    held_back=" wird vom Vermerk '%s' zurueckgehalten: nichts verschoben! Was zu tun ist, sagt man vorlix unter DIAGNOSE."
    no_lock=' laesst sich nicht sperren (das Dateisystem kennt keine Sperren): nichts verschoben! Die Dateien auf ein Dateisystem mit Sperren legen.'
    refused_no_directory=' laesst sich nicht oeffnen (Verzeichnis fehlt): nichts verschoben! Das Verzeichnis anlegen.'
    busy=' ist gesperrt, auch nach fuenf Sekunden: nichts verschoben! Der naechste Lauf versucht es wieder; kommt es oft, das sperrende Programm suchen (fuser).'
    not_regular=' ist keine gewoehnliche Datei: nichts verschoben! Eine gewoehnliche Datei nennen.'
    removed_while_open=' wurde entfernt, als jemand sie offen hielt: dort Geschriebenes ist vielleicht verloren! Den Schreiber die Datei sperren lassen (flock).'
}

failed=0
fail() {
    echo "FAILED: $case_name: $*"
    failed=1
}
