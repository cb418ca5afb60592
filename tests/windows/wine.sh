#!/usr/bin/env bash
# Runs the Windows test programs under Wine, in the build tree's own prefix.
#
#   wine.sh run PROGRAM [ARGS...]   run one Windows program (the CTest emulator)
#   wine.sh start                   start Xvfb and a persistent wineserver
#   wine.sh stop                    stop the wineserver, then Xvfb
#
# QMVSTAB_WINE_PREFIX (the prefix) and QMVSTAB_WINE_STATE (lock, logs, the
# Xvfb display) name two folders of the build tree; the wrapper that CMake
# generates sets both. The prefix is made on first use, under a lock, since
# tests run in parallel.
set -euo pipefail

: "${QMVSTAB_WINE_PREFIX:?}" "${QMVSTAB_WINE_STATE:?}"
state=$QMVSTAB_WINE_STATE
mkdir -p "$state"

export WINEPREFIX=$QMVSTAB_WINE_PREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
unset WINESERVER WINELOADER
if [[ -s $state/display ]]; then
    export DISPLAY=":$(<"$state/display")"
else
    unset DISPLAY
fi

wine_fonts=/usr/share/wine/fonts
ready=$WINEPREFIX/.qmvstab-ready

fail_with_log() {
    echo "wine.sh: $1 (log: $2)" >&2
    tail -n 40 "$2" >&2 || true
    exit 1
}

# First use of the prefix: create it, switch off the crash dialog and window
# management, and install fixed dialog fonts. Wine processes started here must
# not inherit the lock's descriptor (the wineserver would hold the lock).
ensure_prefix() {
    [[ -e $ready ]] && return 0
    exec 9>"$state/prefix.lock"
    flock 9
    if [[ ! -e $ready ]]; then
        local log=$state/prefix.log
        : >"$log"
        {
            wineboot -i &&
            wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
            wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
        } </dev/null >>"$log" 2>&1 9>&- || fail_with_log "creating the Wine prefix $WINEPREFIX failed" "$log"
        cp "$wine_fonts/tahoma.ttf" "$wine_fonts/tahomabd.ttf" "$wine_fonts/marlett.ttf" \
            "$WINEPREFIX/drive_c/windows/Fonts/"
        touch "$ready"
    fi
    exec 9>&-
}

# A wineserver started by a program inherits that program's output; under
# CTest that is a pipe, which then stays open until the server exits. A server
# started here, without it, is used instead (it fails harmlessly if one runs).
ensure_server() {
    wineserver </dev/null >/dev/null 2>&1 || true
}

# Stops the Xvfb that start left, if it still runs.
stop_xvfb() {
    if [[ -s $state/xvfb.pid ]]; then
        local pid
        pid=$(<"$state/xvfb.pid")
        if [[ $(ps -o comm= -p "$pid" 2>/dev/null) == Xvfb ]] && kill "$pid" 2>/dev/null; then
            for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        fi
    fi
    rm -f "$state/xvfb.pid" "$state/display"
}

case ${1:-} in
run)
    shift
    ensure_prefix
    ensure_server
    exec wine "$@"
    ;;
start)
    ensure_prefix
    # The persistent server must be started under the display: end a server
    # left from test discovery, or from a run that was interrupted before its
    # stop, and such a run's Xvfb.
    wineserver -k 2>/dev/null || true
    wineserver -w
    stop_xvfb
    if command -v Xvfb >/dev/null; then
        setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
            3>"$state/display.new" </dev/null >"$state/xvfb.log" 2>&1 &
        echo $! >"$state/xvfb.pid"
        for _ in $(seq 100); do
            [[ -s $state/display.new ]] && break
            kill -0 "$(<"$state/xvfb.pid")" 2>/dev/null || fail_with_log "Xvfb did not start" "$state/xvfb.log"
            sleep 0.1
        done
        [[ -s $state/display.new ]] || fail_with_log "Xvfb gave no display" "$state/xvfb.log"
        tr -d '\n' <"$state/display.new" >"$state/display"
        rm -f "$state/display.new"
        export DISPLAY=":$(<"$state/display")"
    else
        echo "wine.sh: Xvfb not found; windows will not work" >&2
    fi
    wineserver -p </dev/null >>"$state/wineserver.log" 2>&1
    wine cmd /c exit </dev/null >>"$state/wineserver.log" 2>&1
    echo "wine.sh: prefix $WINEPREFIX, display ${DISPLAY:-none}"
    ;;
stop)
    # -k, never -k9: the registry reaches the prefix's files only when the
    # server exits normally.
    wineserver -k 2>/dev/null || true
    wineserver -w
    stop_xvfb
    ;;
*)
    echo "usage: wine.sh run PROGRAM [ARGS...] | start | stop" >&2
    exit 2
    ;;
esac
