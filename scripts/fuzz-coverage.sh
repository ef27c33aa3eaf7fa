#!/usr/bin/env bash
# What the coverage instrumentation of the fuzz build buys: every fuzz
# target runs the same number of inputs from the same seeds (and the same
# libFuzzer seed) in a build where only the fuzz targets' own files are
# instrumented and in the fuzz build, and the final cov: of both is printed.
#   scripts/fuzz-coverage.sh [RUNS] [HARNESS_BUILD]
# RUNS defaults to 20000 (what CTest runs); HARNESS_BUILD (default
# build-fuzz-harness) is configured and built as needed. TESSEL_FUZZ_JOBS
# targets run at a time (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

runs=${1:-20000}
harness=${2:-build-fuzz-harness}
tessel_build_fuzz
tessel_configure "$harness" Debug -DTESSEL_SANITIZE=ON -DTESSEL_BUILD_TESTS=ON -DTESSEL_FUZZ_COVERAGE=OFF
ninja -C "$harness" -j"$(tessel_jobs)" tessel_fuzz_targets

mapfile -t targets < <(find build-fuzz/fuzz -name '*.target' -printf '%f\n' | sed 's/\.target$//' | sort)
mkdir -p build-fuzz/fuzz-logs "$harness/fuzz-logs"
for t in "${targets[@]}"; do
  printf '%s %s\n' "$harness" "$t" build-fuzz "$t"
done | FUZZ_RUNS=$runs xargs -P "${TESSEL_FUZZ_JOBS:-$(tessel_jobs)}" -n 2 \
  sh -c 'scripts/fuzz-run.sh "$1/fuzz/$2.target" --runs "$FUZZ_RUNS" --seed 1 >"$1/fuzz-logs/$2.coverage" 2>/dev/null; exit 0' sh

field() { sed -nE "s/.* $1: ([0-9?]+).*/\\1/p" "$2" 2>/dev/null; }
printf '%-40s %12s %12s %12s\n' target "cov before" "cov after" "ft after"
for t in "${targets[@]}"; do
  before=$harness/fuzz-logs/$t.coverage
  after=build-fuzz/fuzz-logs/$t.coverage
  note=""
  grep -q ' crash: ' "$before" "$after" 2>/dev/null && note=" (crashed)"
  printf '%-40s %12s %12s %12s%s\n' "$t" "$(field cov "$before")" "$(field cov "$after")" "$(field ft "$after")" "$note"
done
