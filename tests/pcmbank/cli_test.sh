#!/bin/sh
# The pcmbank program end to end: each command once, exit codes, one line on
# stderr for a failure and no output file left behind.
#   cli_test.sh WORKDIR PROGRAM...   (PROGRAM may be "wine pcmbank.exe")
set -u
work=$1
shift
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A little-endian integer of $2 bytes as octal escapes.
le() {
  v=$1 n=$2 out=''
  while [ "$n" -gt 0 ]; do out="$out\\$(printf '%03o' $((v % 256)))"; v=$((v / 256)); n=$((n - 1)); done
  printf "$out"
}
# An 8-bit mono WAV at 16000 Hz of 64 samples rising from 0 by 4.
{
  printf 'RIFF'; le 100 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 1 2; le 16000 4; le 16000 4; le 1 2; le 8 2
  printf 'data'; le 64 4
  i=0; while [ $i -lt 64 ]; do le $((i * 4)) 1; i=$((i + 1)); done
} > tone.wav

run() { "$@" > out.txt 2> err.txt; echo $? > rc.txt; }
ok() {
  run "$@"
  [ "$(cat rc.txt)" = 0 ] || fail "$* exited $(cat rc.txt): $(cat err.txt)"
}
# A failure: the given exit code, one line on stderr, no file named $1.
refused() {
  leftover=$1 code=$2
  shift 2
  run "$@"
  [ "$(cat rc.txt)" = "$code" ] || fail "$* exited $(cat rc.txt), wanted $code"
  [ "$(wc -l < err.txt)" = 1 ] || fail "$* wrote $(wc -l < err.txt) lines on stderr"
  grep -q '^pcmbank: ' err.txt || fail "$* stderr: $(cat err.txt)"
  for f in "$leftover" "$leftover.partial"; do [ ! -e "$f" ] || fail "$* left $f"; done
}

ok "$@" pack tone.wav -o tone.pzi --loop 8:60
ok "$@" info tone.pzi
grep -q 'total: 1 entry, 64 bytes, 0.004 s' out.txt || fail "info: $(cat out.txt)"
grep -q '    0         0        64    0.004          8        60  16000' out.txt || fail "info: $(cat out.txt)"
ok "$@" info --json tone.pzi
grep -q '"loopStart": 8' out.txt || fail "info --json: $(cat out.txt)"
ok "$@" render tone.pzi 0 -o tone.wav.out --rate 16000 --seconds 0.01
[ "$(wc -c < tone.wav.out)" = $((44 + 160 * 4)) ] || fail "render wrote $(wc -c < tone.wav.out) bytes"
ok "$@" encode tone.wav -o tone.pvi
ok "$@" topzi tone.pvi -o decoded.pzi
ok "$@" render decoded.pzi 0 -o decoded.wav --note 60 --interpolation on
ok "$@" --help
grep -q 'render' out.txt || fail "--help: $(cat out.txt)"

refused bad.pzi 1 "$@" pack missing.wav -o bad.pzi
refused bad.pvi 1 "$@" encode tone.pzi -o bad.pvi
refused bad.wav 1 "$@" render tone.pzi 5 -o bad.wav
refused bad.wav 1 "$@" render tone.pzi 0 --frequency xyz -o bad.wav
refused bad.wav 1 "$@" render tone.pzi 0
refused bad.pzi 1 "$@" topzi tone.pzi -o bad.pzi
head -c 1000 tone.pzi > cut.pzi
refused none 1 "$@" info cut.pzi
grep -q 'truncated' err.txt || fail "info cut.pzi: $(cat err.txt)"
# Entries past the data: the report, and exit 2.
head -c 2350 tone.pzi > short.pzi
run "$@" info short.pzi
[ "$(cat rc.txt)" = 2 ] || fail "info short.pzi exited $(cat rc.txt)"
grep -q 'damaged: entry 0 reaches past the data' out.txt || fail "info short.pzi: $(cat out.txt)"

[ $failures = 0 ] && echo "pcmbank program: all passed"
exit $failures
