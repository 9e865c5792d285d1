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
[ ! -e bad.bin ] || fail "bad song left bad.bin"
! ls | grep -q '^bad\.bin\.~.*\.partial$' || fail "bad song left a temporary file" 

run "$@" missing.txt -o missing.bin
[ "$(cat rc.txt)" != 0 ] || fail "missing song exited 0"
[ "$(wc -l < err.txt)" = 1 ] || fail "missing song wrote $(wc -l < err.txt) lines on stderr"
grep -q '^songc: ' err.txt || fail "missing song stderr: $(cat err.txt)"
[ ! -e missing.bin ] || fail "missing song left missing.bin"

run "$@" good.txt -o no-such-dir/out.bin
[ "$(cat rc.txt)" != 0 ] || fail "unwritable output exited 0"
grep -q '^songc: ' err.txt || fail "unwritable output stderr: $(cat err.txt)"

run "$@" good.txt
[ "$(cat rc.txt)" = 2 ] || fail "no -o exited $(cat rc.txt), not 2 (usage)"

# An output that is the input, under any name: refused as usage, the song
# text left as it was.
cp good.txt keep.txt
ln keep.txt keep-link.txt
for out in keep.txt ./keep.txt "$(pwd)/keep.txt" keep-link.txt; do
  run "$@" keep.txt -o "$out"
  [ "$(cat rc.txt)" = 2 ] || fail "keep.txt -o $out exited $(cat rc.txt): $(cat err.txt)"
  grep -q '^songc: .*would be written over' err.txt || fail "keep.txt -o $out stderr: $(cat err.txt)"
  cmp -s keep.txt good.txt || fail "keep.txt -o $out changed the song text"
done

# -o -: the image on standard output, the same bytes as into a file.
run "$@" good.txt -o -
cmp -s out.txt good.bin || fail "-o - differs from the file"
[ ! -s err.txt ] || fail "-o - stderr: $(cat err.txt)"

# Japanese and accented names, in and out.
mkdir -p '曲 ñ'
cp good.txt '曲 ñ/歌 é.txt'
run "$@" '曲 ñ/歌 é.txt' -o '曲 ñ/出力 ü.bin'
[ "$(cat rc.txt)" = 0 ] || fail "Japanese names exited $(cat rc.txt): $(cat err.txt)"
cmp -s '曲 ñ/出力 ü.bin' good.bin || fail "Japanese names: the image differs"
printf '#title t\nA c4 c5\n' > '曲 ñ/悪い.txt'
run "$@" '曲 ñ/悪い.txt' -o '曲 ñ/悪い.bin'
grep -q '^曲 ñ/悪い.txt:2:7: ' err.txt || fail "a Japanese name in the message: $(cat err.txt)"

run "$@" --version
[ "$(cat rc.txt)" = 0 ] || fail "--version exited $(cat rc.txt)"
tr -d '\r' < out.txt | grep -q '^songc [0-9][0-9.]*$' || fail "--version: $(cat out.txt)"

run "$@" --help
[ "$(cat rc.txt)" = 0 ] || fail "--help exited $(cat rc.txt)"
grep -q -- '--output' out.txt || fail "--help does not name --output"

[ "$failures" = 0 ] || exit 1
echo "songc: all cases passed"
