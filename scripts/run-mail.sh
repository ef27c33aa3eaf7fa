#!/usr/bin/env bash
# Runs the mail application once against a throw-away local IMAP server and
# writes its screens (quillon_demo) under $TESSEL_ROOT/quillon with the
# programs of $TESSEL_BIN_DIR, the demo's device in a fresh root below
# $TESSEL_ROOT; then stops what the run started on its own (the service
# launcher and the notification hub). Called by run.sh mail. With
# "search WORD" or "send TO SUBJECT TEXT" it runs that smaller run of
# quillon_demo in the same fresh device root instead.
set -euo pipefail
: "${TESSEL_ROOT:?}" "${TESSEL_BIN_DIR:?}"
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/common.sh"
mkdir -p "$TESSEL_ROOT"

# The demo's device is a root of its own, made afresh at every run: what a
# run leaves there (its throw-away account, the library fetched from it, the
# compose cards the picture run saves, which a launch brings back as a
# person's drafts would) must not change the next run's screens, and the
# demo must not replace or wipe mail of the root's own. The screens go to
# $TESSEL_ROOT/quillon as before.
demo_root="$TESSEL_ROOT/var/mail-demo"
stop_demo() { TESSEL_ROOT=$demo_root tessel_stop_root; }
stop_demo # what an interrupted run left running there
rm -rf "$demo_root"
mkdir -p "$demo_root"
# Dovecot's unprivileged processes pass through to the server's files there.
chmod go+x "$TESSEL_ROOT" "$TESSEL_ROOT/var"

# The recents store, where the application loads it from.
mkdir -p "$demo_root/System/Library/PrivateFrameworks/LatelyUsed.framework"
ln -sf "$TESSEL_BIN_DIR/LatelyUsed.dylib" "$demo_root/System/Library/PrivateFrameworks/LatelyUsed.framework/LatelyUsed"

trap stop_demo EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "The demo's device (its mail, cards and logs): $demo_root"
status=0
case "${1:-}" in
  search|send) TESSEL_ROOT=$demo_root "$TESSEL_BIN_DIR/quillon_demo" "$@" || status=$? ;;
  "") TESSEL_ROOT=$demo_root "$TESSEL_BIN_DIR/quillon_demo" "$TESSEL_ROOT/quillon/first-screen" || status=$? ;;
  *) echo "usage: run.sh mail [search WORD | send TO SUBJECT TEXT]" >&2; status=2 ;;
esac
exit "$status"
