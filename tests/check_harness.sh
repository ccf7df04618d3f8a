# SPDX-License-Identifier: MIT
# The check harness of the shell tests, sourced by each: a scratch folder
# removed on exit, check() counting passes and failures, and finish(), the
# summary line and the script's status.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

check() { # description, condition...
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

finish() {
    echo "$passed passed, $failures failed"
    [ $failures -eq 0 ]
}
