// The benchmark table over small JSON files shaped as Google Benchmark
// writes them: which rows appear, beside which baseline, with what ratio
// and peak memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), '..', 'bench-table.mjs');

function run(name, label = undefined, fields = {}) {
  return { name, run_name: name, run_type: 'iteration', time_unit: 'ns', iterations: 10, ...(label ? { label } : {}), ...fields };
}

// Writes each program's runs to PROGRAM.json and returns the table's rows
// (as arrays of cells) and its notes.
function table(programs) {
  const dir = mkdtempSync(join(tmpdir(), 'bench-table-'));
  try {
    const files = Object.entries(programs).map(([program, benchmarks]) => {
      const file = join(dir, `${program}.json`);
      writeFileSync(file, typeof benchmarks === 'string' ? benchmarks : JSON.stringify({ context: {}, benchmarks }));
      return file;
    });
    const lines = execFileSync('node', [script, ...files], { encoding: 'utf8' }).trimEnd().split('\n');
    const header = lines[0].split(/\s{2,}/);
    const rows = lines
      .slice(2)
      .filter((l) => !l.startsWith('note: ') && !l.startsWith('goals: '))
      .map((l) => Object.fromEntries(l.split(/\s{2,}/).map((c, i) => [header[i], c.trim()])));
    return { header, rows, notes: lines.filter((l) => l.startsWith('note: ')), goals: lines.find((l) => l.startsWith('goals: ')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('a row pairs ours with the baseline its label or name gives, with the ratio of the same measure', async (t) => {
  const cases = [
    {
      what: 'label, CPU time',
      runs: [run('BM_Ours', 'vs BM_Plain', { cpu_time: 300, real_time: 900 }), run('BM_Plain', undefined, { cpu_time: 100, real_time: 100 })],
      row: { benchmark: 'BM_Ours', baseline: 'BM_Plain', 'time ratio': '3.00x', throughput: '0.33x' },
    },
    {
      what: 'NAME_Baseline, real time on both sides',
      runs: [
        run('BM_Import/iterations:1/real_time', undefined, { cpu_time: 10, real_time: 400, time_unit: 'ms' }),
        run('BM_Import_Baseline/iterations:1/real_time', undefined, { cpu_time: 50, real_time: 100, time_unit: 'ms' }),
      ],
      row: { benchmark: 'BM_Import/iterations:1/real_time', ours: '400 ms', 'time ratio': '4.00x' },
    },
    {
      what: 'rates, baseline with the same argument',
      runs: [
        run('BM_Frag/27', 'vs BM_Gather', { cpu_time: 1, bytes_per_second: 1e9 }),
        run('BM_Gather/27', undefined, { cpu_time: 1, bytes_per_second: 2e9 }),
        run('BM_Gather/251', undefined, { cpu_time: 1, bytes_per_second: 8e9 }),
      ],
      row: { benchmark: 'BM_Frag/27', baseline: 'BM_Gather/27', 'time ratio': '2.00x' },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const { rows } = table({ prog: c.runs });
      assert.equal(rows.length, 1);
      for (const [k, v] of Object.entries(c.row)) assert.equal(rows[0][k], v, k);
    });
  }
});

test('a benchmark labelled "alone" shows its time with no baseline or ratio', () => {
  const { rows, notes } = table({ log: [run('BM_DisabledDebug', 'alone', { cpu_time: 1.5 })] });
  assert.deepEqual(rows, [
    {
      program: 'log',
      benchmark: 'BM_DisabledDebug',
      ours: '1.50 ns',
      baseline: '-',
      'baseline time': '-',
      'time ratio': '-',
      throughput: '-',
      goal: '-',
      result: '-',
      'peak RSS': '-',
      'baseline RSS': '-',
      'RSS ratio': '-',
    },
  ]);
  assert.deepEqual(notes, []);
});

test("every row shows its own peak resident memory and its baseline's, with their ratio", () => {
  const mib = 1024 * 1024;
  const { header, rows } = table({
    prog: [
      run('BM_A', 'vs BM_Base', { cpu_time: 2, peak_rss: 24 * mib }),
      run('BM_Base', undefined, { cpu_time: 1, peak_rss: 12 * mib }),
      run('BM_B', 'vs BM_Base', { cpu_time: 3, peak_rss: 42.25 * mib }),
      run('BM_Other', undefined, { cpu_time: 3, peak_rss: 11 * mib }),
    ],
    small: [run('BM_C', 'vs BM_D', { cpu_time: 2, peak_rss: 3 * mib }), run('BM_D', undefined, { cpu_time: 1 })],
  });
  assert.deepEqual(header.slice(-3), ['peak RSS', 'baseline RSS', 'RSS ratio']);
  assert.deepEqual(
    rows.map((r) => [r.program, r.benchmark, r['peak RSS'], r['baseline RSS'], r['RSS ratio']]),
    [
      ['prog', 'BM_A', '24.0 MiB', '12.0 MiB', '2.00x'],
      ['prog', 'BM_B', '42.3 MiB', '12.0 MiB', '3.52x'],
      ['small', 'BM_C', '3.0 MiB', '-', '-'],
    ],
  );
});

test('a "memory" row shows what is held resident beside the size of its data', () => {
  const mib = 1024 * 1024;
  const { rows } = table({
    wifi: [run('BM_Known5000Resident/iterations:1', 'memory', { cpu_time: 9, resident_bytes: 30 * mib, data_bytes: 12 * mib })],
  });
  assert.deepEqual(
    rows.map((r) => [r.benchmark, r.ours, r.baseline, r['peak RSS'], r['baseline RSS'], r['RSS ratio']]),
    [['BM_Known5000Resident/iterations:1', '-', 'its data', '30.0 MiB', '12.0 MiB', '2.50x']],
  );
});

test('a program left out of the table, or a baseline that did not run, is noted', () => {
  const { rows, notes } = table({
    lonely: [run('BM_Ours', undefined, { cpu_time: 1 }), run('BM_StdSort', undefined, { cpu_time: 1 })],
    broken: [run('BM_X', 'vs BM_Missing', { cpu_time: 1 })],
    garbled: '{ not json',
  });
  assert.deepEqual(rows, []);
  assert.equal(notes.length, 4);
  assert.ok(notes.includes('note: lonely: no benchmark beside a baseline'));
  assert.ok(notes.includes('note: broken: BM_X names baseline BM_Missing, which did not run'));
  assert.ok(notes.includes('note: broken: no benchmark beside a baseline'));
  assert.ok(notes.some((n) => n.includes('garbled.json')));
});

test('a program whose aggregates hold NaN or inf keeps its rows', () => {
  const text = JSON.stringify({
    context: {},
    benchmarks: [
      run('BM_Ours', 'vs BM_Plain; goal <= 3x', { cpu_time: 20, growth: 0 }),
      run('BM_Plain', undefined, { cpu_time: 10 }),
      { ...run('BM_Ours_cv', undefined, { cpu_time: 1, growth: 0 }), run_type: 'aggregate', aggregate_name: 'cv' },
    ],
  })
    .replace('"growth":0}', '"growth":NaN}')
    .replace('"growth":0,', '"growth":-inf,');
  const { rows, notes } = table({ counters: text });
  assert.deepEqual(notes, []);
  assert.equal(rows.length, 1);
  assert.equal(rows[0].benchmark, 'BM_Ours');
  assert.equal(rows[0]['time ratio'], '2.00x');
});

test('each row prints its goal and whether it was met, and the counts close the table', async (t) => {
  const pair = (label, ours) => [run('BM_Ours', label, { cpu_time: ours }), run('BM_Plain', undefined, { cpu_time: 100 })];
  const cases = [
    { what: 'at most, exactly on the bound', runs: pair('vs BM_Plain; goal <= 3x', 300), goal: '<= 3x', result: 'met' },
    { what: 'at most, over it', runs: pair('vs BM_Plain; goal <= 3x', 301), goal: '<= 3x', result: 'missed' },
    { what: 'at least', runs: pair('vs BM_Plain; goal >= 0.5x', 40), goal: '>= 0.5x', result: 'missed' },
    { what: 'a floor says so', runs: pair('vs BM_Plain; floor; goal <= 20x', 1500), goal: '<= 20x (floor)', result: 'met' },
    { what: 'no goal named', runs: pair('vs BM_Plain', 100), goal: 'none', result: '-' },
    {
      what: 'NAME_Baseline pairing with a goal alone in the label',
      runs: [run('BM_Scan', 'goal <= 5x', { cpu_time: 600 }), run('BM_Scan_Baseline', undefined, { cpu_time: 100 })],
      goal: '<= 5x',
      result: 'missed',
    },
    {
      what: 'a memory row against its data',
      runs: [run('BM_Resident/iterations:1', 'memory; goal <= 2.5x', { cpu_time: 9, resident_bytes: 25, data_bytes: 10 })],
      goal: '<= 2.5x',
      result: 'met',
    },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const { rows, notes } = table({ prog: c.runs });
      assert.equal(rows.length, 1);
      assert.equal(rows[0].goal, c.goal);
      assert.equal(rows[0].result, c.result);
      assert.deepEqual(notes, []);
    });
  }
  await t.test('the counts', () => {
    const { goals } = table({ a: pair('vs BM_Plain; goal <= 3x', 200), b: pair('vs BM_Plain; goal <= 1x', 200), c: pair('vs BM_Plain', 1) });
    assert.equal(goals, 'goals: 1 met, 1 missed, 1 without a goal');
  });
  await t.test('a label part that is not understood is noted', () => {
    const { notes } = table({ prog: pair('vs BM_Plain; goal < 3', 100) });
    assert.deepEqual(notes, ['note: prog: BM_Ours has a label part that is not understood: "goal < 3"']);
  });
});
