#!/usr/bin/env bash
# The image and the Kubernetes manifests under a real podman, with no
# registry and no cluster: builds the image from this tree's package (the
# one the system test has just made, see amd64_package), runs it hardened
# (answers PING, healthy, a file log on a volume, stops within 2 s with exit
# 0 and every line written); renders the manifests with kubectl kustomize and
# checks every document offline against the Kubernetes models and the
# settings that must agree; plays them with podman kube play (an overlay for
# the local image and a host port on 127.0.0.1) and ends the pod with podman
# kube down. With the arm64 package in build/arm64 and qemu registered with
# binfmt_misc, the arm64 image runs under emulation as well (PING, health
# check, stop); a run that requires the system tests (CI=true) fails
# without them. Where podman cannot run a throw-away container (read-only
# cgroups, say) the test is skipped with one line saying why (status 77),
# and fails where the run requires it. Root only; never reads the terminal;
# removes every container, pod, volume and image it made, however it ends.
#   tests/container/container_test.sh
# DORVANE_IMAGE_DEB and DORVANE_ARM64_DEB name the amd64 and arm64 packages
# to put in the images instead of taking build/systest's and build/arm64's.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh

export CONTAINERS_CONF=$PWD/tests/container/containers.conf
PYTHON=/usr/bin/python3 # Debian's, with python3-kubernetes
RUN_ID=dorvane-ctest-$$
IMAGE_NAME=localhost/$RUN_ID
STOP_LIMIT_S=2
WORK=""
CONTAINERS=()
VOLUMES=()
IMAGES=()
BUILT=""
PLAYED=""
PAUSE_IMAGE_BEFORE=""

say() { printf '%s\n' "container test: $*"; }
fail() {
  printf '%s\n' "container test: FAIL: $*" >&2
  exit 1
}

# podman's own messages go to a log, shown when the test fails: without
# systemd it reports on every run that it cannot set up health check timers,
# which the test does not use (it runs the checks itself).
podman() {
  if [ -n "$WORK" ]; then
    command podman "$@" 2>>"$WORK/podman.log"
  else
    command podman "$@"
  fi
}

cleanup() {
  local status=$? name messages
  [ -z "$PLAYED" ] || podman kube down "$PLAYED" >/dev/null 2>&1 || true
  for name in "${CONTAINERS[@]}"; do podman rm -f -t 0 "$name" >/dev/null 2>&1 || true; done
  for name in "${VOLUMES[@]}"; do podman volume rm -f "$name" >/dev/null 2>&1 || true; done
  for name in "${IMAGES[@]}"; do podman rmi -f "$name" >/dev/null 2>&1 || true; done
  # The pause image that podman makes for the first pod, when this test made
  # it; not forced, so that a pod of someone else's keeps it.
  if [ -z "$PAUSE_IMAGE_BEFORE" ]; then
    podman images --noheading --format '{{.Repository}}:{{.Tag}}' | grep '^localhost/podman-pause:' |
      xargs -r podman rmi >/dev/null 2>&1 || true
  fi
  if [ "$status" -ne 0 ] && [ -n "$WORK" ] && [ -f "$WORK/podman.log" ]; then
    messages=$(grep -v 'unable to get systemd connection' "$WORK/podman.log" | tail -n 40 || true)
    [ -z "$messages" ] || printf '%s\n' "container test: podman's messages:" "$messages" >&2
  fi
  [ -z "$WORK" ] || rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# A TCP port on 127.0.0.1 that nothing listens on at the moment.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return
    }
  done
}

# The reply line to one request line on 127.0.0.1:$1, or nothing.
ask() {
  local reply=""
  {
    exec 3<>"/dev/tcp/127.0.0.1/$1" && printf '%s\n' "$2" >&3 && IFS= read -r -t 5 reply <&3
    exec 3<&-
  } 2>/dev/null || true
  printf '%s' "${reply%$'\r'}"
}

# Asks until the reply to $2 on port $1 matches the pattern $3, for at most
# $4 seconds.
wait_for_reply() {
  local deadline=$((SECONDS + $4))
  until [[ "$(ask "$1" "$2")" =~ $3 ]]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no reply to $2 on port $1 matching '$3' within $4 s"
    sleep 0.2
  done
}

# Runs the container's health check until it passes, for at most $2 seconds.
wait_until_healthy() {
  local deadline=$((SECONDS + $2))
  until podman healthcheck run "$1" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the health check of $1 does not pass within $2 s"
    sleep 0.5
  done
}

# The container's main process runs as a user other than root, holds no
# capability and cannot gain privileges.
expect_unprivileged() {
  local pid status cap
  pid=$(podman inspect --format '{{.State.Pid}}' "$1")
  status=$(cat "/proc/$pid/status")
  echo "$status" | awk '/^Uid:/ { exit !($2 != 0 && $3 != 0) }' || fail "$1 runs as root"
  for cap in CapInh CapPrm CapEff CapBnd CapAmb; do
    echo "$status" | grep -qx "$cap:[[:space:]]*0000000000000000" || fail "$1 holds capabilities ($cap)"
  done
  echo "$status" | grep -qx 'NoNewPrivs:[[:space:]]*1' || fail "$1 may gain privileges"
}

# The amd64 package: DORVANE_IMAGE_DEB, or the package of the system test's
# release build in build/systest, brought up to date with the tree first
# (right after the system test nothing is rebuilt, only packed again; a
# test run alone builds it there).
amd64_package() {
  if [ -n "${DORVANE_IMAGE_DEB:-}" ]; then
    echo "$DORVANE_IMAGE_DEB"
  else
    release_package build/systest
  fi
}

# The arm64 package: DORVANE_ARM64_DEB, or the cross build's newest.
arm64_package() {
  if [ -n "${DORVANE_ARM64_DEB:-}" ]; then
    echo "$DORVANE_ARM64_DEB"
  else
    ls -t build/arm64/dorvaneserviced_*_arm64.deb 2>/dev/null | head -n 1
  fi
}

# Builds the image for architecture $1 into BUILT (its reference); the image
# goes with the test. The amd64 image holds amd64_package, the arm64 image
# arm64_package.
build_image() {
  local start=$SECONDS package
  if [ "$1" = amd64 ]; then
    package=$(amd64_package) || fail "no amd64 package for the image"
  else
    package=$(arm64_package)
  fi
  BUILT=$(DORVANE_IMAGE_DEB=$package DORVANE_IMAGE_NAME=$IMAGE_NAME scripts/image.sh "$1" \
    2>"$WORK/image-$1.log" | tail -n 1) || {
    cat "$WORK/image-$1.log" >&2
    fail "scripts/image.sh $1 failed"
  }
  IMAGES+=("$BUILT")
  say "$1 image built in $((SECONDS - start)) s: $BUILT"
}

# The image's size, user and labels.
check_image() {
  local reference=$1 size user version revision
  size=$(podman image inspect --format '{{.Size}}' "$reference")
  say "$reference: $size bytes"
  [ "$size" -le 16000000 ] || fail "$reference is $size bytes, more than 16 MB"
  user=$(podman image inspect --format '{{.Config.User}}' "$reference")
  case ${user%%:*} in "" | 0 | root) fail "$reference runs as root (USER '$user')" ;; esac
  version=$(podman image inspect --format '{{index .Labels "org.opencontainers.image.version"}}' "$reference")
  revision=$(podman image inspect --format '{{index .Labels "org.opencontainers.image.revision"}}' "$reference")
  [ "$version" = "$(sed -n 's/^project(dorvaneserviced VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
    fail "version label '$version' is not the project's version"
  [[ "$revision" == "$(git rev-parse HEAD)"* ]] || fail "revision label '$revision' is not HEAD"
}

# Runs the image hardened, with a volume for the log file; it answers PING,
# passes its health check and stops within the limit with exit status 0,
# its console and its log file holding the same lines. $1 reference, $2
# label, $3 seconds to wait for the first reply (more under emulation).
run_hardened() {
  local reference=$1 name=$RUN_ID-$2 volume=$RUN_ID-$2-log port start stopped_ms status finished ended_ms
  port=$(free_port)
  CONTAINERS+=("$name")
  VOLUMES+=("$volume")
  podman volume create "$volume" >/dev/null
  podman run -d --name "$name" --read-only --cap-drop=all --security-opt=no-new-privileges \
    --health-interval=disable -p "127.0.0.1:$port:51000" -v "$volume:/var/log/dorvaneserver" \
    "$reference" >/dev/null
  wait_for_reply "$port" PING '^PONG$' "$3"
  wait_for_reply "$port" INFO '^port=51000 conns=[0-9]+ ' 5
  wait_until_healthy "$name" 10
  expect_unprivileged "$name"
  say "$2: hardened container answers PING and INFO, its health check passes"

  # podman stop sends SIGTERM and, after the limit, SIGKILL (status 137).
  start=$(now_ms)
  podman stop -t "$STOP_LIMIT_S" "$name" >/dev/null
  stopped_ms=$(($(now_ms) - start))
  status=$(podman inspect --format '{{.State.ExitCode}}' "$name")
  [ "$status" = 0 ] || fail "$2: exit status $status after podman stop (137: not stopped in ${STOP_LIMIT_S} s)"
  finished=$(podman inspect --format '{{.State.FinishedAt}}' "$name")
  ended_ms=$(($(date -d "${finished% UTC}" +%s%3N) - start))
  say "$2: ended ${ended_ms} ms after podman stop began (which returned after $stopped_ms ms), exit status 0"

  podman logs "$name" 2>/dev/null | grep -a '^\[2' >"$WORK/console" || true
  grep -q 'queueTimeout    :' "$WORK/console" || fail "$2: the start block is not on the console"
  cat "$(podman volume inspect --format '{{.Mountpoint}}' "$volume")/dorvaneserviced.log" \
    >"$WORK/file" 2>/dev/null || true
  tr -d '\r' <"$WORK/file" | diff -q - <(tr -d '\r' <"$WORK/console") >/dev/null ||
    fail "$2: the log file on the volume does not hold the console's lines"
  say "$2: the log file on the volume holds all $(wc -l <"$WORK/console") console lines"
  podman rm "$name" >/dev/null
}

# Renders the manifests, checks them offline, and the settings that must
# agree with the daemon's own reading of the ConfigMap's INI file.
check_manifests() {
  local reference=$1 rendered=$WORK/rendered.yaml report port connections
  kubectl kustomize deploy/kubernetes/base >"$rendered" || fail "kubectl kustomize failed"
  "$PYTHON" tests/container/check_manifests.py schema "$rendered" || fail "schema check failed"
  # The check is strict: a misspelt field and a number written as text fail.
  sed 's/^\( *\)maxSurge: 1$/\1maxSurge: 1\n\1maxSurprise: 1/' "$rendered" >"$WORK/misspelt.yaml"
  sed 's/^\( *\)replicas: \([0-9]*\)$/\1replicas: "\2"/' "$rendered" >"$WORK/text.yaml"
  for broken in misspelt text; do
    ! cmp -s "$rendered" "$WORK/$broken.yaml" || fail "no $broken field made for the strictness check"
    ! "$PYTHON" tests/container/check_manifests.py schema "$WORK/$broken.yaml" 2>/dev/null ||
      fail "the schema check passes a $broken field"
  done
  "$PYTHON" tests/container/check_manifests.py ini "$rendered" >"$WORK/dorvane.ini"
  report=$(podman run --rm --network none --entrypoint /usr/bin/dorvaneprobe \
    -v "$WORK/dorvane.ini:/tmp/dorvane.ini:ro" "$reference" --check-ini /tmp/dorvane.ini) ||
    fail "the ConfigMap's INI file has findings: $report"
  port=$(echo "$report" | sed -n 's/^port = //p')
  connections=$(echo "$report" | sed -n 's/^connections = //p')
  "$PYTHON" tests/container/check_manifests.py agree "$rendered" "$port" "$connections" ||
    fail "settings that must agree do not"
  say "manifests render, pass the schema check, and agree (port $port, connections $connections)"
}

# Plays the rendered manifests with an overlay for the local image and a
# host port, checks the pod, and ends it.
kube_play() {
  local reference=$1 overlay=$WORK/overlay port start pod container
  start=$(now_ms)
  port=$(free_port)
  mkdir -p "$overlay"
  # bases and patchesStrategicMerge, which every kustomize since 2.0 reads
  # (Debian's kubectl embeds 2.0.3; later ones warn that they are old).
  cat >"$overlay/kustomization.yaml" <<EOF
bases:
  - $(realpath --relative-to="$overlay" deploy/kubernetes/base)
namePrefix: $RUN_ID-
images:
  - name: localhost/dorvaneserviced
    newName: ${reference%:*}
    newTag: ${reference##*:}
patchesStrategicMerge:
  - host-port.yaml
EOF
  # The container port is found by its number and protocol.
  cat >"$overlay/host-port.yaml" <<EOF
apiVersion: apps/v1
kind: Deployment
metadata:
  name: dorvaneserviced
spec:
  replicas: 1
  template:
    spec:
      containers:
        - name: dorvaneserviced
          ports:
            - containerPort: 51000
              protocol: TCP
              hostPort: $port
              hostIP: 127.0.0.1
EOF
  kubectl kustomize "$overlay" >"$WORK/local.yaml" 2>"$WORK/kustomize.log" || {
    cat "$WORK/kustomize.log" >&2
    fail "kubectl kustomize of the overlay failed"
  }
  # The volumes that kube play makes for the ConfigMaps go with the test.
  for volume in $(sed -n 's/^  name: \('"$RUN_ID"'-.*settings.*\)$/\1/p' "$WORK/local.yaml"); do
    VOLUMES+=("$volume")
  done
  PLAYED=$WORK/local.yaml
  podman kube play "$WORK/local.yaml" >/dev/null || fail "podman kube play failed"
  pod=$RUN_ID-dorvaneserviced-pod-0
  container=$pod-dorvaneserviced
  wait_for_reply "$port" PING '^PONG$' 30
  wait_until_healthy "$container" 20
  expect_unprivileged "$container"
  [ "$(podman inspect --format '{{.HostConfig.ReadonlyRootfs}}' "$container")" = true ] ||
    fail "the pod's root file system is writable"
  say "kube play: the pod answers PING on 127.0.0.1:$port and its health check passes"
  podman kube down "$WORK/local.yaml" >/dev/null || fail "podman kube down failed"
  PLAYED=""
  ! podman pod exists "$pod" || fail "podman kube down left the pod $pod"
  say "kube play test: pod up, checked and ended in $(($(now_ms) - start)) ms"
}

# Why the arm64 image is not run here; nothing when it is.
arm64_unavailable_reason() {
  if [ -z "$(arm64_package)" ]; then
    echo "no arm64 package in build/arm64 (scripts/cross.sh arm64 builds it)"
  elif ! grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-aarch64; then
    echo "qemu-aarch64 is not registered with binfmt_misc"
  elif ! grep -qs '^flags:.*F' /proc/sys/fs/binfmt_misc/qemu-aarch64; then
    echo "qemu-aarch64 is registered without the F flag, so containers cannot use it"
  fi
}

# Prints podman's last error when it cannot run a throw-away container here
# (a root of /usr/bin/true and its libraries, no image needed), with the
# cgroups, namespaces and runtime that every container of the test needs;
# prints nothing when it can.
podman_trial_error() {
  local root=$WORK/trial-root file
  for file in /usr/bin/true $(ldd /usr/bin/true | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$file")"
    cp -L "$file" "$root$file"
  done
  if ! timeout 60 podman run --rm --rootfs "$root" /usr/bin/true >/dev/null 2>"$WORK/trial.log"; then
    grep -v 'unable to get systemd connection' "$WORK/trial.log" | tail -n 1 | grep . ||
      echo "podman run did not end within 60 s"
  fi
}

exec </dev/null
[ "$(id -u)" -eq 0 ] || fail "must run as root"
reason=$(podman_unavailable_reason)
[ -z "$reason" ] || skip_here "container test" "$reason"
scripts/bootstrap.sh podman buildah runc catatonit uidmap python3-kubernetes python3-yaml \
  $(command -v kubectl >/dev/null || echo kubernetes-client)
WORK=$(mktemp -d /tmp/dorvane-ctest-XXXXXX)
trial=$(podman_trial_error)
[ -z "$trial" ] || skip_here "container test" "podman cannot run a container here: $trial"
podman images --noheading --format '{{.Repository}}' | grep -q '^localhost/podman-pause$' &&
  PAUSE_IMAGE_BEFORE=yes

build_image amd64
REFERENCE=$BUILT
check_image "$REFERENCE"
run_hardened "$REFERENCE" amd64 30
check_manifests "$REFERENCE"
kube_play "$REFERENCE"

reason=$(arm64_unavailable_reason)
if [ -n "$reason" ] && system_tests_required; then
  fail "arm64 image: required here (CI=true or DORVANE_REQUIRE_SYSTEM_TESTS=1), but $reason"
elif [ -n "$reason" ]; then
  say "arm64 image: skipped: $reason"
else
  build_image arm64
  check_image "$BUILT"
  run_hardened "$BUILT" arm64 90
fi
say "PASS"
