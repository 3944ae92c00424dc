#!/usr/bin/env bash
# Runs a command with TMPDIR at a fresh empty folder of its own and fails if
# the command leaves anything there: every test, fuzz target and script is to
# clean up after itself. What was left is listed; the folder is removed,
# unless the command failed and left something: the GUI scripts keep their
# scratch folder (logs, screenshots) when a check fails, so it stays for
# inspection and its place is said.
#
#   tools/check_leftovers.sh COMMAND [ARG...]
#
# Exit status: the command's when it failed; otherwise 1 when it left
# something, else 0.
set -u
if [ $# -eq 0 ]; then
  echo "check_leftovers.sh: which command? (tools/check_leftovers.sh COMMAND [ARG...])" >&2
  exit 2
fi

folder=$(mktemp -d) || exit 2
keep=0
# Write permission back first: a test's read-only folder must not keep it.
trap '[ "$keep" -eq 1 ] || { chmod -R u+w "$folder" 2>/dev/null; rm -rf "$folder"; }' EXIT

TMPDIR="$folder" "$@"
status=$?

left=$(find "$folder" -mindepth 1 | sort)
if [ -n "$left" ]; then
  echo "check_leftovers.sh: '$*' left these in its TMPDIR ($folder):" >&2
  printf '%s\n' "$left" >&2
  if [ "$status" -ne 0 ]; then
    keep=1
    echo "check_leftovers.sh: the command failed: $folder is kept" >&2
  else
    status=1
  fi
fi
exit "$status"
