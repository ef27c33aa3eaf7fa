#!/usr/bin/env bash
# Boots the diagnostics mode once under $TESSEL_ROOT with the programs of
# $TESSEL_BIN_DIR (called by run.sh diagmode): the Wi-Fi daemon skeind on the
# simulated driver with the run fixture (the open "TesselGuest", the WPA2
# "TesselHome" and the hidden "TesselHidden"), an internal build whose boot
# arguments hold "boot_gantry=1", and the display back-end shell
# (reardeckhost) with the launcher plug-in Gantrystart, which activates the
# shell Gantry. Every screen is written as PNG under $TESSEL_ROOT/gantry;
# drive the shell with gantryctl (the README shows how). The run ends when
# Gantry checks out (the reboot or power-off it asks for is recorded in
# $TESSEL_ROOT/var/run/foredeck/shutdown-requests.plist) or on Ctrl-C;
# what it started is stopped then.
set -euo pipefail
: "${TESSEL_ROOT:?}" "${TESSEL_BIN_DIR:?}"
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/common.sh"
mkdir -p "$TESSEL_ROOT/var/log" "$TESSEL_ROOT/System/Library"

# The device: the example description as an internal build booted with
# boot_gantry=1 (a fresh copy each run, so the boot is always this one).
sed -e '/<key>corvex-internal-install<\/key>/{n;s|<false/>|<true/>|}' \
    -e '/<key>InternalBuild<\/key>/{n;s|<false/>|<true/>|}' \
    -e '/<key>boot-args<\/key>/{n;s|<string>.*</string>|<string>-v boot_gantry=1</string>|}' \
    "$here/platform/deviceports/examples/DeviceDescription.plist" \
    > "$TESSEL_ROOT/System/Library/DeviceDescription.plist"

# The device's wallpaper, which the shell shows behind its panes and the
# diagnostics application.
mkdir -p "$TESSEL_ROOT/Library"
rm -rf "$TESSEL_ROOT/Library/Wallpaper"
cp -R "$TESSEL_BIN_DIR/../share/tessel/Wallpaper" "$TESSEL_ROOT/Library/Wallpaper"

# skeind's network-history store model, where the daemon reads it.
mkdir -p "$TESSEL_ROOT/usr/sbin"
cp "$here/wifi/daemon/WiFiNetworkStoreModel.momd" "$TESSEL_ROOT/usr/sbin/WiFiNetworkStoreModel.momd"

daemons="$TESSEL_ROOT/System/Library/LaunchDaemons"
mkdir -p "$daemons"
# Only what this mode needs: not the Bluetooth daemon, its controller and
# the other jobs ./run.sh leaves on the root.
tessel_clear_run_jobs "$daemons"
# skeind, kept alive, and the simulated driver on the run fixture.
awk '
  /^<\/dict>$/ && !done { print "\t<key>KeepAlive</key>"; print "\t<true/>"; done=1 }
  { print }' "$TESSEL_BIN_DIR/../share/tessel/LaunchDaemons/com.corvex.skeind.plist" \
  > "$daemons/com.corvex.skeind.plist"
tessel_keep_alive_job "$daemons" com.tessel.wifidriver wifidriver \
  --fixture "$here/platform/wifidriver/fixtures/run.plist" --publish-interfaces --assign-addresses

# Entitlements: the shell may use skeind; the diagnostics application may
# use the shell's service (every level) and brisanced, through which it
# runs the Wi-Fi link test and shows its outcome in its alert (wardend
# starts brisanced when it asks). Written at every start, as
# ./run.sh writes its own.
gantry=$(readlink -f "$TESSEL_BIN_DIR/Gantry")
diagnostics=$(readlink -f "$TESSEL_BIN_DIR/gantry_diagnostics_app" 2>/dev/null || echo "$TESSEL_BIN_DIR/gantry_diagnostics_app")
tessel_write_entitlements "$TESSEL_ROOT/System/Library/Security/entitlements.plist" \
  "$gantry" com.corvex.wifi.manager-access \
  "$diagnostics" com.corvex.Gantry.services.client,com.corvex.wifibrisance

# The diagnostics application the last pane launches.
mkdir -p "$TESSEL_ROOT/var/run/foredeck"
cat > "$TESSEL_ROOT/var/run/foredeck/applications.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>com.corvex.Diagnostics</key>
	<dict>
		<key>executable</key>
		<string>$diagnostics</string>
		<key>arguments</key>
		<array>
			<string>--run-test</string>
			<string>52</string>
		</array>
	</dict>
</dict>
</plist>
PLIST

# The display back-end shell's plug-ins: the launcher.
plugins="$TESSEL_ROOT/System/Library/Reardeck/PlugIns"
mkdir -p "$plugins"
ln -sf "$TESSEL_BIN_DIR/Gantrystart.so" "$plugins/Gantrystart.so"

rm -rf "$TESSEL_ROOT/gantry"
trap tessel_stop_root EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "TESSEL_ROOT=$TESSEL_ROOT"
"$TESSEL_BIN_DIR/wardend" # detaches; tessel_stop_root ends it
# The shell finds Wi-Fi once skeind has published its manager.
wifi_log="$TESSEL_ROOT/var/log/skeind.log"
for _ in $(seq 300); do
  grep -q "Making WiFi Manager available" "$wifi_log" 2>/dev/null && break
  sleep 0.1
done
echo "Wi-Fi is up (skeind on the simulated driver). Booting the display back-end with Gantrystart..."
echo "Screens: $TESSEL_ROOT/gantry/latest.png (and screen-NNNN.png); drive it with"
echo "  TESSEL_ROOT=$TESSEL_ROOT $TESSEL_BIN_DIR/gantryctl tap-label \"Start Diagnostics\""
status=0
# In the background, so that a signal to this script ends the run at once
# (bash runs a trap only once its foreground command is done).
"$TESSEL_BIN_DIR/reardeckhost" --plugins "$plugins" --application "com.corvex.Gantry=$TESSEL_BIN_DIR/Gantry" &
host=$!
trap 'kill -TERM "$host" 2>/dev/null; wait "$host" 2>/dev/null; exit 130' INT
trap 'kill -TERM "$host" 2>/dev/null; wait "$host" 2>/dev/null; exit 143' TERM
wait "$host" || status=$?
if [ -s "$TESSEL_ROOT/var/run/foredeck/shutdown-requests.plist" ]; then
  echo "Gantry checked out; the shut-down it asked for is recorded in $TESSEL_ROOT/var/run/foredeck/shutdown-requests.plist"
fi
ls "$TESSEL_ROOT/gantry"/screen-*.png 2>/dev/null | sed 's/^/screen: /' || true
exit "$status"
