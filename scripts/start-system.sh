#!/usr/bin/env bash
# Starts the system in the foreground under $TESSEL_ROOT with the programs of
# $TESSEL_BIN_DIR. Called by run.sh.
set -euo pipefail
: "${TESSEL_ROOT:?}" "${TESSEL_BIN_DIR:?}"
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/common.sh"
mkdir -p "$TESSEL_ROOT/var/log" "$TESSEL_ROOT/System/Library"

# The hardware this machine pretends to be; kept when one is already there,
# so that an edited description survives a restart.
if [ ! -e "$TESSEL_ROOT/System/Library/DeviceDescription.plist" ]; then
  cp "$here/platform/deviceports/examples/DeviceDescription.plist" "$TESSEL_ROOT/System/Library/DeviceDescription.plist"
fi

# The network configuration: en0's service in the current set, which the
# driver's address lease fills in (brisanced reads the Wi-Fi addresses
# through it); kept when the root has one, as the device description.
network_prefs="$TESSEL_ROOT/Library/Preferences/SystemConfiguration/preferences.plist"
if [ ! -e "$network_prefs" ]; then
  mkdir -p "$(dirname "$network_prefs")"
  cp "$here/platform/wifidriver/fixtures/run-network.plist" "$network_prefs"
fi

# skeind's network-history store model, where the daemon reads it; always
# the one of this build, so a newer model migrates the store.
mkdir -p "$TESSEL_ROOT/usr/sbin"
cp "$here/wifi/daemon/WiFiNetworkStoreModel.momd" "$TESSEL_ROOT/usr/sbin/WiFiNetworkStoreModel.momd"

# The platform's command-line tools the diagnostics daemon runs by their
# paths (/sbin/ping and the others), as adapters over Debian's tools.
"$TESSEL_BIN_DIR/tessel_systool" --install "$TESSEL_ROOT"

# The Bluetooth daemon kelpd runs for as long as the system does: its shipped
# description is on demand, this one (same label, so it wins) keeps it alive
# and points it at the simulated controller's UART (H4 over its
# pseudo-terminal, dev/uart.bluetooth).
daemons="$TESSEL_ROOT/System/Library/LaunchDaemons"
mkdir -p "$daemons"
tessel_clear_run_jobs "$daemons"
awk -v transport="H4:POSIX" '
  /^<\/dict>$/ && !done {
    print "\t<key>KeepAlive</key>"; print "\t<true/>"
    print "\t<key>EnvironmentVariables</key>"; print "\t<dict>"
    print "\t\t<key>BT_HCI_TRANSPORT</key>"; print "\t\t<string>" transport "</string>"
    print "\t</dict>"
    done=1
  }
  { print }' "$TESSEL_BIN_DIR/../share/tessel/LaunchDaemons/com.corvex.server.bluetooth.plist" \
  > "$daemons/com.corvex.server.bluetooth.plist"

# The Wi-Fi daemon skeind, kept alive like kelpd.
awk '
  /^<\/dict>$/ && !done { print "\t<key>KeepAlive</key>"; print "\t<true/>"; done=1 }
  { print }' "$TESSEL_BIN_DIR/../share/tessel/LaunchDaemons/com.corvex.skeind.plist" \
  > "$daemons/com.corvex.skeind.plist"

# A job wardend keeps running (scripts/common.sh).
keep_alive_job() { tessel_keep_alive_job "$daemons" "$@"; }

# The Wi-Fi hardware: the simulated 802.11 driver on the run fixture (en0
# with the open "TesselGuest", the WPA2 "TesselHome" and a hidden WPA2
# network), which also puts en0 in the dynamic store's interface list so
# that skeind attaches it, and plays the networks' address servers: a
# joined en0 becomes the primary IPv4 interface, as after a lease.
keep_alive_job com.tessel.wifidriver wifidriver --fixture "$here/platform/wifidriver/fixtures/run.plist" \
  --publish-interfaces --assign-addresses

# The DNS daemon's stand-in: its debug state in the dynamic store, which
# brisanced's DNS debug switch reads and toggles (killall -USR1 hailcastd).
keep_alive_job com.tessel.hailcastd hailcastd

# The phone is in use: its user unlocked it after this boot, so the daemons
# may read what the credential store keeps (saved networks' passwords, keys).
cat > "$daemons/com.tessel.unlock.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>com.tessel.unlock</string>
	<key>ProgramArguments</key>
	<array>
		<string>lockvaultctl</string>
		<string>unlock</string>
	</array>
	<key>RunAtLoad</key>
	<true/>
</dict>
</plist>
PLIST

# skeintool (the example Wi-Fi client) may use skeind, and brisancetool
# (the diagnostics client) brisanced, which reads the current network
# through skeind's client interface as well; kelptool (the example
# Bluetooth client) may read the addresses of the devices it lists; kelpd
# speaks to the cloud pairing daemon only with its identity: the root's
# entitlement policy, written at every start (the diagnostics mode writes
# its own).
tessel_write_entitlements "$TESSEL_ROOT/System/Library/Security/entitlements.plist" \
  "$TESSEL_BIN_DIR/skeintool" com.corvex.wifi.manager-access \
  "$TESSEL_BIN_DIR/kelptool" com.corvex.bluetooth.system \
  "$TESSEL_BIN_DIR/brisanced" com.corvex.wifi.manager-access \
  "$TESSEL_BIN_DIR/brisancetool" com.corvex.wifibrisance \
  "$TESSEL_BIN_DIR/driftpaird" identity=com.corvex.driftpaird

# The Bluetooth chip this machine does not have: a simulated first-family
# controller (a BCM4355C0 by its version) on a pseudo-terminal, without power
# until kelpd has the bring-up tool (Chipwright, started on demand) boot it:
# its boot script power-cycles the chip through the power lines under dev,
# downloads the catalogue's patch and sends the settings, calibration and
# regulatory table of the device described above. It plays chipset 3, the
# controller of the example description's product (Phone9,1), so that kelpd's
# vendor commands are answered.
keep_alive_job com.tessel.btcontroller btcontroller --id btcontroller --pty h4 --pty-link dev/uart.bluetooth \
  --chipset 3 --manufacturer 15 --lmp-subversion 0x6103 --power-lines --powered-off

# A headset in range, for the example Bluetooth client kelptool: the
# simulated remote device (our stack on a controller of its own on the same
# air) with a hands-free unit's name, class and records, connectable and
# discoverable, pairing by numeric comparison and accepting the number.
keep_alive_job com.tessel.btheadset.controller btcontroller --id headset --address 00:1B:DC:0F:00:42 --name TesselHeadset
keep_alive_job com.tessel.btheadset kelp_remote_device --controller headset --stay \
  --run "remote-setup TesselHeadset 3" --run "sec-entity 1 yes" --run connectable --run "discoverable 2"

# The outside cloud pairing service kelpd's Weave pairing syncs with: the
# stand-in, its account signed in and online.
keep_alive_job com.tessel.driftpaird driftpaird

# The converged PCIe transport library, where a PCIe transport looks for it.
mkdir -p "$TESSEL_ROOT/usr/lib"
ln -sf "$TESSEL_BIN_DIR/CorvexConvergedTransport.dylib" "$TESSEL_ROOT/usr/lib/CorvexConvergedTransport.dylib"

# The voice-trigger framework, where kelpd loads it; the setting is the
# user's preference (platform/voicetrigger/README.md).
vtframework="$TESSEL_ROOT/System/Library/PrivateFrameworks/VoiceTrigger.framework"
mkdir -p "$vtframework"
ln -sf "$TESSEL_BIN_DIR/VoiceTrigger.so" "$vtframework/VoiceTrigger"

# One line once the system is up: kelpd's stack is ready and skeind has
# published its service (only what this run logs counts). wardend, which
# this script becomes, ends the watcher with the system.
announce_ready() {
  set +e +o pipefail # grep -q may end the pipe before tail has written all
  local bt="$TESSEL_ROOT/var/log/kelpd.log" wifi="$TESSEL_ROOT/var/log/skeind.log"
  local bt_from wifi_from
  bt_from=$(($(stat -c %s "$bt" 2>/dev/null || echo 0) + 1))
  wifi_from=$(($(stat -c %s "$wifi" 2>/dev/null || echo 0) + 1))
  until tail -c "+$bt_from" "$bt" 2>/dev/null | grep -q -- "-> STACK_READY" &&
    tail -c "+$wifi_from" "$wifi" 2>/dev/null | grep -q "Making WiFi Manager available"; do
    sleep 0.2
  done
  echo "System is up: Bluetooth stack ready (com.corvex.server.bluetooth), Wi-Fi manager published (com.corvex.wifi.manager). Ctrl-C stops it."
}
announce_ready &

echo "TESSEL_ROOT=$TESSEL_ROOT"
echo "Starting the service launcher (wardend) with the launch descriptions of"
echo "  $TESSEL_BIN_DIR/../share/tessel/LaunchDaemons and $TESSEL_ROOT/System/Library/LaunchDaemons."
echo "It starts each daemon as its description says; the notification hub (notifyd)"
echo "starts with its first user. Logs are in $TESSEL_ROOT/var/log. Ctrl-C stops everything."
exec "$TESSEL_BIN_DIR/wardend" --foreground
