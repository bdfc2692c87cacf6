#!/usr/bin/env bash
# Runs a test binary against a real gnome-keyring on a private session bus, inside a
# throw-away home, so that it can never reach the keyring of the person running the tests.
#   bash secret_service_session.sh <test-binary> [test arguments...]
# With QB_SECRET_SERVICE_KEYRING=none the keyring daemon starts without any keyring of its own
# (a desktop session whose keyring was never set up); otherwise it makes and unlocks "login".
set -euo pipefail

for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
  if ! command -v "$tool" >/dev/null; then
    echo "secret_service_session: $tool is missing (scripts/install-deps installs it)" >&2
    exit 1
  fi
done

if [ "${QB_SECRET_SERVICE_INSIDE:-}" != 1 ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/qb-secret-service.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/bus" "$root/run"
  chmod 700 "$root/run"
  # A bus of our own that listens only in the throw-away folder and activates no services.
  cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  status=0
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u GNOME_KEYRING_CONTROL \
    HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run" \
    QB_SECRET_SERVICE_INSIDE=1 QB_SECRET_SERVICE_TEST_ROOT="$root" \
    QB_SECRET_SERVICE_KEYRING="${QB_SECRET_SERVICE_KEYRING:-login}" \
    dbus-run-session --config-file="$root/bus.conf" -- bash "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private session.
case "${DBUS_SESSION_BUS_ADDRESS:-}" in
  "unix:path=$QB_SECRET_SERVICE_TEST_ROOT/bus/"*) ;;
  *) echo "secret_service_session: refusing to run on a bus that is not the private one" >&2; exit 1 ;;
esac

if [ "$QB_SECRET_SERVICE_KEYRING" = none ]; then
  gnome-keyring-daemon --foreground --components=secrets </dev/null \
    >"$QB_SECRET_SERVICE_TEST_ROOT/keyring.log" 2>&1 &
else
  gnome-keyring-daemon --foreground --unlock --components=secrets <<<"throw-away-password" \
    >"$QB_SECRET_SERVICE_TEST_ROOT/keyring.log" 2>&1 &
fi
keyring_pid=$!
trap 'kill "$keyring_pid" 2>/dev/null || true; wait "$keyring_pid" 2>/dev/null || true' EXIT

service_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 100); do
  if service_up; then break; fi
  sleep 0.1
done
if ! service_up; then
  echo "secret_service_session: gnome-keyring did not come up on the private bus" >&2
  cat "$QB_SECRET_SERVICE_TEST_ROOT/keyring.log" >&2
  exit 1
fi

"$@"
