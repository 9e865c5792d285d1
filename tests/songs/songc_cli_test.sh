#!/bin/sh
# songc end to end: a song compiled, and each failure as one line on stderr,
# a non-zero exit and no output file (not even a partial one).
#   songc_cli_test.sh WORKDIR PROGRAM...   (PROGRAM may be "wine songc.exe")
set -u
work=$1
shift
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "$@" > out.txt 2> err.txt; echo $? > rc.txt; }

printf '#title t\n#driver tarq\nO @1 v12 c4 d4\n' > good.txt
printf '#title t\nA c4 c5\n' > bad.txt

run "$@" good.txt -o good.bin
[ "$(cat rc.txt)" = 0 ] || fail "good song exited $(cat rc.txt): $(cat err.txt)"
[ -s good.bin ] || fail "no good.bin"
grep -q 'using TARQ' good.bin || fail "good.bin lacks its driver marker"

# file:line:column: message
run "$@" bad.txt -o bad.bin
[ "$(cat rc.txt)" != 0 ] || fail "bad song exited 0"
[ "$(wc -l < err.txt)" = 1 ] || fail "bad song wrote $(wc -l < err.txt) lines on stderr"
grep -q '^bad.txt:2:7: a note length must divide 192' err.txt || fail "bad song stderr: $(cat err.txt)"
for f in bad.bin bad.bin.partial; do [ ! -e "$f" ] || fail "bad song left $f"; done

run "$@" missing.txt -o missing.bin
[ "$(cat rc.txt)" != 0 ] || fail "missing song exited 0"
[ "$(wc -l < err.txt)" = 1 ] || fail "missing song wrote $(wc -l < err.txt) lines on stderr"
grep -q '^songc: ' err.txt || fail "missing song stderr: $(cat err.txt)"
[ ! -e missing.bin ] || fail "missing song left missing.bin"

run "$@" good.txt -o no-such-dir/out.bin
[ "$(cat rc.txt)" != 0 ] || fail "unwritable output exited 0"
grep -q '^songc: ' err.txt || fail "unwritable output stderr: $(cat err.txt)"

run "$@" good.txt
[ "$(cat rc.txt)" != 0 ] || fail "no -o exited 0"

run "$@" --help
[ "$(cat rc.txt)" = 0 ] || fail "--help exited $(cat rc.txt)"
grep -q -- '--output' out.txt || fail "--help does not name --output"

[ "$failures" = 0 ] || exit 1
echo "songc: all cases passed"
