#!/usr/bin/env bash
# package_test.sh <build dir> <cpack> <cmake> <c++ compiler> <consumer source dir> <tools: 1 or 0>
# Builds the Debian packages of the build tree with CPack, checks their names, control
# fields and file lists (dpkg-deb), then unpacks the library's two into a temporary root
# and builds and runs a consumer against what they hold. With the tools, the package
# sorvek-tools as well: its dependencies cover what its programs load, every program
# has its man page and completion, the dissector lies where the README says, and the
# programs run from the unpacked root.
set -euo pipefail
build=$1 cpack=$2 cmake=$3 cxx=$4 consumer=$5 tools=${6:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'echo "FAILED at line $LINENO"' ERR
version=$(sed -n 's/^#define SORVEK_VERSION_STRING "\(.*\)"$/\1/p' "$build/generated/include/SorvekVersion.hh")
major=${version%%.*}
[ -n "$version" ] || { echo "no version in SorvekVersion.hh"; exit 1; }

# cpack first brings the tree up to date (its "preinstall" step), which after the
# suite's build finds nothing to do.
(cd "$build" && "$cpack" -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
runtime=$work/out/libsorvekframework${major}_${version}-1_amd64.deb
dev=$work/out/libsorvekframework-dev_${version}-1_amd64.deb
for deb in "$runtime" "$dev"; do
    [ -f "$deb" ] || { echo "missing package $(basename "$deb")"; ls "$work/out"; exit 1; }
done

field() { dpkg-deb -f "$1" "$2"; }
check() { # check <description> <command...>
    local what=$1
    shift
    "$@" || { echo "FAILED: $what"; exit 1; }
}
check "runtime package name" [ "$(field "$runtime" Package)" = "libsorvekframework$major" ]
check "runtime version" [ "$(field "$runtime" Version)" = "$version-1" ]
depends=$(field "$runtime" Depends)
for dep in libc6 libstdc++6 libpng16-16 libtinyxml2-9; do
    check "runtime depends on $dep <$depends>" grep -q "\(^\|, \)$dep\( (\|,\|$\)" <<<"$depends"
done
check "development package name" [ "$(field "$dev" Package)" = libsorvekframework-dev ]
check "development depends on the exact runtime" \
    [ "$(field "$dev" Depends)" = "libsorvekframework$major (= $version-1)" ]
check "runtime package runs ldconfig" sh -c "dpkg-deb -I '$runtime' | grep -q postinst"

list() { dpkg-deb -c "$1" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' | sed 's|^\./|/|' | sort; }
list "$runtime" >"$work/runtime.txt"
list "$dev" >"$work/dev.txt"

# The runtime package holds the library and its SONAME link, and nothing to build with.
grep -v '/$' "$work/runtime.txt" >"$work/runtime-files.txt"
cat >"$work/runtime-expected.txt" <<LIST
/usr/lib/libSorvekFramework.so.$major -> libSorvekFramework.so.$version
/usr/lib/libSorvekFramework.so.$version
LIST
diff -u "$work/runtime-expected.txt" "$work/runtime-files.txt" || { echo "FAILED: runtime file list"; exit 1; }

# The development package: every public header, the development link, the CMake
# package, the pkg-config file and the examples; no library binary.
for f in "/usr/lib/libSorvekFramework.so -> libSorvekFramework.so.$major" \
         /usr/include/SorvekFramework/SorvekFramework.hh /usr/include/SorvekFramework/SorvekVersion.hh \
         /usr/include/SorvekFramework/PluginContract.hh /usr/include/SorvekFramework/qzRDBIcd.h \
         /usr/lib/cmake/SorvekFramework/SorvekFrameworkConfig.cmake \
         /usr/lib/cmake/SorvekFramework/SorvekFrameworkConfigVersion.cmake \
         /usr/lib/cmake/SorvekFramework/SorvekFrameworkTargets.cmake \
         /usr/lib/pkgconfig/SorvekFramework.pc \
         /usr/share/doc/SorvekFramework/examples/CMakeLists.txt \
         /usr/share/doc/SorvekFramework/examples/plugin/SpeedMonitor.cc \
         /usr/share/doc/SorvekFramework/examples/host/ExampleHost.cc \
         /usr/share/doc/SorvekFramework/examples/rdb-shm/ShmWriter.cc \
         /usr/share/doc/SorvekFramework/examples/rdb-shm/ShmReader.cc \
         /usr/share/doc/SorvekFramework/examples/rdb-dump/RdbFileDump.cc; do
    check "development package holds <$f>" grep -qxF "$f" "$work/dev.txt"
done
check "no library binary in the development package" sh -c "! grep -q 'libSorvekFramework.so.$version' '$work/dev.txt'"
# Every header of the source tree's include folders is in the package.
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for h in "$src"/inc/*.h "$src"/Libs/CommonLibs/*/inc/*.hh "$src"/Framework/inc/*.hh; do
    check "header $(basename "$h") packaged" grep -qxF "/usr/include/SorvekFramework/$(basename "$h")" "$work/dev.txt"
done

# Unpacked together, the two packages are a usable installation.
dpkg-deb -x "$runtime" "$work/root"
dpkg-deb -x "$dev" "$work/root"
"$cmake" -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/root/usr" -DCMAKE_CXX_COMPILER="$cxx" \
    >"$work/consumer.log" 2>&1 && "$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; exit 1; }
"$work/consumer/consumer" | grep -q '^consumer ok$' || { echo "FAILED: consumer of the packages"; exit 1; }

if [ "$tools" = 1 ]; then
    deb=$work/out/sorvek-tools_${version}-1_amd64.deb
    [ -f "$deb" ] || { echo "missing package $(basename "$deb")"; ls "$work/out"; exit 1; }
    check "tools package name" [ "$(field "$deb" Package)" = sorvek-tools ]
    check "tools version" [ "$(field "$deb" Version)" = "$version-1" ]
    depends=$(field "$deb" Depends)
    check "tools depend on the exact runtime <$depends>" \
        grep -q "\(^\|, \)libsorvekframework$major (= $version-1)\(,\|$\)" <<<"$depends"
    list "$deb" | grep -v '/$' >"$work/tools.txt"
    for f in /usr/share/doc/SorvekFramework/tools.md /usr/share/SorvekFramework/wireshark/README.md; do
        check "tools package holds <$f>" grep -qxF "$f" "$work/tools.txt"
    done
    # The dissector where the README's tshark line looks for it.
    src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
    lua=$(grep -o 'lua_script:/usr/[^ ]*sorvek\.lua' "$src/README.md" | head -1)
    check "the README names the dissector's path" [ -n "$lua" ]
    check "tools package holds the dissector at <${lua#lua_script:}>" grep -qxF "${lua#lua_script:}" "$work/tools.txt"
    # Nothing of the library's own packages.
    check "no library or header in the tools package" sh -c "! grep -q -e '^/usr/lib/' -e '^/usr/include/' '$work/tools.txt'"
    dpkg-deb -x "$runtime" "$work/tools-root"
    dpkg-deb -x "$deb" "$work/tools-root"
    programs=$(sed -n 's|^/usr/bin/||p' "$work/tools.txt")
    for t in sorvek-rdbdump sorvek-record sorvek-replay sorvek-scpsend sorvek-info; do
        check "tools package holds <$t>" grep -qxF "$t" <<<"$programs"
    done
    # Every program of the package (also those of optional libraries) has its page and
    # its completion.
    for t in $programs; do
        check "man page of $t" [ -f "$src/tools/man/$t.1" ]
        check "bash completion of $t" grep -qxF "/usr/share/bash-completion/completions/$t" "$work/tools.txt"
    done
    if grep -qxF sorvek-dds-bridge <<<"$programs"; then
        check "tools package holds the bridge's guide" grep -qxF /usr/share/doc/SorvekFramework/dds-bridge.md "$work/tools.txt"
    fi
    if grep -qxF sorvek-monitor <<<"$programs"; then
        for f in /usr/share/doc/SorvekFramework/monitor.md /usr/share/doc/SorvekFramework/monitor.png \
                 /usr/share/SorvekFramework/monitor/index.html; do
            check "tools package holds <$f>" grep -qxF "$f" "$work/tools.txt"
        done
    fi
    # Every man page of the tree for a program of the package is there and renders.
    for page in "$src"/tools/man/*.1; do
        t=$(basename "$page" .1)
        grep -qxF "$t" <<<"$programs" || continue
        check "man page of $t" grep -qxF "/usr/share/man/man1/$t.1.gz" "$work/tools.txt"
        MANWIDTH=80 man --warnings=w -l "$work/tools-root/usr/share/man/man1/$t.1.gz" >"$work/man.txt" 2>"$work/man.err" ||
            { cat "$work/man.err"; echo "FAILED: man -l $t.1.gz"; exit 1; }
        check "man page of $t renders without warnings <$(cat "$work/man.err")>" [ ! -s "$work/man.err" ]
    done
    for t in $programs; do
        # Found beside the library of the unpacked root through the run path.
        "$work/tools-root/usr/bin/$t" --help >"$work/help.txt" 2>&1 || { cat "$work/help.txt"; echo "FAILED: $t --help from the package"; exit 1; }
        check "$t --help from the package" grep -q "$t" "$work/help.txt"
        # Every library its program loads comes from a package it depends on.
        for soname in $(readelf -d "$work/tools-root/usr/bin/$t" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            case $soname in libSorvekFramework.so.*) continue ;; esac
            # The file the loader takes (the machine's own architecture), and its package;
            # awk reads to the end, or ldconfig could die of SIGPIPE under pipefail.
            path=$(ldconfig -p | awk -v s="$soname" '!found && $1 == s && /x86-64/ { print $NF; found = 1 }')
            check "the loader finds $soname" [ -n "$path" ]
            pkg=$(dpkg -S "*/$(basename "$(dirname "$path")")/$soname" 2>/dev/null | head -1 | cut -d: -f1 || true)
            check "package of $soname found" [ -n "$pkg" ]
            check "$t loads $soname: sorvek-tools depends on $pkg <$depends>" \
                grep -q "\(^\|, \)$pkg\( (\|,\|$\)" <<<"$depends"
        done
    done
fi
echo "package test passed"
