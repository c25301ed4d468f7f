# shellcheck shell=bash disable=SC2034
# The library's sources that clang-format checks (sourced by scripts/lint and
# scripts/test, not run).
#
#   sorvek_library_sources <root>   prints the library's C and C++ sources, one a line,
#                                   relative to <root>
#
# SORVEK_FORMAT_PENDING names the few files not yet in the repository's format: the fast
# check of scripts/test leaves them out, `scripts/lint` reports them. Format one with
# `clang-format -i FILE` and take it off the list.
SORVEK_FORMAT_PENDING=()

sorvek_library_sources() {
    (cd "$1" && find inc Libs Framework -type f \( -name '*.h' -o -name '*.hh' -o -name '*.cc' \) | LC_ALL=C sort)
}
