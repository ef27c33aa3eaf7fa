#!/usr/bin/env bash
# Runs a command with TESSEL_ROOT set to a fresh temporary directory, removed
# afterwards (so hubs a fuzz target starts end with it).
set -u
root=$(mktemp -d /tmp/tessel-run-XXXXXX) || exit 2
trap 'rm -rf "$root"' EXIT
TESSEL_ROOT=$root "$@"
