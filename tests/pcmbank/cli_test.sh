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
  [ ! -e "$leftover" ] || fail "$* left $leftover"
  no_temporary "$leftover" "$*"
}
# No temporary file (NAME.~ID-N.partial) of the output is left.
no_temporary() {
  ! ls "$(dirname "$1")" | grep -q "^$(basename "$1")\.~.*\.partial\$" || fail "$2 left a temporary file of $1"
}
# Refused as a usage error (2) with the input unchanged: $1 is the input.
kept() {
  input=$1
  shift
  cp "$input" before.bin
  run "$@"
  [ "$(cat rc.txt)" = 2 ] || fail "$* exited $(cat rc.txt), wanted 2: $(cat err.txt)"
  grep -q '^pcmbank: ' err.txt || fail "$* stderr: $(cat err.txt)"
  cmp -s "$input" before.bin || fail "$* changed $input"
  no_temporary "$input" "$*"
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
refused bad.wav 2 "$@" render tone.pzi 0 --frequency xyz -o bad.wav
refused bad.wav 2 "$@" render tone.pzi 0
refused bad.pzi 1 "$@" topzi tone.pzi -o bad.pzi
head -c 1000 tone.pzi > cut.pzi
refused none 1 "$@" info cut.pzi
grep -q 'truncated' err.txt || fail "info cut.pzi: $(cat err.txt)"
# Entries past the data: the report, and exit 3.
head -c 2350 tone.pzi > short.pzi
run "$@" info short.pzi
[ "$(cat rc.txt)" = 3 ] || fail "info short.pzi exited $(cat rc.txt)"
grep -q 'damaged: entry 0 reaches past the data' out.txt || fail "info short.pzi: $(cat out.txt)"

ok "$@" --version
tr -d '\r' < out.txt | grep -q '^pcmbank [0-9][0-9.]*$' || fail "--version: $(cat out.txt)"

# An output that is one of the inputs, under any name, leaves the input as it
# was; so does a bank name that would be read back in the other format.
cp tone.wav k.wav
kept k.wav "$@" pack k.wav -o k.wav
kept k.wav "$@" pack tone.wav k.wav -o ./k.wav
kept k.wav "$@" encode k.wav -o k.wav
ln k.wav k-link.pzi
kept k.wav "$@" pack k.wav -o k-link.pzi
kept tone.pvi "$@" topzi tone.pvi -o tone.pvi
ln tone.pvi tone-link.pzi
kept tone.pvi "$@" topzi tone.pvi -o tone-link.pzi
kept tone.pzi "$@" render tone.pzi 0 -o tone.pzi
kept tone.pzi "$@" render tone.pzi 0 -o "$(pwd)/tone.pzi"
refused x.pvi 2 "$@" pack tone.wav -o x.pvi
grep -q 'would be read as PVI' err.txt || fail "pack -o x.pvi: $(cat err.txt)"
refused x.pzi 2 "$@" encode tone.wav -o x.pzi
refused x.pzi 2 "$@" pack tone.wav -o x.pzi --loop 1-2

# An entry that starts past the bank's samples renders nothing: an error.
cp tone.pzi past.pzi
printf '\144' | dd of=past.pzi bs=1 seek=32 conv=notrunc 2>/dev/null
refused past.wav 1 "$@" render past.pzi 0 -o past.wav
grep -q 'lies past the bank' err.txt || fail "render past the data: $(cat err.txt)"

# A loud entry at full volume clips: said on stderr, the file still written.
{
  printf 'RIFF'; le 100 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 1 2; le 16000 4; le 16000 4; le 1 2; le 8 2
  printf 'data'; le 64 4
  i=0; while [ $i -lt 64 ]; do if [ $((i / 4 % 2)) = 0 ]; then le 255 1; else le 0 1; fi; i=$((i + 1)); done
} > loud.wav
ok "$@" pack loud.wav -o loud.pzi
ok "$@" render loud.pzi 0 -o loud.wav.out --volume 15 --pan 1
grep -q '^pcmbank: warning: [0-9]* samples clipped' err.txt || fail "render loud: $(cat err.txt)"
ok "$@" render tone.pzi 0 -o quiet.wav
[ ! -s err.txt ] || fail "render tone: $(cat err.txt)"

# --loop -: that input has no loop.
ok "$@" pack tone.wav tone.wav tone.wav -o loops.pzi --loop - 8:60 -
ok "$@" info loops.pzi
grep -q '    0         0        64    0.004          -         -  16000' out.txt || fail "--loop -: $(cat out.txt)"
grep -q '    1        64        64    0.004          8        60  16000' out.txt || fail "--loop -: $(cat out.txt)"
grep -q '    2       128        64    0.004          -         -  16000' out.txt || fail "--loop -: $(cat out.txt)"

# -o -: the WAV on standard output, nothing else there; into a file the
# header holds the sizes, through a pipe it says "unknown" and reads to the end.
"$@" render tone.pzi 0 -o - --rate 16000 --seconds 0.01 > piped.wav 2> err.txt || fail "render -o -: $(cat err.txt)"
[ "$(wc -c < piped.wav)" = $((44 + 160 * 4)) ] || fail "render -o - wrote $(wc -c < piped.wav) bytes"
cmp -s piped.wav tone.wav.out || fail "render -o - into a file differs from -o FILE"
[ ! -s err.txt ] || fail "render -o - stderr: $(cat err.txt)"
"$@" render tone.pzi 0 -o - --rate 16000 --seconds 0.01 2> err.txt | cat > streamed.wav
[ "$(wc -c < streamed.wav)" = $((44 + 160 * 4)) ] || fail "render -o - | cat wrote $(wc -c < streamed.wav) bytes"
[ "$(od -An -tx1 -j40 -N4 streamed.wav | tr -d ' ')" = ffffffff ] || fail "streamed header: $(od -An -tx1 -N44 streamed.wav)"
ok "$@" pack streamed.wav -o streamed.pzi

# Japanese and accented names, for input and output, in a folder of such a name.
mkdir -p '曲 ñ'
cp tone.wav '曲 ñ/音色 é.wav'
ok "$@" pack '曲 ñ/音色 é.wav' -o '曲 ñ/バンク.pzi'
ok "$@" info '曲 ñ/バンク.pzi'
grep -q 'total: 1 entry, 64 bytes' out.txt || fail "info Japanese name: $(cat out.txt)"
ok "$@" render '曲 ñ/バンク.pzi' 0 -o '曲 ñ/出力 ü.wav' --rate 16000 --seconds 0.01
[ "$(wc -c < '曲 ñ/出力 ü.wav')" = $((44 + 64 * 4)) ] || fail "render to a Japanese name"
ok "$@" encode '曲 ñ/音色 é.wav' -o '曲 ñ/音色.pvi'
ok "$@" topzi '曲 ñ/音色.pvi' -o '曲 ñ/変換.pzi'
[ -s '曲 ñ/変換.pzi' ] || fail "topzi to a Japanese name"
kept '曲 ñ/バンク.pzi' "$@" render '曲 ñ/バンク.pzi' 0 -o '曲 ñ/バンク.pzi'

[ $failures = 0 ] && echo "pcmbank program: all passed"
exit $failures
