# shellcheck shell=bash
# VarnSim started from a script: its port lines in a file, stopped at the end.

# start_varnsim PID-VARIABLE OUT ERR LINES PROGRAM [ARG...]: starts PROGRAM
# (a VarnSim) with the arguments in the background, its standard output in
# OUT and its errors in ERR, and sets PID-VARIABLE to its process id. Waits
# up to ten seconds for LINES lines (one port each) in OUT; fails if they do
# not come or VarnSim ends first.
start_varnsim() {
    local pid_variable=$1 out=$2 err=$3 lines=$4 pid _
    shift 4
    "$@" >"$out" 2>"$err" &
    pid=$!
    printf -v "$pid_variable" %s "$pid"
    for _ in $(seq 1 100); do
        [ -s "$out" ] && [ "$(wc -l <"$out")" -ge "$lines" ] && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# stop_varnsim PID...: ends each VarnSim that is still running and reaps it;
# an empty PID is none.
stop_varnsim() {
    local pid
    for pid in "$@"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    return 0
}

# port_line OUT N: the Nth port VarnSim printed.
port_line() {
    sed -n "${2}p" "$1"
}
