# shellcheck shell=bash disable=SC2034
# Debian package handling shared by scripts/test and scripts/demo (sourced, not run).
#
#   sorvek_require_packages <caller> <package...>
#
# Installs the packages that are missing when run as root; otherwise names them, says
# how to install them, and returns 1. <caller> prefixes the messages.

# What scripts/demo needs: a release build of the library, the examples and the tools.
SORVEK_BUILD_PACKAGES=(g++ cmake make pkg-config libtinyxml2-dev libpng-dev libsqlite3-dev
                       iproute2 util-linux)
# scripts/test needs these as well: the test and benchmark libraries and what the tests
# run (image tools, the dissector's tshark, sqlite3, locales, pgrep, nftables for the
# link cuts between simulated hosts).
SORVEK_TEST_PACKAGES=("${SORVEK_BUILD_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev
                      libglu1-mesa-dev python3 python3-pil imagemagick file binutils locales sqlite3 tshark
                      procps nftables)
SORVEK_TEST_PACKAGES+=(pybind11-dev python3-dev python3-numpy python3-pytest python3-pandas)  # Python bindings

sorvek_require_packages() {
    local caller=$1
    shift
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "$caller: installing ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        # tshark's capture helper stays without setuid (the suite captures as root inside
        # its own namespace).
        echo 'wireshark-common wireshark-common/install-setuid boolean false' | debconf-set-selections
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "$caller: missing Debian packages: ${missing[*]}" >&2
        echo "$caller: install them (sudo apt-get install ${missing[*]}) and run again" >&2
        return 1
    fi
}
SORVEK_TEST_PACKAGES+=(clang-format)  # the format check of scripts/test
SORVEK_LINT_PACKAGES=(clang-format clang-tidy)  # scripts/lint
SORVEK_TEST_PACKAGES+=(man-db groff-base dpkg-dev)  # the tools' man pages; dpkg-shlibdeps for their package
SORVEK_TEST_PACKAGES+=(cyclonedds-dev cyclonedds-tools)  # DDS bridge
SORVEK_TEST_PACKAGES+=(libzmq3-dev)  # ZeroMQ baseline of bench/coalesce_bench
SORVEK_TEST_PACKAGES+=(libiceoryx-posh-dev iceoryx)  # iceoryx baseline of bench/iceoryx_bench
# sorvek-monitor: HTTP, WebSocket and JSON headers to build it (scripts/demo --monitor
# asks for these); its tests drive Debian's chromium with node packages from npm.
SORVEK_MONITOR_PACKAGES=(libboost1.74-dev nlohmann-json3-dev)
SORVEK_TEST_PACKAGES+=("${SORVEK_MONITOR_PACKAGES[@]}" chromium nodejs)  # monitor
# Debian's nodejs comes without npm; a Node.js that brings its own npm needs no other.
command -v npm >/dev/null 2>&1 || SORVEK_TEST_PACKAGES+=(npm)  # monitor
