#!/usr/bin/env bash
# Registers or unregisters the built DLL with regsvr32 under Wine, as an
# installer would; after unregistering, checks that nothing is left.
#
#   registration.sh WINERUN DLL register
#   registration.sh WINERUN DLL unregister TESTEXE
set -euo pipefail
winerun=$1 dll=$2 action=$3
case $action in
register)
    "$winerun" regsvr32 "$dll"
    ;;
unregister)
    "$winerun" regsvr32 /u "$dll"
    "$winerun" "$4" --gtest_filter='Unregistered.*'
    ;;
*)
    echo "registration.sh: unknown action $action" >&2
    exit 2
    ;;
esac
