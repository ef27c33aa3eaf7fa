#!/usr/bin/env bash
# Runs one fuzz target of a build, as CTest and `./run.sh fuzz` do:
#   scripts/fuzz-run.sh <build>/fuzz/<target>.target [--runs N] [--seconds S]
#                       [--crashes DIR] [--keep-corpus] [--seed N]
# The target file (written by tessel_fuzz) names the program, its seed
# corpus and its dictionary. New inputs go to <build>/fuzz-corpus/<target>,
# emptied first unless --keep-corpus is given, so the seeds stay as they are.
# A crashing input is kept under DIR (default <build>/crashes/<target>), the
# run's output in <build>/fuzz-logs/<target>.log.
# Prints one line: <target> cov: C ft: F execs: N [crash: FILE log: LOG].
# Exits non-zero when the target found a fault.
set -uo pipefail

usage() { echo "usage: $0 <target file> [--runs N] [--seconds S] [--crashes DIR] [--keep-corpus] [--seed N]" >&2; exit 2; }
[ $# -ge 1 ] || usage
target_file=$1
shift
runs=""
seconds=""
crashes=""
keep=0
seed=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --crashes) crashes=$2; shift 2 ;;
    --keep-corpus) keep=1; shift ;;
    --seed) seed=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ -r "$target_file" ] || { echo "no such fuzz target: $target_file" >&2; exit 2; }

exe="" corpus="" dict="" libfuzzer=""
while IFS='=' read -r key value; do
  case "$key" in
    exe) exe=$value ;;
    corpus) corpus=$value ;;
    dict) dict=$value ;;
    libfuzzer) libfuzzer=$value ;;
  esac
done <"$target_file"
name=$(basename "$target_file" .target)
build=$(cd "$(dirname "$target_file")/.." && pwd)
[ -x "$exe" ] || { echo "$name: not built ($exe)" >&2; exit 2; }

root=$(mktemp -d /tmp/tessel-fuzz-XXXXXX) || exit 2
# Hubs a target starts live in its root and end with it.
trap 'rm -rf "$root"' EXIT
# Scratch files a target makes go there too: libFuzzer may end the
# process without running its exit handlers, which would leave them behind.
export TMPDIR=$root
mkdir -p "$build/fuzz-logs"
log=$build/fuzz-logs/$name.log

if [ "$libfuzzer" != 1 ]; then
  # Without libFuzzer the program only replays the seeds.
  TESSEL_ROOT=$root "$exe" "$corpus" >"$log" 2>&1
  rc=$?
  [ $rc -eq 0 ] || cat "$log" >&2
  echo "$name seeds replayed: $(grep -o 'ran [0-9]* inputs' "$log" | tail -1)"
  exit $rc
fi

scratch=$build/fuzz-corpus/$name
[ $keep -eq 1 ] || rm -rf "$scratch"
mkdir -p "$scratch"
crashes=${crashes:-$build/crashes/$name}
mkdir -p "$crashes"

# An input still running after a minute is a hang on any machine; 10 s was
# reached by ordinary inputs on a machine loaded six times over its cores.
args=(-timeout=60 -print_final_stats=1 -artifact_prefix="$crashes/")
[ -n "$runs" ] && args+=(-runs="$runs")
[ -n "$seconds" ] && args+=(-max_total_time="$seconds")
[ -n "$seed" ] && args+=(-seed="$seed")
[ -n "$dict" ] && args+=(-dict="$dict")

TESSEL_ROOT=$root "$exe" "${args[@]}" "$scratch" "$corpus" >"$log" 2>&1
rc=$?

# libFuzzer's last status line holds the final counts; its final statistics
# the number of inputs run.
status=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -1)
cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
execs=$(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log" | tail -1)
[ -n "$execs" ] || execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$status")
line="$name cov: ${cov:-?} ft: ${ft:-?} execs: ${execs:-?}"
if [ $rc -ne 0 ]; then
  artifact=$(sed -nE 's/.*Test unit written to (.*)$/\1/p' "$log" | tail -1)
  # The report, for the one reading a CTest failure.
  grep -vE '^#[0-9]+|^INFO:|^stat::' "$log" | tail -80 >&2
  line="$line crash: ${artifact:-none written (exit $rc)} log: $log"
fi
echo "$line"
exit $rc
