#!/usr/bin/env bash
# Keeps what describes the program in step with it: the options that
# `tonvale --help` lists are those of the manual page and of the bash
# completion, the keys the settings code reads are those the manual page
# describes, and every place that carries the version carries CMake's.
#
#   consistency.sh TONVALE SOURCE_DIR MAN_PAGE METAINFO VERSION RELEASE_DATE
set -uo pipefail

if [[ $# -ne 6 ]]; then
    echo "usage: consistency.sh TONVALE SOURCE_DIR MAN_PAGE METAINFO VERSION RELEASE_DATE" >&2
    exit 2
fi
tonvale=$1
source_dir=$2
man_page=$3
metainfo=$4
version=$5
release_date=$6

# Options and keys that the manual page and the completion describe while the
# program is being taught them. Once --help lists an option (or the settings
# code reads a key) it has to leave this list.
ahead_options=""
ahead_keys=""

failures=0
fail() {
    echo "consistency: $*" >&2
    failures=$((failures + 1))
}

# One word per line, sorted, no repeats.
words() { tr ' ' '\n' | sed '/^$/d' | sort -u; }
in_list() { grep -qxF -- "$1" <<<"$2"; }

# What --help lists: the option part of every line that starts with "  -",
# up to the gap before its description.
help_text=$("$tonvale" --help) || fail "tonvale --help failed"
help_lines=$(grep -E '^  -' <<<"$help_text" | sed -E 's/^  //; s/  .*//')
help_options=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<<"$help_lines" | tr -d ' ,' | sort)
duplicates=$(uniq -d <<<"$help_options")
[[ -z $duplicates ]] || fail "--help lists these more than once: $duplicates"
help_options=$(words <<<"$help_options")

# What the manual page documents: the option of every .TP entry under OPTIONS,
# the key of every .TP entry under SETTINGS.
section_entries() {
    awk -v section="$1" '
        /^\.SH / { in_section = ($2 == section) }
        in_section && previous == ".TP" { print }
        { previous = $0 }' "$man_page"
}
man_options=$(section_entries OPTIONS | sed 's/\\-/-/g; s/^\.[A-Z]* //' |
    grep -oE -- '(^| )--?[a-z][a-z-]*' | words)
man_keys=$(section_entries SETTINGS | sed -nE 's/^\.BI? ([A-Za-z]+)=.*/\1/p' | words)

# What the completion offers after a "-".
completion_options=$(bash -c '
    source "$1" || exit 1
    COMP_WORDS=(tonvale -)
    COMP_CWORD=1
    _tonvale
    printf "%s\n" "${COMPREPLY[@]}"' _ "$source_dir/dist/tonvale.bash" | words)

# The keys the settings code reads.
program_keys=$(grep -ohE 'read(Text|Int|Bool)\("[A-Za-z]+"' "$source_dir"/app/settings.cpp |
    sed -E 's/.*\("//; s/"$//' | words)

ahead_options=$(words <<<"$ahead_options")
ahead_keys=$(words <<<"$ahead_keys")

# Every name of `known` is in each described list, and every described name
# is known or on the list of those described ahead, which the program must
# not have yet.
compare() {
    local what=$1 known=$2 ahead=$3 name
    shift 3
    while [[ $# -gt 0 ]]; do
        local where=$1 described=$2
        shift 2
        for name in $known; do
            in_list "$name" "$described" || fail "$what $name is missing from $where"
        done
        for name in $described; do
            in_list "$name" "$known" || in_list "$name" "$ahead" ||
                fail "$where has $what $name, which the program does not know"
        done
        for name in $ahead; do
            in_list "$name" "$described" || fail "$what $name, described ahead, is missing from $where"
        done
    done
    for name in $ahead; do
        in_list "$name" "$known" &&
            fail "the program knows $what $name now: take it off the list in consistency.sh"
    done
}
[[ -n $help_options ]] || fail "found no options in --help"
compare option "$help_options" "$ahead_options" \
    "the manual page" "$man_options" "the completion" "$completion_options"
[[ -n $program_keys ]] || fail "found no settings keys in app/settings.cpp"
compare "settings key" "$program_keys" "$ahead_keys" "the manual page" "$man_keys"

# --help says where the settings file is.
grep -q 'Tonvale.ini in the current directory' <<<"$help_text" ||
    fail "--help does not say where Tonvale.ini is"

# The version and its date, wherever they appear.
first_line=$("$tonvale" --version | head -n 1)
[[ $first_line == "Tonvale Alpha $version "* ]] || fail "--version says '$first_line', not $version"
grep -qE "^\.TH TONVALE 1 \"$release_date\" \"Tonvale $version\"" "$man_page" ||
    fail "the manual page's .TH line is not of $version, $release_date: $(grep '^\.TH' "$man_page")"
grep -q "<release version=\"$version\" date=\"$release_date\"" "$metainfo" ||
    fail "the metainfo has no release $version of $release_date"
changelog="$source_dir/debian/changelog"
changelog_version=$(sed -nE '1s/^tonvale \(([^)]*)\).*/\1/p' "$changelog")
[[ $changelog_version == "$version" ]] ||
    fail "debian/changelog is of version '$changelog_version', CMakeLists.txt of $version"
# " -- Name <address>  Sat, 12 Dec 2026 12:00:00 +0000": the day as written.
changelog_day=$(sed -nE '0,/^ -- /s/^ -- .*>  [A-Za-z]{3}, ([0-9]+ [A-Za-z]{3} [0-9]{4}) .*/\1/p' "$changelog")
[[ -n $changelog_day && $(date -d "$changelog_day" +%F) == "$release_date" ]] ||
    fail "debian/changelog's entry is of '$changelog_day', the release of $release_date"

if [[ $failures -gt 0 ]]; then
    echo "consistency: $failures faults" >&2
    exit 1
fi
echo "consistency: $(wc -w <<<"$help_options") options and $(wc -w <<<"$program_keys") keys agree; version $version of $release_date"
