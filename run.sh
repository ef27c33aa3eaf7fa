#!/usr/bin/env bash
# Builds the system (Release) and runs it on this machine with the platform
# stand-ins, everything under TESSEL_ROOT (default ./var/tessel).
#   ./run.sh          start the system in the foreground (Ctrl-C stops it)
#   ./run.sh bench    build and run the benchmarks
#   ./run.sh mail     start the mail application Quillon against a local IMAP
#                     server with the fixture inbox and write its first screen
#                     as text and SVG (var/tessel/quillon/first-screen.*)
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

tessel_install_deps
mkdir -p build-release
case "${1:-}" in
  bench)
    tessel_build build-release Release -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCH=ON
    results=build-release/bench-results
    rm -rf "$results"
    mkdir -p "$results"
    for b in build-release/bench/*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      "$b" --benchmark_min_time=0.2 --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json
    done
    echo "== every benchmark beside its baseline"
    node scripts/bench-table.mjs "$results"/*.json
    exit 0
    ;;
  mail)
    tessel_build build-release Release -DTESSEL_BUILD_TESTS=OFF
    export TESSEL_ROOT=${TESSEL_ROOT:-$PWD/var/tessel}
    mkdir -p "$TESSEL_ROOT"
    export TESSEL_BIN_DIR=$PWD/build-release/bin
    exec scripts/run-mail.sh
    ;;
  "") ;;
  *) echo "usage: $0 [bench|mail]" >&2; exit 2 ;;
esac

tessel_build build-release Release -DTESSEL_BUILD_TESTS=OFF
export TESSEL_ROOT=${TESSEL_ROOT:-$PWD/var/tessel}
mkdir -p "$TESSEL_ROOT"
export TESSEL_BIN_DIR=$PWD/build-release/bin
exec scripts/start-system.sh
