#!/usr/bin/env bash
# The lint gates; any finding fails.
#   scripts/lint.sh                  all three gates
#   scripts/lint.sh format           clang-format (.clang-format) over every
#                                    C++ header and source git tracks: fails
#                                    on any line it would change
#   scripts/lint.sh tidy             clang-tidy (.clang-tidy) over the product
#                                    sources, on the compile commands of the
#                                    preset "lint" (clang) in build/lint
#   scripts/lint.sh package [DEB]    lintian -I on DEB, or on the package of
#                                    the release build in build/systest (the
#                                    build the system test makes, reused):
#                                    fails on any error, warning or
#                                    hardening tag
# LINT_BUILD_PREFIX puts both builds elsewhere (e.g. build/me- for
# build/me-lint and build/me-systest).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

JOBS=$(nproc)
PREFIX=${LINT_BUILD_PREFIX:-build/}

# The product: the libraries, the stand-in and the programs, not the tests,
# benchmarks or fuzz targets, nor generated sources.
PRODUCT_SOURCES="^$PWD/(service|parseargs|platform|app)/"

format_gate() {
  echo "=== lint: clang-format over the tracked C++ files"
  if ! git ls-files -z '*.h' '*.cpp' | xargs -0 clang-format --dry-run -Werror; then
    echo "=== lint: clang-format FAILED (clang-format -i on the files named above)"
    return 1
  fi
  echo "=== lint: clang-format clean"
}

tidy_gate() {
  local dir=${PREFIX}lint
  echo "=== lint: clang-tidy over the product sources"
  cmake --preset lint -B "$dir" >/dev/null
  # The controller's source includes the generated build revision header.
  cmake --build "$dir" --target dorvane_build_revision >/dev/null
  # run-clang-tidy colours its output: the log keeps plain text.
  if ! run-clang-tidy -p "$dir" -j "$JOBS" -quiet "$PRODUCT_SOURCES" 2>&1 |
    sed 's/\x1b\[[0-9;]*m//g' >"$dir/tidy.log"; then
    grep -E -A3 '(warning|error): ' "$dir/tidy.log" || cat "$dir/tidy.log"
    echo "=== lint: clang-tidy FAILED (mend the finding, or NOLINT(<check>) with the reason)"
    return 1
  fi
  echo "=== lint: clang-tidy clean"
}

package_gate() {
  local deb=${1:-}
  echo "=== lint: lintian on the package"
  if [ -z "$deb" ]; then
    deb=$(release_package "${PREFIX}systest") || return 1
  fi
  local report status=0
  report=$(lintian -I --fail-on error,warning --tag-display-limit 0 "$deb" 2>/dev/null) || status=$?
  echo "$report"
  if [ "$status" -ne 0 ] || grep -q -E '^[EW]: |: hardening-' <<<"$report"; then
    echo "=== lint: lintian FAILED on $deb (status $status)"
    return 1
  fi
  echo "=== lint: lintian clean (no error, warning or hardening tag) on $deb"
}

case "${1:-all}" in
  format) format_gate ;;
  tidy) tidy_gate ;;
  package) package_gate "${2:-}" ;;
  all)
    status=0
    format_gate || status=1
    tidy_gate || status=1
    package_gate || status=1
    exit $status
    ;;
  *)
    echo "usage: scripts/lint.sh [format | tidy | package [DEB]]" >&2
    exit 2
    ;;
esac
