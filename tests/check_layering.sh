#!/bin/sh
# Data flows down: front, transfer, fileaccess, runtime, platform, from the
# top. A layer may include any layer below it and none above it.
src=${1:?usage: check_layering.sh SRC_DIR}
status=0
forbid() {
    layer=$1; shift
    [ -d "$src/$layer" ] || return 0
    for upper in "$@"; do
        if grep -rn "#include \"$upper/" "$src/$layer"; then
            echo "$layer must not include $upper/" >&2
            status=1
        fi
    done
}
forbid platform runtime fileaccess transfer front
forbid runtime fileaccess transfer front
forbid fileaccess transfer front
forbid transfer front
exit $status
