#!/bin/sh
# Ctrl-C while fmpplay renders, once and then several times in a row (the
# handler stays in place after the first): exit code 130, one line on stderr,
# and neither the WAV file nor its temporary file is left.
# Usage: interrupt_test.sh FMPPLAY.EXE
set -u
player=$1
status=0
for count in 1 3; do
  dir=$(mktemp -d)
  mkdir "$dir/out"
  # A TARQ song: the object then renders frame by frame, slowly enough to be
  # caught in the middle of a long render.
  { printf '\020\000'; head -c 18 /dev/zero; printf 'using TARQ'; head -c 34 /dev/zero; } > "$dir/song.bin"
  WINFMP_ORG_TICK_PERIOD=735 WINFMP_ORG_LOG_FRAME_CALLS=0 \
    wine "$player" "$dir/song.bin" -o "$dir/out/out.wav" --seconds 86400 --loops 1 2> "$dir/err.txt" &
  pid=$!
  # The temporary file appears in the output's folder once the render runs.
  i=0
  while [ -z "$(ls -A "$dir/out")" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
  [ -n "$(ls -A "$dir/out")" ] || { echo "fmpplay never started writing"; kill $pid; rm -rf "$dir"; exit 1; }
  sleep 0.5
  n=0
  while [ $n -lt $count ]; do kill -INT $pid 2>/dev/null; sleep 0.02; n=$((n + 1)); done
  wait $pid
  rc=$?
  [ $rc -eq 130 ] || { echo "$count interrupts: exit code $rc, not 130"; status=1; }
  grep -q '^fmpplay: interrupted' "$dir/err.txt" || { echo "$count interrupts: stderr: $(cat "$dir/err.txt")"; status=1; }
  [ "$(wc -l < "$dir/err.txt")" -eq 1 ] || { echo "$count interrupts: not one line on stderr"; status=1; }
  [ -z "$(ls -A "$dir/out")" ] || { echo "$count interrupts: left behind: $(ls -A "$dir/out")"; status=1; }
  rm -rf "$dir"
done
exit $status
