#!/usr/bin/env bash
# Starts the system in the foreground under $TESSEL_ROOT with the programs of
# $TESSEL_BIN_DIR. Called by run.sh.
set -euo pipefail
: "${TESSEL_ROOT:?}" "${TESSEL_BIN_DIR:?}"
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$TESSEL_ROOT/var/log" "$TESSEL_ROOT/System/Library"

# The hardware this machine pretends to be; kept when one is already there,
# so that an edited description survives a restart.
if [ ! -e "$TESSEL_ROOT/System/Library/DeviceDescription.plist" ]; then
  cp "$here/platform/deviceports/examples/DeviceDescription.plist" "$TESSEL_ROOT/System/Library/DeviceDescription.plist"
fi

# The Bluetooth daemon kelpd runs for as long as the system does: its shipped
# description is on demand, this one (same label, so it wins) keeps it alive.
mkdir -p "$TESSEL_ROOT/System/Library/LaunchDaemons"
cat "$TESSEL_BIN_DIR/../share/tessel/LaunchDaemons/com.corvex.server.bluetooth.plist" |
  awk '/^<\/dict>$/ && !done { print "\t<key>KeepAlive</key>"; print "\t<true/>"; done=1 } { print }' \
  > "$TESSEL_ROOT/System/Library/LaunchDaemons/com.corvex.server.bluetooth.plist"

echo "TESSEL_ROOT=$TESSEL_ROOT"
echo "Starting the service launcher (wardend) with the launch descriptions of"
echo "  $TESSEL_BIN_DIR/../share/tessel/LaunchDaemons and $TESSEL_ROOT/System/Library/LaunchDaemons."
echo "It starts each daemon as its description says; the notification hub (notifyd)"
echo "starts with its first user. Logs are in $TESSEL_ROOT/var/log. Ctrl-C stops everything."
exec "$TESSEL_BIN_DIR/wardend" --foreground
