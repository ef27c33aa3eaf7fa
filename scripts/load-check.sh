#!/usr/bin/env bash
# Load-and-fault check of the running system: client loops for DURATION s while skeind and kelpd are killed and stopped; prints a table.
#   scripts/load-check.sh   (env: DURATION=240 LE_CLIENTS=20 WIFI_CLIENTS=2 STATUS_CLIENTS=4 STOP_SECONDS=30 KEEP_ROOT=0; Release build in build-release)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/common.sh"

DURATION=${DURATION:-240}
LE_CLIENTS=${LE_CLIENTS:-20}       # loops of kelp-leclient LE sessions with a scan
WIFI_CLIENTS=${WIFI_CLIENTS:-2}    # loops of each of skeintool scan, join, current
STATUS_CLIENTS=${STATUS_CLIENTS:-4} # loops of brisancetool status
STOP_SECONDS=${STOP_SECONDS:-30}   # how long skeind stays stopped (SIGSTOP)
INFLIGHT=${INFLIGHT:-50}           # scans in flight when skeind is killed
LE_WAITERS=${LE_WAITERS:-10}       # LE sessions waiting for an event when kelpd is killed
bin=$(cd "${TESSEL_BIN_DIR:-$here/build-release/bin}" && pwd -P) || { echo "no build: run ./run.sh once (build-release/bin)" >&2; exit 1; }
for p in wardend kelpd skeind brisanced skeintool brisancetool kelp-leclient; do
  [ -x "$bin/$p" ] || { echo "missing $bin/$p" >&2; exit 1; }
done

export TESSEL_BIN_DIR=$bin
export TESSEL_ROOT=$(mktemp -d /tmp/tessel-load.XXXXXX)
out=$TESSEL_ROOT/load
mkdir -p "$out"
started=()   # pids this script started and ends

cleanup() {
  trap - EXIT INT TERM
  local p
  for p in "${started[@]}"; do kill -TERM "$p" 2>/dev/null; done
  tessel_stop_root
  for p in "${started[@]}"; do wait "$p" 2>/dev/null; done
  if [ "${KEEP_ROOT:-0}" = 1 ]; then echo "kept $TESSEL_ROOT" >&2; else rm -rf "$TESSEL_ROOT"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_ms() { local t=${EPOCHREALTIME/./}; echo "${t:0:-3}"; }
t0=$(now_ms)
elapsed() { echo $(( ($(now_ms) - t0) / 1000 )); }
note() { echo "[$(elapsed)s] $*" >&2; }
sleep_until() { local at=$1; while [ "$(elapsed)" -lt "$at" ]; do sleep 0.5; done; }

# The pid of daemon $1 of this run (its program in $bin, our root), or nothing.
daemon_pid() {
  local p
  for p in $(pgrep -x "$1"); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$bin/$1" ] || continue
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "TESSEL_ROOT=$TESSEL_ROOT" || continue
    tessel_running "$p" && { echo "$p"; return; }
  done
}

# Waits (up to $3 s) for daemon $1 to run with a pid other than $2; prints
# the seconds it took, or "none".
await_restart() {
  local name=$1 old=$2 limit=$3 from p
  from=$(now_ms)
  while [ $(( $(now_ms) - from )) -lt $((limit * 1000)) ]; do
    p=$(daemon_pid "$name")
    if [ -n "$p" ] && [ "$p" != "$old" ]; then
      echo "$(ms_to_s $(( $(now_ms) - from )))"
      return
    fi
    sleep 0.01
  done
  echo none
}

ms_to_s() { printf '%d.%02d' $(($1 / 1000)) $(($1 % 1000 / 10)); }

# One client run: record "TOOL|RC|START_MS|END_MS|MESSAGE" in file $1; the
# rest is the command. The message is its first line that tells of a
# failure (the last line when none does).
run_client() {
  local file=$1 tool=$2
  shift 2
  local log start end rc msg child
  log=$(mktemp "$out/run.XXXXXX")
  start=$(now_ms)
  timeout -k 5 120 "$@" >"$log" 2>&1 </dev/null &
  child=$!
  trap 'kill -TERM $child 2>/dev/null; wait $child; rm -f "$log"; exit 0' TERM
  wait "$child"
  rc=$?
  trap - TERM
  end=$(now_ms)
  msg=$(grep -m1 -E 'error|noreply|fail|refused|did not|timed out|lost|cannot|no answer|not in range' "$log" || tail -n 1 "$log")
  [ "$rc" = 124 ] && msg="still running after 120 s (killed)"
  echo "$tool|$rc|$start|$end|${msg//|/ }" >>"$file"
  rm -f "$log"
}

# A loop of one tool until the run's end.
client_loop() {
  local tool=$1 index=$2
  shift 2
  local file="$out/rec.$tool.$index"
  : >"$file"
  while [ "$(now_ms)" -lt "$load_end" ]; do
    run_client "$file" "$tool" "$@"
  done
}

# An LE session that scans, asks kelpd a question and checks out.
le_session=(--timeout 20 check-in "wait 4" "send 46 {kSHMsgArgUUIDs: [], kSHMsgArgOptions: {}}"
  "request 50 {kSHMsgArgAddressString: \"Public 00:1B:DC:0A:D1:01\"}" "send 47" "send 2" "wait 3" quit)

# Daemon samples: "T NAME RSS_KIB FDS THREADS" lines, and log sizes.
log_bytes() { # NAME: bytes of its log file and of its rotated ones; "current+rotated(N)"
  local cur rot=0 n=0 f
  cur=$(stat -c %s "$TESSEL_ROOT/var/log/$1.log" 2>/dev/null || echo 0)
  for f in "$TESSEL_ROOT/var/log/$1".log.*; do
    [ -e "$f" ] || continue
    rot=$((rot + $(stat -c %s "$f"))); n=$((n + 1))
  done
  echo "$cur $rot $n"
}
sample() {
  local t name p rss fds thr
  t=$(elapsed)
  for name in kelpd skeind brisanced; do
    p=$(daemon_pid "$name")
    if [ -n "$p" ]; then
      rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null)
      thr=$(awk '/^Threads:/ {print $2}' "/proc/$p/status" 2>/dev/null)
      fds=$(ls "/proc/$p/fd" 2>/dev/null | wc -l)
    else
      rss=- thr=- fds=-
    fi
    echo "$t $name ${rss:--} $fds ${thr:--} $(log_bytes "$name")"
  done >>"$out/samples"
  echo "$t logs $(du -sb "$TESSEL_ROOT/var/log" "$TESSEL_ROOT/Library/Logs" 2>/dev/null | awk '{ s += $1 } END { print s }')" >>"$out/samples"
  cat "$out"/rec.* 2>/dev/null | awk -F'|' -v t="$t" '{ n[$1 ($2 == 0 ? "+" : "-")]++ }
    END { line = t " ops"; for (k in n) line = line " " k "=" n[k]; print line }' >>"$out/samples"
}
sampler() { trap 'kill $! 2>/dev/null; exit 0' TERM; while :; do sample; sleep 10 & wait $!; done; }

# --- start the system as ./run.sh does -------------------------------------
note "TESSEL_ROOT=$TESSEL_ROOT, starting the system"
"$here/scripts/start-system.sh" >"$out/system.out" 2>&1 &
started+=($!)
for i in $(seq 1200); do
  grep -q "^System is up" "$out/system.out" && break
  tessel_running "${started[0]}" || break
  sleep 0.1
done
grep -q "^System is up" "$out/system.out" || { echo "the system did not come up:" >&2; cat "$out/system.out" >&2; exit 1; }
note "system is up"
sampler & started+=($!)

# --- fault 1: a scan and a status at once (once wedged later scans) -----------
wedge() { # FILE
  local i
  for i in 1 2 3 4 5; do
    run_client "$1" wedge-scan "$bin/skeintool" scan &
    local scan=$!
    sleep 0.01
    run_client "$1" wedge-status "$bin/brisancetool" status
    wait "$scan"
  done
  run_client "$1" later-scan "$bin/skeintool" scan
  run_client "$1" later-join "$bin/skeintool" join TesselGuest
}
note "fault: 5 x (skeintool scan & sleep 0.01; brisancetool status), then a scan and a join"
wedge "$out/fault.wedge"

# --- the load ----------------------------------------------------------------
load_start=$(elapsed)
load_end=$(( $(now_ms) + DURATION * 1000 ))
note "load for ${DURATION}s: $LE_CLIENTS LE session loops, $WIFI_CLIENTS loops each of scan/join/current, $STATUS_CLIENTS status loops"
loops=()
for i in $(seq "$LE_CLIENTS"); do client_loop le "$i" "$bin/kelp-leclient" --name "com.load.le$i" "${le_session[@]}" & loops+=($!); done
for i in $(seq "$WIFI_CLIENTS"); do
  client_loop scan "$i" "$bin/skeintool" scan & loops+=($!)
  client_loop join "$i" "$bin/skeintool" join TesselGuest & loops+=($!)
  client_loop current "$i" "$bin/skeintool" current & loops+=($!)
done
for i in $(seq "$STATUS_CLIENTS"); do client_loop status "$i" "$bin/brisancetool" status & loops+=($!); done
started+=("${loops[@]}")

# Time-to-fail of the fault's clients ended after the fault (ms $2): "count
# failed/ok, median and max seconds, messages".
ended_after() { # FILE FAULT_MS
  local times
  times=$(awk -F'|' -v at="$2" '$4 >= at { print $4 - at }' "$1" | sort -n)
  if [ -z "$times" ]; then echo "  none ended after the fault"; return; fi
  awk -F'|' -v at="$2" -v med="$(echo "$times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
      -v max="$(echo "$times" | tail -n 1)" '
    $4 >= at { n++; if ($2 == 0) ok++; else { bad++; m[$5]++ } }
    END {
      printf "  %d ended after the fault: %d failed, %d ok; time to end median %.2f s, max %.2f s\n", n, bad, ok, med / 1000, max / 1000
      for (k in m) printf "    %4d x \"%s\"\n", m[k], k
    }' "$1"
}

# --- fault 2: kill -9 of skeind with scans in flight -------------------------
sleep_until $((load_start + DURATION * 25 / 100))
old=$(daemon_pid skeind)
note "fault: $INFLIGHT scans, then kill -9 skeind ($old)"
for i in $(seq "$INFLIGHT"); do run_client "$out/fault.skeind-kill" inflight-scan "$bin/skeintool" scan & started+=($!); done
sleep 0.5
kill_ms=$(now_ms)
kill -KILL "$old"
skeind_restart=$(await_restart skeind "$old" 30)
echo "$kill_ms" >"$out/kill.skeind"

# --- fault 3: kill -9 of kelpd under LE load, sessions waiting for an event --
sleep_until $((load_start + DURATION * 45 / 100))
waiters=()
for i in $(seq "$LE_WAITERS"); do
  run_client "$out/fault.kelpd-kill" le-waiter "$bin/kelp-leclient" --name "com.load.waiter$i" --timeout 120 \
    check-in "wait 4" "wait 99" quit &
  waiters+=($!); started+=($!)
done
sleep 3   # each has checked in (a failed "wait 4" would name event 4) and waits for event 99
old=$(daemon_pid kelpd)
note "fault: kill -9 kelpd ($old) with $LE_WAITERS sessions waiting for an event"
kill_ms=$(now_ms)
kill -KILL "$old"
kelpd_restart=$(await_restart kelpd "$old" 30)
echo "$kill_ms" >"$out/kill.kelpd"
for p in "${waiters[@]}"; do wait "$p" 2>/dev/null; done

# --- fault 4: skeind stopped for STOP_SECONDS --------------------------------
sleep_until $((load_start + DURATION * 60 / 100))
p=$(daemon_pid skeind)
note "fault: SIGSTOP skeind ($p) for ${STOP_SECONDS}s"
stop_ms=$(now_ms)
kill -STOP "$p"
sleep 1
for i in 1 2 3 4 5; do run_client "$out/fault.skeind-stop" stopped-scan "$bin/skeintool" scan & started+=($!); done
sleep $((STOP_SECONDS - 1))
kill -CONT "$p"
cont_ms=$(now_ms)
note "SIGCONT skeind"

# --- fault 1 again, under the load -------------------------------------------
sleep_until $((load_start + DURATION * 85 / 100))
note "fault: the scan and status at once again, under the load"
wedge "$out/fault.wedge-load"

# --- the end of the load, then the idle daemons ------------------------------
while [ "$(now_ms)" -lt "$load_end" ]; do sleep 1; done
note "load over; waiting for the loops' last requests"
for p in "${loops[@]}"; do wait "$p" 2>/dev/null; done
wait_more=$(elapsed)
sleep_until $((wait_more + 10))
sample
note "done"

# --- the table ---------------------------------------------------------------
echo
echo "== load-check: DURATION=${DURATION}s LE_CLIENTS=$LE_CLIENTS WIFI_CLIENTS=$WIFI_CLIENTS STATUS_CLIENTS=$STATUS_CLIENTS (load from ${load_start}s)"
echo "== daemons every 10 s (RSS MiB / fds / threads; log KB current+rotated(files)); ops done since the last row"
awk -v ls="$load_start" '
  $2 == "logs" { row = row sprintf("all logs %.1f MB", $3 / 1e6); next }
  $2 == "ops" { t = $1; for (i = 3; i <= NF; i++) { split($i, kv, "="); now[kv[1]] = kv[2] } 
    line = ""; split("le+ le- scan+ scan- join+ join- current+ current- status+ status-", keys, " ")
    for (i = 1; i in keys; i++) { k = keys[i]; d = now[k] - prev[k]; if (d) line = line sprintf(" %s%d", k, d) }
    for (k in now) prev[k] = now[k]; delete now
    printf "%5s | %s |%s\n", t, row, line; row = ""; next }
  { v = ($3 == "-") ? "   down   " : sprintf("%5.1f/%3d/%2d", $3 / 1024, $4, $5)
    row = row sprintf("%s %s log %d+%d(%d)  ", $2, v, $6 / 1000, $7 / 1000, $8) }
' "$out/samples"
echo "   (le/scan/join/current/status with + served, - failed; a \"current\" fails while en0 is not associated)"
echo
echo "== requests per tool during the load"
cat "$out"/rec.* | awk -F'|' '{ n[$1]++; if ($2 == 0) ok[$1]++; else { bad[$1]++; m[$1 "|" $5]++ } }
  END { for (t in n) printf "  %-8s %6d served %5d failed\n", t, ok[t], bad[t]
        for (k in m) { split(k, p, "|"); printf "    %-8s %5d x \"%s\"\n", p[1], m[k], p[2] } }'
echo
for f in wedge wedge-load; do
  echo "== fault 1 ($([ $f = wedge ] && echo idle || echo under the load)): 5 x (scan & sleep 0.01; status), then a scan and a join"
  awk -F'|' '{ printf "  %-13s rc %d  %.2f s  %s\n", $1, $2, ($4 - $3) / 1000, $5 }' "$out/fault.$f"
done
echo "== fault 2: kill -9 skeind with $INFLIGHT scans started 0.5 s before; restarted after ${skeind_restart} s"
awk -F'|' -v at="$(cat "$out/kill.skeind")" '$4 < at { n++ } END { printf "  %d ended before the kill\n", n }' "$out/fault.skeind-kill"
ended_after "$out/fault.skeind-kill" "$(cat "$out/kill.skeind")"
echo "  load loops (scan/join/current) ending within 35 s of the kill:"
cat "$out"/rec.scan.* "$out"/rec.join.* "$out"/rec.current.* |
  awk -F'|' -v at="$(cat "$out/kill.skeind")" '$3 < at && $4 >= at && $4 < at + 35000' >"$out/kill.skeind.loops"
ended_after "$out/kill.skeind.loops" "$(cat "$out/kill.skeind")"
echo "== fault 3: kill -9 kelpd with $LE_WAITERS sessions waiting for an event; restarted after ${kelpd_restart} s"
ended_after "$out/fault.kelpd-kill" "$(cat "$out/kill.kelpd")"
echo "  LE loops in flight at the kill:"
cat "$out"/rec.le.* | awk -F'|' -v at="$(cat "$out/kill.kelpd")" '$3 < at && $4 >= at' >"$out/kill.kelpd.loops"
ended_after "$out/kill.kelpd.loops" "$(cat "$out/kill.kelpd")"
echo "== fault 4: SIGSTOP skeind for ${STOP_SECONDS} s, then SIGCONT"
echo "  5 scans started 1 s into the stop (how long each took, what it printed):"
awk -F'|' -v c="$cont_ms" '{ printf "rc %d after %.0f s (%s the SIGCONT): %s\n", $2, ($4 - $3) / 1000, $4 < c ? "before" : "after", $5 }' \
  "$out/fault.skeind-stop" | sort | uniq -c | sed 's/^ */    /'
echo "  load loops (scan/join/current/status) overlapping the stop:"
cat "$out"/rec.scan.* "$out"/rec.join.* "$out"/rec.current.* "$out"/rec.status.* |
  awk -F'|' -v a="$stop_ms" -v b="$cont_ms" '$4 >= a && $3 <= b' >"$out/stop.loops"
awk -F'|' -v b="$cont_ms" '{ if ($2 == 0) ok++; else { bad++; m[$1 ": " $5]++ } }
  { if ($2 == 0 && $4 - $3 > longest) longest = $4 - $3 }
  END { printf "  %d ok (the longest took %.0f s), %d failed\n", ok, longest / 1000, bad; for (k in m) printf "    %4d x \"%s\"\n", m[k], k }' "$out/stop.loops"
echo
echo "== log lines at level Error (all files of each daemon), the most frequent"
for name in kelpd skeind brisanced; do
  n=$(cat "$TESSEL_ROOT/var/log/$name".log* 2>/dev/null | grep -c ' Error \[')
  echo "  $name: $n"
  cat "$TESSEL_ROOT/var/log/$name".log* 2>/dev/null | grep ' Error \[' |
    sed -E 's/^[^ ]+ [^ ]+ [0-9]+ Error //; s/[0-9]+/N/g' | sort | uniq -c | sort -rn | head -n 3 | sed 's/^/    /'
done
exit 0
