# Shared by the scripts that drive the real program in an X server (sourced):
# a scratch folder $work removed at exit, checks counted in $failures, and
# waiting for windows and for the program's end.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"
failures=0
check() {  # description, condition
  if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}
wait_for_window() {  # title, minimum width[, seconds (30)]; prints the window id
  for _ in $(seq $((${3:-30} * 10))); do
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "$WIDTH" -ge "$2" ]; then echo "$id"; return 0; fi
    done
    sleep 0.1
  done
  # A program that ended before its window appeared: say why, from its
  # standard error (the scripts keep it in $work/err).
  if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null && [ -f "${work:-}/err" ]; then
    echo "no '$1' window: the program has ended; its standard error ends with:" >&2
    tail -20 "$work/err" >&2
  fi
  return 1
}
# expects the program ($pid) to end with status 0 within 5 s (or
# $VISTARO_EXIT_SECONDS: ThreadSanitizer builds take longer to tear down)
finish() {
  for _ in $(seq $((${VISTARO_EXIT_SECONDS:-5} * 10))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  wait "$pid"
  status=$?
  check "$1 ends the program with status 0" "[ $status -eq 0 ]"
}
