# What the command-line programs' test scripts share, sourced after `set -u`:
# a scratch folder $work, removed when the script ends, and
# `check DESCRIPTION CONDITION`, which prints ok or FAIL and counts the
# failures in $failures.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
