#!/usr/bin/env bash
# Holds the layer rule: every `#include "folder/..."` of a project file must
# name its own folder or one its row of the README's layer table allows. The
# table is the one between the lines "<!-- layers -->" and "<!-- /layers -->"
# in README.md: `| folder/ | may include |`, the allowed folders separated by
# commas ("nothing" for none). A row "tools/*/" stands for each program's
# folder under tools/: each may include what the row allows and its own
# folder, never another program's. Prints each include outside the table
# (file:line) and exits 1; a source folder the table does not name is a
# fault too.
#   bash tools/check_layers.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

declare -A allowed=()
table=$(sed -n '/^<!-- layers -->$/,/^<!-- \/layers -->$/p' README.md)
[ -n "$table" ] || { echo "check_layers: no layer table in README.md" >&2; exit 2; }
while IFS='|' read -r _ folder may _; do
  folder=$(echo "$folder" | tr -d '` ')
  folder=${folder%/}
  case "$folder" in '' | folder | ---*) continue ;; esac
  may=$(echo "$may" | tr -d '` ' | tr ',' ' ' | sed 's#/##g')
  [ "$may" = nothing ] && may=""
  allowed[$folder]=$may
done <<<"$table"

# A file's layer: its top folder, or tools/<program> for a program's files.
layer_of() {
  case "$1" in
    tools/*/*) echo "tools/*:${1#tools/}" | sed 's#/[^/]*$##' ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

violations=0
while IFS= read -r file; do
  layer=$(layer_of "$file")
  [ -n "$layer" ] || continue
  if [ "${layer%%:*}" = "tools/*" ]; then key="tools/*"; else key=$layer; fi
  if [ -z "${allowed[$key]+set}" ]; then
    echo "$file: its folder is not in the layer table"
    violations=$((violations + 1))
    continue
  fi
  while IFS=: read -r line target; do
    top=${target%%/*}
    [ "$target" != "$top" ] || continue       # a header beside the file
    [ -d "$top" ] || continue                  # not one of ours
    if [ "$key" = "tools/*" ]; then
      own=${layer#*:}
      [ "$top" = tools ] && {
        program=${target#tools/}
        program=${program%%/*}
        [ "$program" = "$own" ] && continue
        echo "$file:$line: includes \"$target\": a program does not include another's files"
        violations=$((violations + 1))
        continue
      }
    elif [ "$top" = "$layer" ]; then
      continue
    fi
    case " ${allowed[$key]} " in
      *" $top "*) ;;
      *)
        echo "$file:$line: includes \"$target\": $layer/ may include ${allowed[$key]:-nothing of ours}"
        violations=$((violations + 1))
        ;;
    esac
  done < <(grep -n '^#include "' "$file" | sed -E 's/^([0-9]+):#include "([^"]+)".*/\1:\2/')
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')

if [ "$violations" -gt 0 ]; then
  echo "check_layers: $violations includes outside the layer table (README.md)"
  exit 1
fi
echo "check_layers: every include follows the layer table"
