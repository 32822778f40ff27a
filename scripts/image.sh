#!/usr/bin/env bash
# Builds the daemon's OCI image from this tree, with no registry: the Debian
# package of the tree (built here, or the one named), unpacked, and only the
# daemon, its private library, the probe and the shared libraries they load,
# put in an image made from nothing with buildah, with dash as its one
# shell. It runs as a non-root user,
# logs to the console, checks its health with the probe and carries its
# version and source revision as labels. Prints the image reference last.
#   scripts/image.sh [amd64|arm64]        (default amd64)
# DORVANE_IMAGE_DEB=<file.deb> takes that package instead of building one;
# for arm64 the cross build's package in build/arm64 is taken when present
# (scripts/cross.sh arm64 makes it). DORVANE_IMAGE_NAME names the image
# (default localhost/dorvaneserviced); its tag is <version>-<architecture>.
set -euo pipefail
# Paths given in the environment are the caller's, relative to where it runs.
[ -z "${CONTAINERS_CONF:-}" ] || CONTAINERS_CONF=$(realpath "$CONTAINERS_CONF")
[ -z "${DORVANE_IMAGE_DEB:-}" ] || DORVANE_IMAGE_DEB=$(realpath "$DORVANE_IMAGE_DEB")
cd "$(dirname "$0")/.."

ARCH=${1:-amd64}
case $ARCH in
  amd64) TRIPLET=x86_64-linux-gnu PRESET=release ;;
  arm64) TRIPLET=aarch64-linux-gnu PRESET=arm64 ;;
  *)
    echo "usage: scripts/image.sh [amd64|arm64]" >&2
    exit 64
    ;;
esac
NAME=${DORVANE_IMAGE_NAME:-localhost/dorvaneserviced}
# The image's user and group: a fixed number, so that runAsNonRoot can see
# that it is not root.
RUN_AS=65532
export BUILDAH_FORMAT=docker
export CONTAINERS_CONF=${CONTAINERS_CONF:-$PWD/tests/container/containers.conf}

say() { printf '%s\n' "image: $*" >&2; }
fail() {
  say "FAIL: $*"
  exit 1
}

scripts/bootstrap.sh buildah binutils >&2

WORK=$(mktemp -d /tmp/dorvane-image-XXXXXX)
CONTAINER=""
cleanup() {
  [ -z "$CONTAINER" ] || buildah rm "$CONTAINER" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# The package to put in the image: named, the cross build's, or built here.
package() {
  if [ -n "${DORVANE_IMAGE_DEB:-}" ]; then
    echo "$DORVANE_IMAGE_DEB"
    return
  fi
  local found
  found=$(ls build/arm64/dorvaneserviced_*_"$ARCH".deb 2>/dev/null | tail -n 1 || true)
  if [ "$ARCH" = arm64 ] && [ -n "$found" ]; then
    echo "$found"
    return
  fi
  local dir=build/image-$ARCH
  say "building the $ARCH package in $dir (log: $dir.log)"
  mkdir -p build
  {
    cmake --preset "$PRESET" -B "$dir" -DDORVANE_BUILD_TESTS=OFF -DDORVANE_BUILD_BENCH=OFF &&
      cmake --build "$dir" -j "$(nproc)" &&
      rm -f "$dir"/*.deb && (cd "$dir" && cpack -G DEB -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE="$ARCH")
  } >"$dir.log" 2>&1 || fail "the package build failed, see $dir.log"
  ls "$dir"/dorvaneserviced_*_"$ARCH".deb
}

# Where the loader finds a library named $1: the daemon's private folder,
# then the architecture's system folders.
find_library() {
  local dir
  for dir in "$ROOT/usr/lib/dorvaneserviced" "/lib/$TRIPLET" "/usr/lib/$TRIPLET"; do
    if [ -e "$dir/$1" ]; then
      echo "$dir/$1"
      return
    fi
  done
  return 1
}

# Copies into the image root every shared library the ELF files "$@" need,
# and what those need in turn, into /usr/lib/<triplet>.
copy_needed_libraries() {
  local pending=("$@") file name path
  while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    for name in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ ! -e "$ROOT/usr/lib/$TRIPLET/$name" ] && [ ! -e "$ROOT/usr/lib/dorvaneserviced/$name" ] ||
        continue
      path=$(find_library "$name") || fail "no $name for $ARCH (needed by $file)"
      cp -L "$path" "$ROOT/usr/lib/$TRIPLET/$name"
      pending+=("$ROOT/usr/lib/$TRIPLET/$name")
    done
  done
}

# /bin/sh, Debian's dash for the architecture: podman kube play runs a
# pod's liveness probe through "/bin/sh -c". It is the image's only shell.
copy_shell() {
  (cd "$WORK" && apt-get download -q "dash:$ARCH" </dev/null >/dev/null 2>&1) ||
    fail "cannot download dash:$ARCH (for arm64: dpkg --add-architecture arm64 && apt-get update)"
  dpkg-deb -x "$WORK"/dash_*.deb "$WORK/dash"
  mkdir -p "$ROOT/usr/bin"
  cp "$WORK/dash/bin/dash" "$ROOT/usr/bin/dash"
  ln -s dash "$ROOT/usr/bin/sh"
  ln -s ../usr/bin "$ROOT/bin"
  copy_needed_libraries "$ROOT/usr/bin/dash"
}

# The image's root: the programs and their libraries, the loader, the
# settings and log rules, a user and the log folder, owned by that user.
make_root() {
  local deb=$1
  dpkg-deb -x "$deb" "$WORK/package"
  mkdir -p "$ROOT/usr/bin" "$ROOT/usr/lib/dorvaneserviced" "$ROOT/usr/lib/$TRIPLET" \
    "$ROOT/etc/dorvaneserver" "$ROOT/var/log/dorvaneserver" "$ROOT/tmp"
  ln -s usr/lib "$ROOT/lib"
  cp "$WORK/package/usr/bin/dorvaneserviced" "$WORK/package/usr/bin/dorvaneprobe" "$ROOT/usr/bin/"
  cp "$WORK/package/usr/lib/dorvaneserviced/libdorvaneLight.so" "$ROOT/usr/lib/dorvaneserviced/"
  copy_needed_libraries "$ROOT/usr/bin/dorvaneserviced" "$ROOT/usr/bin/dorvaneprobe" \
    "$ROOT/usr/lib/dorvaneserviced/libdorvaneLight.so"

  local loader
  loader=$(readelf -l "$ROOT/usr/bin/dorvaneserviced" |
    sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
  [ -n "$loader" ] || fail "the daemon names no loader"
  case $loader in
    /lib64/*) mkdir -p "$ROOT/usr/lib64" && ln -s usr/lib64 "$ROOT/lib64" ;;
    /lib/*) ;;
    *) fail "unexpected loader $loader" ;;
  esac
  local found
  found=$(find_library "$(basename "$loader")") || fail "no loader $loader for $ARCH"
  cp -L "$found" "$ROOT/usr$loader"

  copy_shell
  cp deploy/kubernetes/base/dorvane.ini deploy/kubernetes/base/ylog.cfg "$ROOT/etc/dorvaneserver/"
  printf 'root:x:0:0::/:/nonexistent\ndorvaneserver:x:%s:%s::/nonexistent:/nonexistent\n' \
    "$RUN_AS" "$RUN_AS" >"$ROOT/etc/passwd"
  printf 'root:x:0:\ndorvaneserver:x:%s:\n' "$RUN_AS" >"$ROOT/etc/group"
  chown "$RUN_AS:$RUN_AS" "$ROOT/var/log/dorvaneserver"
  chmod 0750 "$ROOT/var/log/dorvaneserver"
  chmod 1777 "$ROOT/tmp"
}

START=$SECONDS
DEB=$(package)
[ -f "$DEB" ] || fail "no package $DEB"
[ "$(dpkg-deb -f "$DEB" Architecture)" = "$ARCH" ] || fail "$DEB is not a package for $ARCH"
say "packing $DEB"
ROOT=$WORK/root
make_root "$DEB"

VERSION=$(dpkg-deb -f "$DEB" Version)
REVISION=$(git rev-parse HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || REVISION="$REVISION-modified"
REFERENCE=$NAME:$VERSION-$ARCH

tar -C "$ROOT" --numeric-owner -cf "$WORK/root.tar" .
CONTAINER=$(buildah from --arch "$ARCH" --os linux scratch)
buildah add "$CONTAINER" "$WORK/root.tar" / >/dev/null
buildah config --arch "$ARCH" --os linux \
  --user "$RUN_AS:$RUN_AS" --workingdir / \
  --env YL_LOGCFG=/etc/dorvaneserver/ylog.cfg \
  --entrypoint '["/usr/bin/dorvaneserviced"]' \
  --cmd '["--ini", "/etc/dorvaneserver/dorvane.ini"]' \
  --port 51000/tcp --stop-signal SIGTERM \
  --healthcheck 'CMD /usr/bin/dorvaneprobe' \
  --healthcheck-interval 10s --healthcheck-timeout 3s --healthcheck-retries 3 \
  --healthcheck-start-period 5s \
  --label org.opencontainers.image.title=dorvaneserviced \
  --label "org.opencontainers.image.description=The Dorvane recognition server daemon" \
  --label "org.opencontainers.image.version=$VERSION" \
  --label "org.opencontainers.image.revision=$REVISION" \
  "$CONTAINER"
OLD_ID=$(buildah images --noheading --format '{{.ID}}' "$REFERENCE" 2>/dev/null || true)
buildah commit --quiet --format docker --rm "$CONTAINER" "$REFERENCE" >/dev/null
CONTAINER=""
NEW_ID=$(buildah images --noheading --format '{{.ID}}' "$REFERENCE")
if [ -n "$OLD_ID" ] && [ "$OLD_ID" != "$NEW_ID" ]; then
  buildah rmi "$OLD_ID" >/dev/null 2>&1 || true
fi
SIZE=$(podman image inspect --format '{{.Size}}' "$REFERENCE")
say "built $REFERENCE ($ARCH, $SIZE bytes, revision $REVISION) in $((SECONDS - START)) s"
echo "$REFERENCE"
