#!/bin/sh
# Renders the manual page with every groff warning on; any warning fails.
page=${1:?usage: check_manual_page.sh PAGE}
warnings=$(groff -ww -z -man -Tutf8 "$page" 2>&1) || { echo "$warnings" >&2; exit 1; }
if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    exit 1
fi
