#!/bin/sh
# The three attach message boxes' owner, caption and flags (0x00040010: error icon,
# OK only, topmost) as WinFMP.dll passes them to MessageBoxA, read from Wine's
# relay trace of that one function (which cuts a long text short with "...").
# Usage: check_message_flags.sh test.exe
set -u
exe=$1
key='HKCU\Software\Wine\Debug'
wine reg add "$key" /v RelayInclude /d user32.MessageBoxA /f </dev/null >/dev/null 2>&1
trace=$(env -u DISPLAY WINEDEBUG=+relay wine "$exe" --gtest_brief=1 \
            --gtest_filter='MessageCallTest.*' </dev/null 2>&1)
status=$?
wine reg delete "$key" /v RelayInclude /f </dev/null >/dev/null 2>&1

calls=$(printf '%s\n' "$trace" | grep -a 'Call user32.MessageBoxA(')
all=$(printf '%s\n' "$calls" | grep -ac 'MessageBoxA(')
good=$(printf '%s\n' "$calls" |
       grep -ac 'MessageBoxA(00000000,[0-9a-f]* "[^"]*"\(\.\.\.\)\{0,1\},[0-9a-f]* "TARQ / K9V for Windows",00040010)')
if [ $status -ne 0 ] || [ "$all" -ne 3 ] || [ "$good" -ne 3 ]; then
    printf '%s\n' "$trace" | grep -av 'trace:relay:load_list' >&2
    echo "check_message_flags: test status $status, $all MessageBoxA calls, $good with no owner," \
         "the caption and flags 00040010 (want 3 of 3)" >&2
    exit 1
fi
echo "3 MessageBoxA calls, each (no owner, caption, 00040010)"
