#!/bin/sh
# Formats the manual page as man-db does for lintian and fails on any warning
# of man or groff.
#   manpage_lint.sh <page>
set -eu
page=$1

if ! command -v man >/dev/null; then
  echo "man is not installed (Debian package man-db); cannot check $page" >&2
  exit 1
fi
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
