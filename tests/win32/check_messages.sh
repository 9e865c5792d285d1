#!/bin/sh
# The escaped CP932 bytes of messages.h against iconv's encoding of the
# readable texts (this file is UTF-8; if it is ever re-encoded, this check
# fails rather than the expectations drifting).
set -eu
header=$1

escaped() {
    sed -n "/$1\[\] =/,/;/p" "$header" | grep -o '\\x[0-9A-Fa-f][0-9A-Fa-f]' |
        sed 's/\\x//' | tr 'A-F' 'a-f' | tr '\n' ' '
}
encoded() {
    printf '%s' "$1" | iconv -f UTF-8 -t CP932 | od -An -v -tx1 | tr -s ' \n' '\n' |
        grep -v '^$' | tr '\n' ' '
}

status=0
check() {
    want=$(encoded "$2")
    have=$(escaped "$1")
    if [ -z "$want" ] || [ "$want" != "$have" ]; then
        echo "$1: messages.h holds [$have], CP932 of the text is [$want]" >&2
        status=1
    else
        echo "$1: $(printf '%s' "$want" | wc -w) bytes match"
    fi
}

check kMessage1 "WinFMP.dllのインターフェースバージョンが対応しているバージョンではありません。"
check kMessage2 "共用WinFMPコンポーネントの初期化に失敗しました。"
check kMessage3 "WinFMP_Org.dllが元のWinFMP.dllではなく、この拡張ライブラリの複製です。元のWinFMP.dllをWinFMP_Org.dllとして戻してください。"
exit $status
