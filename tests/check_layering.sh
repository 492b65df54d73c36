#!/bin/sh
# Data flows down: front uses fileaccess and runtime, fileaccess uses
# runtime, runtime uses platform. Any include against that flow fails.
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
forbid platform runtime fileaccess front
forbid runtime fileaccess front
forbid fileaccess front platform
forbid front platform
exit $status
