#!/bin/sh
# Ctrl-C while fmpplay renders: exit code 130, one line on stderr, and neither
# the WAV file nor its temporary file is left. Usage: interrupt_test.sh FMPPLAY.EXE
set -u
player=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# A TARQ song: the object then renders frame by frame, slowly enough to be
# caught in the middle of a long render.
{ printf '\020\000'; head -c 18 /dev/zero; printf 'using TARQ'; head -c 34 /dev/zero; } > "$dir/song.bin"
WINFMP_ORG_TICK_PERIOD=735 WINFMP_ORG_LOG_FRAME_CALLS=0 \
  wine "$player" "$dir/song.bin" -o "$dir/out.wav" --seconds 86400 2> "$dir/err.txt" &
pid=$!
i=0
# The temporary file beside the output: out.wav.~ID-N.partial.
partial() { ls "$dir" | grep -q '^out\.wav\.~.*\.partial$'; }
while ! partial && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
partial || { echo "fmpplay never started writing"; kill $pid; exit 1; }
sleep 0.5
kill -INT $pid
wait $pid
rc=$?
status=0
[ $rc -eq 130 ] || { echo "exit code $rc, not 130"; status=1; }
grep -q '^fmpplay: interrupted' "$dir/err.txt" || { echo "stderr: $(cat "$dir/err.txt")"; status=1; }
[ "$(wc -l < "$dir/err.txt")" -eq 1 ] || { echo "not one line on stderr"; status=1; }
[ ! -e "$dir/out.wav" ] || { echo "$dir/out.wav was left behind"; status=1; }
! partial || { echo "the temporary file was left behind"; status=1; }
exit $status
