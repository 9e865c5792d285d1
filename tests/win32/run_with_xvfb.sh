#!/bin/sh
# Runs a command on a private X display, so that Wine shows real windows:
# Xvfb picks a free display number itself (-displayfd) and goes when the
# command ends. Wine is told not to wait for a window manager.
set -u
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 </dev/null &
xvfb=$!
i=0
while [ ! -s "$fdfile" ] && [ $i -lt 200 ]; do
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.05
    i=$((i + 1))
done
display=$(head -n 1 "$fdfile")
rm -f "$fdfile"
if [ -z "$display" ]; then
    echo "run_with_xvfb: Xvfb did not start (is the xvfb package installed?)" >&2
    kill $xvfb 2>/dev/null
    exit 1
fi
export DISPLAY=":$display"
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
"$@"
status=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
exit $status
