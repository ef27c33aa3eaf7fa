#!/usr/bin/env bash
# Starts the system in the foreground under $TESSEL_ROOT with the programs of
# $TESSEL_BIN_DIR. Called by run.sh.
set -euo pipefail
: "${TESSEL_ROOT:?}" "${TESSEL_BIN_DIR:?}"
mkdir -p "$TESSEL_ROOT/var/log"
echo "TESSEL_ROOT=$TESSEL_ROOT"
echo "Starting the notification hub (notifyd); logs in $TESSEL_ROOT/var/log. Ctrl-C stops it."
exec "$TESSEL_BIN_DIR/notifyd" --root "$TESSEL_ROOT"
