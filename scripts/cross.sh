#!/usr/bin/env bash
# Builds the tree for another architecture, runs the whole test suite under
# qemu-user and builds that architecture's Debian package, all in
# build/<arch>/ (configure, build and test preset <arch>).
#   scripts/cross.sh arm64
# Installs what it needs: the cross compilers, qemu-user-static,
# binfmt-support and the development packages of that architecture. Tests
# that start one of the built programs as a child (the daemon, the install
# test's consumer) need the kernel to hand it to qemu: binfmt_misc. Where
# that cannot be registered the script says so and skips just those tests;
# under CI=true it fails instead. JOBS sets the parallel jobs (default: the
# cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

usage="usage: scripts/cross.sh arm64"
arch=${1:?$usage}
case "$arch" in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 elf_machine=AArch64 ;;
  *)
    echo "cross.sh: unknown architecture '$arch'; $usage" >&2
    exit 2
    ;;
esac
build=build/$arch
jobs=${JOBS:-$(nproc)}

# Test programs and script tests that exec a built program (a new one that
# does belongs here).
NEEDS_BINFMT_PROGRAMS=(daemon_test pool_test probe_test)
NEEDS_BINFMT_TESTS=(InstalledLibrariesBuildAConsumer ManualPageAgreesWithOperatorReference)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

install_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "cross.sh: adding the dpkg architecture $arch"
    $SUDO dpkg --add-architecture "$arch"
    apt_get -qq update
  fi
  scripts/bootstrap.sh "crossbuild-essential-$arch" qemu-user-static binfmt-support jq \
    "libinih-dev:$arch" "libgtest-dev:$arch" "libgmock-dev:$arch" \
    "libbenchmark-dev:$arch" "libspdlog-dev:$arch"
}

# Succeeds when the kernel runs $arch programs through qemu, after mounting
# binfmt_misc and enabling qemu's entry where this process may.
register_binfmt() {
  local misc=/proc/sys/fs/binfmt_misc
  if [ ! -e "$misc/status" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || return 1
  fi
  $SUDO update-binfmts --enable "$qemu" >/dev/null 2>&1 || true
  [ -r "$misc/$qemu" ] && head -n1 "$misc/$qemu" | grep -qx enabled
}

# A ctest -E pattern matching every test that needs binfmt_misc.
binfmt_tests_pattern() {
  ctest --preset "$arch" --show-only=json-v1 |
    jq -r --arg programs "${NEEDS_BINFMT_PROGRAMS[*]}" --arg tests "${NEEDS_BINFMT_TESTS[*]}" '
      ($programs | split(" ")) as $p | ($tests | split(" ")) as $t
      | [.tests[] | .name as $n | ((.command[1] // "") | split("/") | last) as $b
         | select(($p | index([$b])) or ($t | index([$n])))
         | $n | gsub("(?<c>[][.*+?^$(){}|\\\\])"; "\\\(.c)")]
      | "^(" + join("|") + ")$"'
}

run_tests() {
  local skip=()
  if ! register_binfmt; then
    if [ "${CI:-}" = true ]; then
      echo "cross.sh: binfmt_misc cannot run $arch programs here, and CI needs the whole suite" >&2
      exit 1
    fi
    echo "cross.sh: binfmt_misc cannot run $arch programs here: skipping the tests that start a built program"
    skip=(-E "$(binfmt_tests_pattern)")
  fi
  local status=0
  ctest --preset "$arch" -j "$jobs" "${skip[@]}" || status=$?
  ctest_skip_reasons "$build"
  return "$status"
}

fail() {
  echo "cross.sh: $*" >&2
  exit 1
}

# The package: for $arch (the toolchain file names it), with the libraries
# it needs worked out by dpkg-shlibdeps, every program and library in it
# built for that machine, and through the same lintian gate as the amd64
# one.
build_package() {
  rm -f "$build"/dorvaneserviced_*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$build"/dorvaneserviced_*_"$arch".deb) || fail "cpack made no $arch package"
  dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "$deb is not for $arch"
  dpkg-deb --field "$deb" Depends | grep -q 'libc6 (>=' || fail "$deb depends on no C library"
  local unpacked=$build/deb-contents elf
  rm -rf "$unpacked"
  dpkg-deb --extract "$deb" "$unpacked"
  while IFS= read -r elf; do
    LC_ALL=C "$triplet-readelf" --file-header "$elf" | grep -q "Machine: *$elf_machine" ||
      fail "${elf#"$unpacked"/} in $deb is not built for $arch"
  done < <(find "$unpacked" -type f -exec sh -c 'head -c4 "$1" | grep -q ELF' sh {} \; -print)
  scripts/lint.sh package "$deb"
  echo "$deb"
}

# Runs one stage and says how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $arch: $name"
  "$@"
  echo "=== $arch: $name took $((SECONDS - start)) s"
}

configure_and_build() {
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch" -j "$jobs"
}

install_packages
stage build configure_and_build
stage "tests under qemu-user" run_tests
stage "Debian package" build_package
