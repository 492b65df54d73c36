#!/bin/sh
# Renders the manual page (plain or compressed with gzip) with every groff
# warning on; any warning fails, and so does a missing section heading of the
# page's language (de or en).
page=${1:?usage: check_manual_page.sh PAGE de|en}
language=${2:?usage: check_manual_page.sh PAGE de|en}
source=$(mktemp) || exit 1
trap 'rm -f "$source"' EXIT
case $page in
    *.gz) gzip -dc "$page" >"$source" || exit 1 ;;
    *) cat "$page" >"$source" || exit 1 ;;
esac
warnings=$(groff -ww -z -man -Tutf8 "$source" 2>&1) || { echo "$warnings" >&2; exit 1; }
if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    exit 1
fi
# The headings as a reader sees them, in UTF-8 and without bold.
text=$(groff -man -Tutf8 -P-cbou "$source" 2>/dev/null) || exit 1
status=0
u_umlaut=$(printf '\303\234')
case $language in
    de) set -- NAME "${u_umlaut}BERSICHT" BESCHREIBUNG FORMEN "R${u_umlaut}CKGABEWERT" UMGEBUNG DATEIEN DIAGNOSE FEHLER BEISPIELE \
        AUTOR COPYRIGHT "SIEHE AUCH" ;;
    en) set -- NAME SYNOPSIS DESCRIPTION FORMS "EXIT STATUS" ENVIRONMENT FILES DIAGNOSTICS BUGS EXAMPLES AUTHOR COPYRIGHT \
        "SEE ALSO" ;;
    *) echo "no language $language" >&2 && exit 2 ;;
esac
for heading in "$@"; do
    if ! printf '%s\n' "$text" | grep -qx "$heading"; then
        echo "no section heading \"$heading\" in $page" >&2
        status=1
    fi
done
exit $status
