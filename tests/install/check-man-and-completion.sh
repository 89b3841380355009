#!/usr/bin/env bash
# check-man-and-completion.sh VEXIL_DUMP MAN_PAGE COMPLETION
# The man page and the bash completion follow --help: every long option of
# --help is in both, the man page names the same version and man renders it
# without a warning, the completion offers the documents --help lists, and
# it completes as a user types.
set -euo pipefail
dump="$1"
man_page="$2"
completion="$3"
fail() { echo "man/completion: $*" >&2; exit 1; }

help="$("$dump" --help)"
page="$(MANWIDTH=200 man -l "$man_page" 2>/dev/null | col -b)"
options="$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)"
[ "$(wc -l <<<"$options")" -gt 10 ] || fail "found too few options in --help: $options"
# The options the completion offers: its list of them, not the ones its cases name.
offers="$(sed -n '/local options="/,/"$/p' "$completion" | grep -o -- '--[a-z][a-z-]*' | sort -u)"
for option in $options; do
  grep -q -- "$option" <<<"$page" || fail "the man page lacks $option"
done
[ "$offers" = "$options" ] || fail "the completion offers $(tr '\n' ' ' <<<"$offers"), --help lists $(tr '\n' ' ' <<<"$options")"
warnings="$(man --warnings -l "$man_page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man warns of the page: $warnings"
version="$("$dump" --version)"
grep -q -- "${version#vexil-dump }" <<<"$page" || fail "the man page is not of $version"

# "Documents (...):" then "  truth, true      T_true", a line each, to the blank line.
documents="$(sed -n '/^Documents (/,/^$/{/^  /p}' <<<"$help" | sed 's/^  //; s/  .*//' | tr ',' '\n' | tr -d ' ' | sort)"
[ -n "$documents" ] || fail "--help lists no documents"
offered() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vexil_dump; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$completion" "$@" | sort
}
[ "$(offered vexil-dump -d '')" = "$documents" ] || fail "-d completes to $(offered vexil-dump -d '' | tr '\n' ' ')"
[ "$(offered vexil-dump -d rec_charge | tr '\n' ' ')" = "rec_charge_blob rec_charge_cell " ] || fail "-d rec_charge"
[ "$(offered vexil-dump --compress '' | tr '\n' ' ')" = "gzip zstd " ] || fail "--compress"
[ "$(offered vexil-dump --comp | tr '\n' ' ')" = "--compress --compress-level " ] || fail "--comp"
echo "man/completion: the man page and the completion follow --help"
