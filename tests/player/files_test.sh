#!/bin/sh
# fmpplay's files under Wine: Japanese and accented names for the song, the
# PCM directory, the WAV and the trace (by name and from memory); the WAV on
# standard output with every message on standard error; an output that is
# the song under another name refused with the song left as it was.
#   files_test.sh FMPPLAY.EXE
set -u
player=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { wine "$player" "$@" > out.txt 2> err.txt; echo $? > rc.txt; }
ok() {
  run "$@"
  [ "$(cat rc.txt)" = 0 ] || fail "$* exited $(cat rc.txt): $(cat err.txt)"
}
# A TARQ song for the substitute host.
song() { printf '\020\000'; head -c 18 /dev/zero; printf 'using TARQ'; head -c 34 /dev/zero; }
# 0.1 s at 44100 Hz, 16-bit stereo, after the 44-byte header.
size=$((44 + 4410 * 4))

mkdir -p '曲 ñ/音色'
song > '曲 ñ/歌 é.bin'
for how in "" --memory; do
  rm -f '曲 ñ/出力 ü.wav' '曲 ñ/トレース.txt'
  ok '曲 ñ/歌 é.bin' -o '曲 ñ/出力 ü.wav' --trace '曲 ñ/トレース.txt' --pcm-dir '曲 ñ/音色' --seconds 0.1 $how
  [ "$(wc -c < '曲 ñ/出力 ü.wav' 2>/dev/null)" = $size ] || fail "Japanese names $how: no WAV of $size bytes"
  grep -q '^# ' '曲 ñ/トレース.txt' 2>/dev/null || fail "Japanese names $how: no trace"
  grep -q '出力 ü.wav' out.txt || fail "Japanese names $how: summary $(cat out.txt)"
done
# Accented only: the name itself has a form in the ANSI code page.
song > 'café ñ.bin'
ok 'café ñ.bin' -o 'résumé.wav' --seconds 0.1
[ "$(wc -c < 'résumé.wav' 2>/dev/null)" = $size ] || fail "accented names: no WAV of $size bytes"
ok '曲 ñ/歌 é.bin' --info
grep -q '^song: *曲 ñ/歌 é.bin' out.txt || fail "--info with a Japanese name: $(cat out.txt)"

# -o -: the WAV alone on standard output (binary), the summary on stderr.
song > song.bin
wine "$player" song.bin -o - --seconds 0.1 > piped.wav 2> err.txt || fail "-o - exited non-zero: $(cat err.txt)"
[ "$(wc -c < piped.wav)" = $size ] || fail "-o - wrote $(wc -c < piped.wav) bytes"
[ "$(head -c 4 piped.wav)" = RIFF ] || fail "-o - is not a WAV"
grep -q '^-: 0.10 s at 44100 Hz' err.txt || fail "-o - summary: $(cat err.txt)"
wine "$player" song.bin -o - --seconds 0.1 2> err.txt | cat > streamed.wav
[ "$(wc -c < streamed.wav)" = $size ] || fail "-o - | cat wrote $(wc -c < streamed.wav) bytes"

# The song under another name, or through a link, is not written over.
cp song.bin before.bin
ln song.bin song-link.wav
for out in ./song.bin "$(pwd)/song.bin" song-link.wav; do
  for option in -o --trace; do
    if [ $option = -o ]; then run song.bin -o "$out" --seconds 0.1; else run song.bin -o x.wav --trace "$out" --seconds 0.1; fi
    [ "$(cat rc.txt)" = 2 ] || fail "$option $out exited $(cat rc.txt): $(cat err.txt)"
    grep -q 'would be written over' err.txt || fail "$option $out stderr: $(cat err.txt)"
    cmp -s song.bin before.bin || fail "$option $out changed the song"
  done
done
[ ! -e x.wav ] || fail "a refused run wrote x.wav"

run --version
tr -d '\r' < out.txt | grep -q '^fmpplay [0-9][0-9.]*$' || fail "--version: $(cat out.txt)"

[ $failures = 0 ] && echo "fmpplay files: all passed"
exit $failures
