#!/bin/sh
# Checks that the manual page and the operator's reference agree: the same
# options (those of the daemon's usage text), environment variables, exit
# statuses and files (every path of the page's FILES in the reference, every
# path naming a dorvane file in the reference somewhere in the page).
#   manpage_agrees.sh <daemon> <page> <reference>
set -eu
daemon=$1
page=$2
reference=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# The page with its escapes resolved; an italic word is written <word>, as
# the reference writes a placeholder.
sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\&//g' \
    -e 's/\\fI\([^\\]*\)\\f[RP]/<\1>/g' -e 's/\\f[BIRP]//g' "$page" >"$work/page"

# The reference without its code blocks, joined into one line so that a
# phrase broken over two lines still matches.
awk '/^```/ { fenced = !fenced; next } !fenced' "$reference" >"$work/prose"
tr -s '\n ' '  ' <"$work/prose" >"$work/prose_line"

# The tags (the line after .TP) of one section of the page, without the font
# macro and the quotes.
page_tags() {
  awk -v want="$1" '
    /^\.SH/ { sub(/^\.SH +/, ""); gsub(/"/, ""); section = $0; next }
    section != want { next }
    tag { sub(/^\.[A-Z]+ +/, ""); gsub(/"/, ""); print; tag = 0; next }
    /^\.TP/ { tag = 1 }' "$work/page"
}

# The lines of one "## " section of the reference.
reference_section() {
  awk -v want="## $1" '/^## / { inside = ($0 == want); next } inside' "$work/prose"
}

# Option labels (-p, --port) at the start of each word of the input.
option_labels() {
  grep -o -E '(^|[ ,`])--?[A-Za-z]+' | tr -d ' ,`' | sort -u
}

fail() {
  echo "$*" >&2
  failed=1
}

# Fails unless the sorted lists in files $2 and $3 (named $4 and $5) hold the
# same $1.
same_set() {
  comm -23 "$2" "$3" | while read -r item; do
    echo "$1 '$item' is in $4 but not in $5" >&2
  done
  comm -13 "$2" "$3" | while read -r item; do
    echo "$1 '$item' is in $5 but not in $4" >&2
  done
  cmp -s "$2" "$3" || failed=1
}

# Options: the usage text decides.
"$daemon" --help >"$work/usage" || true
grep -E '^-' "$work/usage" | option_labels >"$work/usage_labels"
[ -s "$work/usage_labels" ] || fail "no option found in the usage text of $daemon"
page_tags OPTIONS | option_labels >"$work/page_labels"
same_set option "$work/usage_labels" "$work/page_labels" "the usage text" "the manual page"
while read -r label; do
  grep -q -E "\`$label[\` =<]" "$work/prose" ||
    fail "option '$label' is in the usage text but not in the reference"
done <"$work/usage_labels"
reference_section Settings | grep -E '^\|' | grep -o -E '`-[^`]*`' | option_labels \
  >"$work/reference_labels"
comm -13 "$work/usage_labels" "$work/reference_labels" | while read -r label; do
  echo "option '$label' is in the reference's settings but not in the usage text" >&2
done
[ -z "$(comm -13 "$work/usage_labels" "$work/reference_labels")" ] || failed=1

# Environment variables: those the reference calls one.
page_tags ENVIRONMENT | sort -u >"$work/page_env"
grep -o -E 'environment variables? `[A-Za-z_][A-Za-z0-9_]*`' "$work/prose_line" |
  sed -e 's/.*`\(.*\)`/\1/' | sort -u >"$work/reference_env"
same_set "environment variable" "$work/page_env" "$work/reference_env" \
  "the manual page" "the reference"

# Exit statuses: the first column of the reference's table.
page_tags "EXIT STATUS" | sort -u >"$work/page_status"
reference_section "Exit statuses" | awk -F'|' '$2 ~ /^ *[0-9]+ *$/ { gsub(/ /, "", $2); print $2 }' |
  sort -u >"$work/reference_status"
same_set "exit status" "$work/page_status" "$work/reference_status" \
  "the manual page" "the reference"

# Files.
page_tags FILES | sort -u >"$work/page_files"
[ -s "$work/page_files" ] || fail "the manual page lists no file"
while read -r path; do
  grep -q -F "$path" "$reference" || fail "file '$path' is in the manual page but not in the reference"
done <"$work/page_files"
grep -o -E '`/[^` ]*dorvane[^` ]*`' "$work/prose" | tr -d '`' | sort -u >"$work/reference_files"
while read -r path; do
  grep -q -F "$path" "$work/page" || fail "file '$path' is in the reference but not in the manual page"
done <"$work/reference_files"

exit "$failed"
