#!/usr/bin/env bash
# Builds the system (Release) and runs it on this machine with the platform
# stand-ins, everything under TESSEL_ROOT (default ./var/tessel).
#   ./run.sh          start the system in the foreground (Ctrl-C stops it)
#   ./run.sh bench    build and run the benchmarks
#   ./run.sh mail     start the mail application Quillon against a local IMAP
#                     server with the fixture inbox and write its screens as
#                     PNG, beside their view trees as text and SVG
#                     (var/tessel/quillon/*.png), printing where they went
#   ./run.sh mail search WORD
#                     search the fixture mail, fetched into the library, for
#                     WORD (subject, addresses and body)
#   ./run.sh mail send TO SUBJECT TEXT
#                     send a message over SMTP through a throw-away local
#                     Postfix into a throw-away Dovecot inbox of TO
#                     (an address at example.com)
#   ./run.sh diagmode boot the diagnostics mode: skeind on the simulated
#                     driver with the fixture networks, an internal build
#                     with boot_gantry=1, the display back-end with the
#                     launcher Gantrystart, which activates the shell Gantry;
#                     every screen goes to var/tessel/gantry/*.png, and
#                     gantryctl taps, types and presses buttons (see README)
#   ./run.sh stop     stop what runs on its own for TESSEL_ROOT: the service
#                     launcher with its daemons, and the notification hubs a
#                     client started (Quillon, skeintool and the other
#                     clients start them when no system is up)
#   ./run.sh fuzz [TARGET] [SECONDS]
#                     build the fuzz build (build-fuzz) and run one fuzz
#                     target, or every one (TARGET empty or "all"), for
#                     SECONDS each (default 60), TESSEL_FUZZ_JOBS at a time
#                     (default: one per core); prints each target's final
#                     cov:, ft: and executions and keeps crashing inputs
#                     under build-fuzz/crashes/<target>/
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

# Stopping needs nothing installed or built.
if [ "${1:-}" = stop ]; then
  export TESSEL_ROOT=${TESSEL_ROOT:-$PWD/var/tessel}
  tessel_stop_root --verbose
  # The mail run's own device root below it.
  TESSEL_ROOT=$TESSEL_ROOT/var/mail-demo tessel_stop_root --verbose
  exit 0
fi

tessel_install_deps
mkdir -p build-release build-fuzz/fuzz-logs
case "${1:-}" in
  bench)
    tessel_build build-release Release -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCH=ON
    results=build-release/bench-results
    rm -rf "$results"
    mkdir -p "$results"
    for b in build-release/bench/*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"
      # Three repetitions: the table reads each benchmark's median, so one
      # disturbed run does not decide a row.
      "$b" --benchmark_min_time=0.1 --benchmark_repetitions=3 --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json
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
    shift
    exec scripts/run-mail.sh "$@"
    ;;
  diagmode)
    tessel_build build-release Release -DTESSEL_BUILD_TESTS=OFF
    export TESSEL_ROOT=${TESSEL_ROOT:-$PWD/var/tessel}
    mkdir -p "$TESSEL_ROOT"
    export TESSEL_BIN_DIR=$PWD/build-release/bin
    exec scripts/run-diagmode.sh
    ;;
  fuzz)
    target=${2:-all}
    seconds=${3:-60}
    if [ "$target" = all ]; then
      tessel_build_fuzz
      mapfile -t targets < <(find build-fuzz/fuzz -name '*.target' -printf '%f\n' | sed 's/\.target$//' | sort)
    else
      tessel_build_fuzz "$target"
      targets=("$target")
    fi
    # One line per target, in order, once all have run.
    printf '%s\n' "${targets[@]}" \
      | xargs -P "${TESSEL_FUZZ_JOBS:-$(tessel_jobs)}" -I{} \
          sh -c 'scripts/fuzz-run.sh "build-fuzz/fuzz/$1.target" --seconds "$2" \
                   >"build-fuzz/fuzz-logs/$1.summary" 2>/dev/null; exit 0' sh {} "$seconds"
    failed=0
    for t in "${targets[@]}"; do
      summary=build-fuzz/fuzz-logs/$t.summary
      [ -s "$summary" ] || echo "$t did not run" >"$summary"
      cat "$summary"
      grep -q ' cov: .* execs: [0-9]*$' "$summary" || failed=1
    done
    exit $failed
    ;;
  "") ;;
  *) echo "usage: $0 [bench|mail|diagmode|stop|fuzz [TARGET] [SECONDS]]" >&2; exit 2 ;;
esac

tessel_build build-release Release -DTESSEL_BUILD_TESTS=OFF
export TESSEL_ROOT=${TESSEL_ROOT:-$PWD/var/tessel}
mkdir -p "$TESSEL_ROOT"
export TESSEL_BIN_DIR=$PWD/build-release/bin
exec scripts/start-system.sh
