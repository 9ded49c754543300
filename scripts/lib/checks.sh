# shellcheck shell=bash
# A script's checks: each one says PASS or FAIL with its name, and finish
# prints the counts and ends the script, with status 1 if any failed.
passed=0
failed=0

report() { # ok name
    if [ "$1" = 0 ]; then
        echo "PASS $2"
        passed=$((passed + 1))
    else
        echo "FAIL $2"
        failed=$((failed + 1))
    fi
}

check() { # name command...
    local name=$1
    shift
    "$@"
    report $? "$name"
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
}
