#!/usr/bin/env bash
# checkimports.sh OBJDUMP SYSTEM_DLL_DIR FILE...
# Fails unless every DLL that FILE imports is a system DLL, that is one of the
# DLLs in SYSTEM_DLL_DIR (Wine's copy of the Windows system folder).
set -euo pipefail
objdump=$1 sysdir=$2
shift 2
status=0
for file in "$@"; do
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    if [[ -z $imports ]]; then
        echo "$file: no imports found" >&2
        status=1
        continue
    fi
    while read -r dll; do
        if [[ -z $(find "$sysdir" -maxdepth 1 -iname "$dll" -print -quit) ]]; then
            echo "$file imports $dll, which is not a system DLL" >&2
            status=1
        else
            echo "$file: $dll"
        fi
    done <<<"$imports"
done
exit $status
