#!/bin/sh
# Ctrl-C while fmpplay --play plays (with -o): exit code 130, one line on
# stderr, and neither the WAV file nor its temporary file is left. The audio
# goes through Wine's ALSA driver into an ALSA device that writes to a file
# of the test's own. Usage: live_interrupt_test.sh FMPPLAY.EXE
set -u
player=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
{ printf '\020\000'; head -c 18 /dev/zero; printf 'using TARQ'; head -c 34 /dev/zero; } > "$dir/song.bin"
cat > "$dir/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$dir/capture.raw"
  format "raw"
}
CONF
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f </dev/null >/dev/null 2>&1
ALSA_CONFIG_PATH="$dir/asound.conf" WINFMP_ORG_TICK_PERIOD=735 WINFMP_ORG_LOG_CALLS=0 \
  wine "$player" "$dir/song.bin" --play -o "$dir/out.wav" --seconds 3600 >/dev/null 2> "$dir/err.txt" &
pid=$!
i=0
while [ ! -s "$dir/capture.raw" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$dir/capture.raw" ] || { echo "nothing was played"; cat "$dir/err.txt"; kill $pid; exit 1; }
sleep 0.5
kill -INT $pid
wait $pid
rc=$?
status=0
[ $rc -eq 130 ] || { echo "exit code $rc, not 130"; status=1; }
grep -q '^fmpplay: interrupted; nothing written' "$dir/err.txt" || { echo "stderr: $(cat "$dir/err.txt")"; status=1; }
[ "$(wc -l < "$dir/err.txt")" -eq 1 ] || { echo "not one line on stderr"; status=1; }
for f in "$dir/out.wav" "$dir/out.wav.partial"; do
  [ ! -e "$f" ] || { echo "$f was left behind"; status=1; }
done
exit $status
