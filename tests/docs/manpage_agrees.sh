#!/bin/sh
# Checks that the manual page and the operator's reference agree: the same
# options (those of the daemon's usage text), environment variables and exit
# statuses; every file of the page's FILES in the reference, and every path
# of a dorvane file in the reference somewhere in the page.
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
sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\[&%]//g' \
    -e 's/\\fI\([^\\]*\)\\f[RP]/<\1>/g' -e 's/\\f[BIRP]//g' "$page" >"$work/page"

# The reference without its code blocks, and the same joined into one line
# so that a phrase broken over two lines still matches.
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

# The option labels (-p, --port) that start a word of the input, sorted.
option_labels() {
  grep -o -E '(^|[ ,`])--?[A-Za-z]+' | tr -d ' ,`' | sort -u
}

fail() {
  echo "$*" >&2
  failed=1
}

# missing_from <what> <list> <other list> <list's name> <other's name>:
# fails for every line of one sorted list that the other lacks.
missing_from() {
  comm -23 "$2" "$3" >"$work/missing"
  while read -r item; do fail "$1 '$item' is in $4 but not in $5"; done <"$work/missing"
}

same_set() {
  missing_from "$1" "$2" "$3" "$4" "$5"
  missing_from "$1" "$3" "$2" "$5" "$4"
}

# not_mentioned <what> <list> <text> <list's name> <text's name>: fails for
# every line of the list that the text does not contain.
not_mentioned() {
  while read -r item; do
    grep -q -F -- "$item" "$3" || fail "$1 '$item' is in $4 but not in $5"
  done <"$2"
}

# Options: the usage text decides. The reference names each in backquotes
# (`-p`, `--port=52000`, `-i <file>`), and its settings tables no other.
"$daemon" --help >"$work/usage" || true
grep -E '^-' "$work/usage" | option_labels >"$work/usage_options"
[ -s "$work/usage_options" ] || fail "no option found in the usage text of $daemon"
page_tags OPTIONS | option_labels >"$work/page_options"
grep -o -E '`--?[A-Za-z]+[` =<]' "$work/prose" | option_labels >"$work/reference_options"
reference_section Settings | grep -E '^\|' | grep -o -E '`-[^`]*`' | option_labels \
  >"$work/table_options"
same_set option "$work/usage_options" "$work/page_options" "the usage text" "the manual page"
missing_from option "$work/usage_options" "$work/reference_options" "the usage text" "the reference"
missing_from option "$work/table_options" "$work/usage_options" "the reference's settings" \
  "the usage text"

# Environment variables: those the reference calls one, and the first
# column of its tables headed "Variable". A tag of the page may name several.
page_tags ENVIRONMENT | tr -s ', ' '\n\n' | sort -u >"$work/page_environment"
{
  grep -o -E 'environment variables? `[A-Za-z_][A-Za-z0-9_]*`' "$work/prose_line" |
    sed -e 's/.*`\(.*\)`/\1/'
  awk -F'|' '/^\| *Variable *\|/ { table = 1; next }
    !/^\|/ { table = 0 }
    table && $2 ~ /`/ { gsub(/[ `]/, "", $2); print $2 }' "$work/prose"
} | sort -u >"$work/reference_environment"
same_set "environment variable" "$work/page_environment" "$work/reference_environment" \
  "the manual page" "the reference"

# Exit statuses: the numbers of the first column of the reference's table.
page_tags "EXIT STATUS" | sort -u >"$work/page_statuses"
reference_section "Exit statuses" |
  awk -F'|' '$2 ~ /^ *[0-9]+ *$/ { gsub(/ /, "", $2); print $2 }' | sort -u \
  >"$work/reference_statuses"
same_set "exit status" "$work/page_statuses" "$work/reference_statuses" \
  "the manual page" "the reference"

# Files: the page's FILES anywhere in the reference, code blocks included;
# every path of a dorvane file in the reference's text anywhere in the page.
page_tags FILES | sort -u >"$work/page_files"
[ -s "$work/page_files" ] || fail "the manual page lists no file"
grep -o -E '`/[^` ]*dorvane[^` ]*`' "$work/prose" | tr -d '`' | sort -u >"$work/reference_files"
not_mentioned file "$work/page_files" "$reference" "the manual page" "the reference"
not_mentioned file "$work/reference_files" "$work/page" "the reference" "the manual page"

exit "$failed"
