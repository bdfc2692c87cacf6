#!/usr/bin/env bash
# Runs a command on a private Xvfb display of its own:
#   run_under_xvfb.sh WIDTHxHEIGHTxDEPTH command [args...]
# Xvfb picks a free display number itself (-displayfd) and holds it from the start, so tests
# started side by side never race for one number. (`xvfb-run -a` picks a number it has seen free
# and starts the server later: two runs started together can take the same one, and then one
# program draws on, and a test's synthetic input lands on, another test's display.)
# The display takes connections only from this machine's socket and only with the cookie in
# the run's own authority file, as under xvfb-run.
set -euo pipefail
screen=$1
shift

dir=$(mktemp -d -t qb-xvfb-XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# The server takes every cookie its authority file holds, whatever display an entry names; the
# client looks its display's entry up, added once the number is known.
cookie=$(mcookie)
: >"$dir/auth"
xauth -q -f "$dir/auth" add :0 . "$cookie"

# -noreset: the server stays as it is when its last client goes. Otherwise it resets then, and
# refuses the connections that come meanwhile (the next test's, or the next program's).
Xvfb -displayfd 3 -noreset -auth "$dir/auth" -nolisten tcp -screen 0 "$screen" 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 600); do
  if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then break; fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "run_under_xvfb: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
number=$(head -n 1 "$dir/display")
if [ -z "$number" ]; then
  echo "run_under_xvfb: Xvfb named no display within 60 s" >&2
  exit 1
fi
xauth -q -f "$dir/auth" add ":$number" . "$cookie"

# The command runs in the background so that a TERM (a test's time-out) reaches it at once.
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT
while :; do
  status=0
  wait "$child" || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
