#!/usr/bin/env bash
# Sets up, builds and starts the daemon in the foreground with the sample
# settings (packaging/dorvane.ini) and the sample log rules (packaging/ylog.cfg).
# The log goes to the console and to build/<preset>/run/dorvaneserviced.log.
#   scripts/run.sh                 sample settings, port 51000
#   scripts/run.sh -p 52000 -t 4   the given options instead
#   PRESET=release scripts/run.sh  another build
# Stop it with Ctrl-C (or kill <pid>).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh

PRESET=${PRESET:-dev}
BUILD_DIR=build/$PRESET
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j "$(nproc)" --target dorvaneserviced

# The sample rules name the installed log directory; this run logs under build/.
RUN_DIR=$PWD/$BUILD_DIR/run
mkdir -p "$RUN_DIR"
sed "s|/var/log/dorvaneserver/|$RUN_DIR/|g" packaging/ylog.cfg >"$RUN_DIR/ylog.cfg"

if [ $# -eq 0 ]; then
  set -- --ini packaging/dorvane.ini
fi
echo "run: log file $RUN_DIR/dorvaneserviced.log"
YL_LOGCFG=$RUN_DIR/ylog.cfg exec "$BUILD_DIR/bin/dorvaneserviced" "$@"
