#!/usr/bin/env bash
# completion_test.sh <completion script> <tool program...>
# The bash completion offers every option of each tool's --help and no other (the tools
# the tree builds, each with its man page), the endpoint forms, the values of --format and
# --protocol, and file names for a recording.
set -euo pipefail
script=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=/dev/null
source "$script"

complete_line() { # complete_line <line>: the candidates, one a line, in $work/reply
    COMP_LINE=$1
    COMP_POINT=${#1}
    read -ra COMP_WORDS <<<"$1"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _sorvek_tools "${COMP_WORDS[0]}"
    printf '%s\n' "${COMPREPLY[@]}" >"$work/reply"
}
expect() { # expect <line> <candidate...>
    local line=$1 c
    shift
    complete_line "$line"
    for c in "$@"; do
        grep -qxF -- "$c" "$work/reply" || { echo "FAILED: <$line> does not offer <$c>:"; cat "$work/reply"; exit 1; }
    done
}

names=" "
for tool in "$@"; do
    name=$(basename "$tool")
    names+="$name "
    options=$("$tool" --help | sed -n 's/^ \{1,\}\(-[A-Za-z0-9], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p')
    [ -n "$options" ] || { echo "FAILED: no options in $name --help"; exit 1; }
    # shellcheck disable=SC2086
    expect "$name --" $options
    # ... and none that the tool does not have.
    while IFS= read -r c; do
        grep -qxF -- "$c" <<<"$options" || { echo "FAILED: <$name --> offers <$c>, which $name --help does not name"; exit 1; }
    done <"$work/reply"
done

expect "sorvek-rdbdump t" tcp: tcp-server:
expect "sorvek-rdbdump --count 3 s" shm:
expect "sorvek-rdbdump --format " readable csv csv-header json csv-objects
expect "sorvek-replay --protocol " rdb scp
touch "$work/run.db"
expect "sorvek-replay $work/r" "$work/run.db"
expect "sorvek-replay $work/run.db u" udp:
expect "sorvek-record -b 10 shm:0x1234 $work/r" "$work/run.db"
expect "sorvek-record udp:0 t" tcp: tcp-server:
expect "sorvek-record udp:0 shm:0x1234 $work/r" "$work/run.db"
expect "sorvek-info $work/r" "$work/run.db"
# After a colon bash replaces only what follows it.
expect "sorvek-rdbdump file:$work/r" "$work/run.db"
# The bridge, where the tree builds it: its source after --scp and its value.
if [[ $names == *" sorvek-dds-bridge "* ]]; then
    expect "sorvek-dds-bridge --scp 127.0.0.1:48179 f" file:
    expect "sorvek-dds-bridge -d 7 s" shm:
    expect "sorvek-dds-bridge file:$work/r" "$work/run.db"
fi
# The monitor: its source after options with values, a recording, the page's directory.
if [[ $names == *" sorvek-monitor "* ]]; then
    expect "sorvek-monitor -p 0 --scp 127.0.0.1:48179 t" tcp: tcp-server:
    expect "sorvek-monitor --read-only file:$work/r" "$work/run.db"
    mkdir "$work/page"
    expect "sorvek-monitor --page-dir $work/p" "$work/page/"
fi
echo "completion ok"
