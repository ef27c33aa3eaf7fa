// What the README's Commands section tells a person who runs them: each
// command of run.sh opens an item of its own, the first build's length is
// said before it starts, and a root is never named by a path that holds
// only from one directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const readme = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'README.md'), 'utf8');
const commands = readme.slice(readme.indexOf('## Commands'), readme.indexOf('## Layout'));

test('each run.sh command is an item of its own', () => {
  for (const command of ['./run.sh mail', './run.sh diagmode', './run.sh bench', './run.sh fuzz']) {
    const opening = new RegExp('^- `' + command.replace(/[.]/g, '\\.') + '[ `]', 'm');
    assert.match(commands, opening, command);
  }
});

test('the first build is said to take minutes', () => {
  assert.match(commands, /first build takes minutes \(about 548 s/);
});

test('TESSEL_ROOT is set only to an absolute path', () => {
  for (const [, value] of commands.matchAll(/TESSEL_ROOT=([^\s`]+)/g))
    assert.ok(value.startsWith('/') || value.startsWith('$'), `TESSEL_ROOT=${value}`);
});
