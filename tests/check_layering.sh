#!/bin/sh
# Data flows down: front uses transfer, fileaccess and runtime; transfer
# uses fileaccess and the platform; fileaccess uses runtime, runtime uses
# platform. Any include against that flow fails.
src=${1:?usage: check_layering.sh SRC_DIR}
status=0
forbid() {
    layer=$1; shift
    for upper in "$@"; do
        if grep -rn "#include \"$upper/" "$src/$layer"; then
            echo "$layer must not include $upper/" >&2
            status=1
        fi
    done
}
forbid platform runtime fileaccess transfer front
forbid runtime fileaccess transfer front
forbid fileaccess transfer front platform
forbid transfer front
forbid front platform
exit $status
