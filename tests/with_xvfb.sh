#!/usr/bin/env bash
# Runs a command in its own virtual X server (1280x1024, 24-bit) and returns
# its status. Tests run side by side, each with a server of its own.
#
# The display number is named explicitly and the server is let go when its
# number is taken: a server started with a named display takes the display's
# lock before it makes its sockets, so it never touches another server's.
# (A server left to pick its own number, -displayfd, tries numbers by making
# their sockets first, and on a busy number can remove the socket file of the
# server that holds it: that server's later clients then cannot connect.)
set -u
dir=$(mktemp -d)
server=""
display=""
# Start at a number of our own, well away from :0 and from xvfb-run's :99.
first=$((110 + $$ % 800))
for offset in $(seq 0 199); do
  n=$((first + offset))
  [ -e "/tmp/.X$n-lock" ] && continue
  # -noreset: by default the server starts over whenever its last client
  # leaves, and a program started at that moment (the scripts start one
  # after another, the probe below is a client too) is refused, more often
  # the more loaded the machine is.
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$dir/log" &
  server=$!
  for _ in $(seq 300); do
    kill -0 "$server" 2>/dev/null || break
    # Up, and ours: the display's lock names our server.
    if xdpyinfo -display ":$n" >/dev/null 2>&1 &&
      [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$server" ]; then
      display=":$n"
      break
    fi
    sleep 0.05
  done
  [ -n "$display" ] && break
  # Taken by a server that started at the same moment, or it did not come up.
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
done
if [ -z "$display" ]; then
  echo "with_xvfb.sh: the X server did not start:" >&2
  cat "$dir/log" >&2
  rm -rf "$dir"
  exit 1
fi
DISPLAY="$display" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status
