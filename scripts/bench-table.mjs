#!/usr/bin/env node
// Prints one table of every benchmark measured against a baseline, from the
// JSON files Google Benchmark wrote (--benchmark_out=FILE
// --benchmark_out_format=json), one file per program:
//
//   node scripts/bench-table.mjs build-release/bench-results/*.json
//
// Pairing rule: a benchmark names its baseline in its label, "vs NAME"
// (state.SetLabel("vs BM_Memcpy1K")). NAME is looked up in the same
// program's results. When NAME has several runs (arguments, or
// /real_time and such), the run whose name carries the same suffix as ours
// is taken, else the one with the same arguments, else the only one.
// A benchmark without such a label is paired with NAME_Baseline when the
// program has one (BM_DecodeScan500 with BM_DecodeScan500_Baseline).
//
// Ratio: our time over the baseline's for the same work. When both report
// bytes or items per second, it is the baseline's rate over ours (so runs
// that do more work per iteration still compare); otherwise the time per
// iteration (real time for benchmarks that use real or manual time, CPU
// time for the others, as Google Benchmark itself reports them). The
// throughput column is its inverse. With repetitions, medians are used.
//
// A benchmark labelled "memory" measures what structures hold resident: its
// row shows that ("resident_bytes") beside the size of the data they were
// made from ("data_bytes"), with their ratio, in the memory columns.
//
// A benchmark labelled "alone" has no baseline that does its work (a call
// that should cost next to nothing): its time is printed without a ratio.
//
// Goal: a label names what its row must reach, after a semicolon:
// "vs BM_Plain; goal <= 3x" (our cost at most three times the baseline's),
// "goal >= 0.5x" (at least half of it), and for a "memory" row the same
// over its resident/data ratio ("memory; goal <= 2.5x"). A baseline that is
// only a floor of the work (memcpy, a map insert) says so with "floor"
// ("vs BM_Memcpy1K; floor; goal <= 20x"), and the benchmark's comment
// explains why that goal is fair. Each row prints its goal and "met" or
// "missed"; a row with no goal prints "none", and the counts close the
// table.
//
// Peak RSS: each benchmark's own peak resident memory (its "peak_rss"
// counter, bytes: the high-water mark while it was set up and ran), ours and
// the baseline's, with their ratio. A program with no row at all gets a note.
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';

const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

// One entry per benchmark name: the median aggregate when there is one,
// else the median of the iterations.
function entries(json) {
  const byName = new Map();
  const medians = new Map();
  for (const b of json.benchmarks ?? []) {
    if (b.error_occurred) continue;
    if (b.run_type === 'aggregate') {
      if (b.aggregate_name === 'median') medians.set(b.run_name, b);
      continue;
    }
    const name = b.run_name ?? b.name;
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push(b);
  }
  const out = new Map();
  for (const [name, runs] of byName) {
    if (medians.has(name)) {
      out.set(name, { ...medians.get(name), label: medians.get(name).label ?? runs[0].label });
      continue;
    }
    const sorted = [...runs].sort((a, b) => cost(a).value - cost(b).value);
    out.set(name, sorted[Math.floor((sorted.length - 1) / 2)]);
  }
  return out;
}

function usesRealTime(b) {
  return /\/(real|manual)_time(\/|$)/.test(b.run_name ?? b.name);
}

function timeNs(b) {
  const t = usesRealTime(b) ? b.real_time : b.cpu_time;
  return t * (toNs[b.time_unit ?? 'ns'] ?? 1);
}

function cost(b, kind) {
  if ((kind === undefined || kind === 'bytes') && b.bytes_per_second > 0) return { kind: 'bytes', value: 1 / b.bytes_per_second };
  if ((kind === undefined || kind === 'items') && b.items_per_second > 0) return { kind: 'items', value: 1 / b.items_per_second };
  return { kind: 'time', value: timeNs(b) };
}

// The ratio of our cost to the baseline's, per the rule above.
function ratio(ours, base) {
  for (const kind of ['bytes', 'items']) {
    const a = cost(ours, kind);
    const b = cost(base, kind);
    if (a.kind === kind && b.kind === kind) return a.value / b.value;
  }
  return timeNs(ours) / timeNs(base);
}

// A label's parts: "vs NAME; floor; goal <= 3x" -> { vs, floor, goal, kind }.
function parseLabel(label) {
  const parts = (label ?? '').split(';').map((p) => p.trim()).filter(Boolean);
  const out = { vs: null, floor: false, goal: null, kind: null, bad: null };
  for (const p of parts) {
    let m;
    if ((m = /^vs\s+(\S+)$/.exec(p))) out.vs = m[1];
    else if (p === 'floor') out.floor = true;
    else if (p === 'memory' || p === 'alone') out.kind = p;
    else if ((m = /^goal\s*(<=|>=)\s*([0-9]*\.?[0-9]+)\s*x$/.exec(p))) out.goal = { op: m[1], value: Number(m[2]) };
    else out.bad = p;
  }
  return out;
}

function goalText(goal, floor) {
  if (!goal) return 'none';
  return `${goal.op} ${goal.value}x${floor ? ' (floor)' : ''}`;
}

function goalResult(goal, r) {
  if (!goal || !Number.isFinite(r)) return '-';
  return (goal.op === '<=' ? r <= goal.value : r >= goal.value) ? 'met' : 'missed';
}

// "BM_X/96/real_time" -> { base: "BM_X", suffix: "/96/real_time", args: "/96" }
function split(name) {
  const i = name.indexOf('/');
  const base = i < 0 ? name : name.slice(0, i);
  const suffix = i < 0 ? '' : name.slice(i);
  const args = suffix.split('/').filter((p) => p && !p.includes(':') && !/_time$/.test(p));
  return { base, suffix, args: args.map((a) => '/' + a).join('') };
}

function findBaseline(all, ours, target) {
  const candidates = [...all.keys()].filter((n) => n === target || n.startsWith(target + '/'));
  if (candidates.length === 0) return null;
  if (candidates.length === 1) return candidates[0];
  const me = split(ours);
  return (
    candidates.find((n) => split(n).suffix === me.suffix) ??
    candidates.find((n) => split(n).args === me.args) ??
    candidates.find((n) => n === target) ??
    null
  );
}

function shown(b) {
  const t = usesRealTime(b) ? b.real_time : b.cpu_time;
  const digits = t >= 100 ? 0 : t >= 10 ? 1 : 2;
  return `${t.toFixed(digits)} ${b.time_unit ?? 'ns'}`;
}

function mib(bytes) {
  return bytes > 0 ? `${(bytes / (1024 * 1024)).toFixed(1)} MiB` : '-';
}

function times(r) {
  if (!Number.isFinite(r)) return '-';
  return `${r >= 100 ? r.toFixed(0) : r.toFixed(2)}x`;
}

const rows = [];
const problems = [];
const tally = { met: 0, missed: 0, none: 0 };
function count(result) {
  if (result === 'met' || result === 'missed') tally[result] += 1;
  else tally.none += 1;
}
for (const file of process.argv.slice(2)) {
  let json;
  try {
    // The library writes a counter's aggregate that has no value (the
    // spread of a counter that is 0 in every repetition) as a bare NaN or
    // inf, which JSON has no word for; such a value is read as none.
    json = JSON.parse(readFileSync(file, 'utf8').replace(/([:[,]\s*)-?(NaN|nan|Infinity|inf)\b/g, '$1null'));
  } catch (e) {
    problems.push(`${file}: ${e.message}`);
    continue;
  }
  const program = basename(file).replace(/\.json$/, '');
  const all = entries(json);
  const before = rows.length;
  for (const [name, b] of all) {
    const label = parseLabel(b.label);
    if (label.bad) problems.push(`${program}: ${name} has a label part that is not understood: "${label.bad}"`);
    if (label.kind === 'memory') {
      const r = b.resident_bytes > 0 && b.data_bytes > 0 ? b.resident_bytes / b.data_bytes : NaN;
      const result = goalResult(label.goal, r);
      count(result);
      rows.push([program, name, '-', 'its data', '-', '-', '-', goalText(label.goal, label.floor), result, mib(b.resident_bytes), mib(b.data_bytes), times(r)]);
      continue;
    }
    if (label.kind === 'alone') {
      rows.push([program, name, shown(b), '-', '-', '-', '-', '-', '-', mib(b.peak_rss), '-', '-']);
      continue;
    }
    let target = label.vs;
    if (!target) {
      const { base } = split(name);
      const named = `${base}_Baseline`;
      if (!base.endsWith('_Baseline') && [...all.keys()].some((n) => split(n).base === named)) target = named;
    }
    if (!target) continue;
    const baseName = findBaseline(all, name, target);
    if (!baseName) {
      problems.push(`${program}: ${name} names baseline ${target}, which did not run`);
      continue;
    }
    const base = all.get(baseName);
    const r = ratio(b, base);
    const result = goalResult(label.goal, r);
    count(result);
    const memory = b.peak_rss > 0 && base.peak_rss > 0 ? times(b.peak_rss / base.peak_rss) : '-';
    rows.push([program, name, shown(b), baseName, shown(base), times(r), times(1 / r), goalText(label.goal, label.floor), result, mib(b.peak_rss), mib(base.peak_rss), memory]);
  }
  if (rows.length === before) problems.push(`${program}: no benchmark beside a baseline`);
}

const header = ['program', 'benchmark', 'ours', 'baseline', 'baseline time', 'time ratio', 'throughput', 'goal', 'result', 'peak RSS', 'baseline RSS', 'RSS ratio'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => cells.map((c, i) => (i >= 5 ? c.padStart(widths[i]) : c.padEnd(widths[i]))).join('  ');
console.log(line(header));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
for (const r of rows) console.log(line(r));
for (const p of problems) console.log(`note: ${p}`);
console.log(`goals: ${tally.met} met, ${tally.missed} missed, ${tally.none} without a goal`);
