#!/usr/bin/env bash
# check-help-and-docs.sh VEXIL_DUMP DOC
# The options and environment variables of `vexil-dump --help` and of the
# tables in DOC (docs/vexil-dump.md) are the same; prints what only one has.
set -euo pipefail
help=$("$1" --help)
doc=$2

# "  -d,--document TEXT ..." and "| `-d`, `--document NAME` | ..." give -d and --document.
help_options=$(sed -n 's/^  \(-[^ ]*\).*/\1/p' <<<"$help" | tr ',' '\n' | sort -u)
doc_options=$(grep '^| `-' "$doc" | cut -d'|' -f2 | grep -o '`-[^` ]*' | tr -d '`' | sort -u)
help_variables=$(sed -n 's/^  \(VEXIL_[A-Z_]*\) .*/\1/p' <<<"$help" | sort -u)
doc_variables=$(grep '^| `VEXIL_' "$doc" | cut -d'|' -f2 | grep -o 'VEXIL_[A-Z_]*' | sort -u)

status=0
differ() {
  local what=$1 from_help=$2 from_doc=$3
  local only_help only_doc
  only_help=$(comm -23 <(echo "$from_help") <(echo "$from_doc"))
  only_doc=$(comm -13 <(echo "$from_help") <(echo "$from_doc"))
  [ -n "$only_help" ] && { echo "$what only in --help:" $only_help; status=1; }
  [ -n "$only_doc" ] && { echo "$what only in $doc:" $only_doc; status=1; }
  [ -n "$from_help" ] || { echo "no $what found in --help"; status=1; }
  return 0
}
differ options "$help_options" "$doc_options"
differ "environment variables" "$help_variables" "$doc_variables"
[ $status -eq 0 ] && echo "--help and $doc name the same $(wc -l <<<"$help_options") options and $(wc -l <<<"$help_variables") environment variables"
exit $status
