# Shared by the zds tool's shell tests: sourced with the zds binary and the fixtures folder as arguments.
# Gives run, expect_ok, expect_error, same and hex, and counts checks and failures.
set -u
zds=$1
fx=$2/cli
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
checks=0
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Runs zds; leaves its stdout in $out, its stderr in $err and its exit status in $status. A sanitizer
# report on stderr is a failure whatever the exit status: one raised after the expected message would
# otherwise pass as the expected error.
run() {
    "$zds" "$@" >"$tmp/stdout" 2>"$tmp/stderr"
    status=$?
    out=$(cat "$tmp/stdout")
    err=$(cat "$tmp/stderr")
    checks=$((checks + 1))
    if grep -qE '(Address|Leak|UndefinedBehavior|Memory|Thread)Sanitizer|runtime error: ' "$tmp/stderr"; then
        fail "zds $*: sanitizer report on stderr (exit status $status):"
        sed 's/^/    /' "$tmp/stderr" >&2
    fi
}
expect_ok() {
    checks=$((checks + 1))
    [ "$status" -eq 0 ] || fail "$1: exit status $status, stderr: $err"
}
# expect_error NAME MESSAGE: exit status 1, MESSAGE within stderr, nothing on stdout.
expect_error() {
    checks=$((checks + 1))
    [ "$status" -eq 1 ] || fail "$1: exit status $status (expected 1)"
    [[ "$err" == *"$2"* ]] || fail "$1: stderr lacks \"$2\": $err"
    [ -z "$out" ] || fail "$1: printed on stdout: $out"
}
same() {
    checks=$((checks + 1))
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2
    fi
}
hex() { od -An -tx1 | tr -d ' \n'; }
