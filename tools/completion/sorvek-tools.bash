# shellcheck shell=bash
# Bash completion of the Sorvek Framework's command-line tools: sorvek-rdbdump,
# sorvek-record, sorvek-replay, sorvek-scpsend, sorvek-info, sorvek-dds-bridge and
# sorvek-monitor. Installed once per tool name under share/bash-completion/completions,
# where bash-completion loads it on first use; it needs nothing of bash-completion
# itself, so `source` works as well (also in a shell with `set -e`).
#
# Completes the options of each tool, the values of --format and --protocol, the
# endpoint forms (tcp:, tcp-server:, udp:, mcast:, shm:, and file: for the dump, the
# bridge and the monitor), and file names where a tool takes a recording, a text file or
# a directory.

# The current line up to the cursor, split at blanks (the endpoint forms contain colons,
# which bash splits words at).
_sorvek_words() {
    local line=${COMP_LINE:0:COMP_POINT}
    read -ra _sorvek_w <<<"$line"
    if [[ $line == *[[:blank:]] || ${#_sorvek_w[@]} -eq 0 ]]; then
        _sorvek_w+=("")
    fi
}

# Sets COMPREPLY to the words of $1 that start with $2, as bash replaces them: without
# the part of $2 up to its last colon.
_sorvek_reply() {
    local cur=$2 w
    COMPREPLY=()
    for w in $1; do
        if [[ $w == "$cur"* ]]; then
            COMPREPLY+=("$w")
        fi
    done
    _sorvek_trim_colons "$cur"
}

_sorvek_trim_colons() {
    local cur=$1 i
    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local prefix=${cur%"${cur##*:}"}
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
        done
    fi
}

_sorvek_files() { # _sorvek_files <prefix before the path> <current word>
    local prefix=$1 cur=$2 f
    COMPREPLY=()
    while IFS= read -r f; do
        if [ -d "$f" ]; then
            f+=/
        fi
        COMPREPLY+=("$prefix$f")
    done < <(compgen -f -- "${cur#"$prefix"}")
    compopt -o nospace 2>/dev/null || true
    _sorvek_trim_colons "$cur"
}

_sorvek_endpoint() { # _sorvek_endpoint <current word> <forms>
    local cur=$1 forms=$2
    if [[ $cur == file:* && " $forms " == *" file: "* ]]; then
        _sorvek_files file: "$cur"
        return
    fi
    _sorvek_reply "$forms" "$cur"
    compopt -o nospace 2>/dev/null || true
}

_sorvek_tools() {
    local tool=${1##*/} _sorvek_w
    _sorvek_words
    local cur=${_sorvek_w[-1]} prev=""
    if [ ${#_sorvek_w[@]} -ge 2 ]; then
        prev=${_sorvek_w[-2]}
    fi

    local common="-v --verbose -h --help -V --version"
    local flags args positionals sources="tcp: tcp-server: udp: mcast: shm:"
    case $tool in
    sorvek-rdbdump)
        flags="-s --short -x --hex --rate -q --quiet"
        args="-f --format -p --pkg -n --count -t --duration --from --until --wait"
        positionals=(source) sources+=" file:" ;;
    sorvek-record)
        flags="-o --overwrite -N --no-fsync --rate -q --quiet"
        args="-b --batch -B --batch-time -n --count -t --duration --wait"
        # One source or several, then the file: after the first, either.
        positionals=(source source-or-file) ;;
    sorvek-replay)
        flags="-F --fast -q --quiet"
        args="-s --speed -f --from --until --loop -n --count -P --protocol -S --source -w --wait"
        positionals=(file target) ;;
    sorvek-scpsend)
        flags="-l --long"
        args="-f --file -S --sender -R --receiver -w --wait -n --count"
        positionals=(address text) ;;
    sorvek-info)
        flags="-j --json"
        args=""
        positionals=(file) ;;
    sorvek-dds-bridge)
        # With --scp the source may be left out.
        flags="-r --reliable"
        args="-s --scp -d --domain -k --depth -p --prefix -n --count -t --duration"
        positionals=(source) sources+=" file:" ;;
    sorvek-monitor)
        flags="-r --read-only"
        args="-p --port -L --listen -s --scp -o --allow-origin -d --page-dir -m --max-objects -c --max-clients -t --duration"
        positionals=(source) sources+=" file:" ;;
    *) return 0 ;;
    esac

    # The value of an option that takes one.
    if [[ " $args " == *" $prev "* ]]; then
        case $tool:$prev in
        sorvek-rdbdump:-f | sorvek-rdbdump:--format) _sorvek_reply "readable csv csv-header json csv-objects" "$cur" ;;
        sorvek-replay:-P | sorvek-replay:--protocol) _sorvek_reply "rdb scp" "$cur" ;;
        sorvek-scpsend:-f | sorvek-scpsend:--file) _sorvek_files "" "$cur" ;;
        sorvek-monitor:-d | sorvek-monitor:--page-dir) _sorvek_files "" "$cur" ;;
        *) COMPREPLY=() ;;
        esac
        return 0
    fi
    if [[ $cur == -* ]]; then
        _sorvek_reply "$flags $args $common" "$cur"
        return 0
    fi

    # Which positional argument the cursor is on: the words before it that are neither
    # options nor their values.
    local i n=0 w
    for ((i = 1; i < ${#_sorvek_w[@]} - 1; i++)); do
        w=${_sorvek_w[i]}
        if [[ " $args " == *" $w "* ]]; then
            i=$((i + 1))
        elif [[ $w != -* ]]; then
            n=$((n + 1))
        fi
    done
    local kind=${positionals[n]:-}
    if [[ -z $kind && $tool == sorvek-record ]]; then
        kind=source-or-file
    fi
    case $kind in
    source | target) _sorvek_endpoint "$cur" "$sources" ;;
    file) _sorvek_files "" "$cur" ;;
    source-or-file)
        _sorvek_files "" "$cur"
        local files=("${COMPREPLY[@]}")
        _sorvek_endpoint "$cur" "$sources"
        COMPREPLY+=("${files[@]}") ;;
    *) COMPREPLY=() ;;
    esac
    return 0
}

complete -F _sorvek_tools sorvek-rdbdump sorvek-record sorvek-replay sorvek-scpsend sorvek-info \
    sorvek-dds-bridge sorvek-monitor
