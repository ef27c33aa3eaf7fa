// The document reformatter: when it acts, what it changes, and its roll-back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './script_page.mjs';

const page = (body, constants = {}, head = '') => openPage({
  html: `<html><head>${head}</head><body data-box="0,0,320,400">${body}</body></html>`,
  constants: { 'viewport-width': 320, padding: '0px 0px 0px 0px', ...constants },
});

// Serialised markup without the traces an emptied style attribute leaves.
const normalized = (html) => html.replace(/ style=""/g, '').replace(/;"/g, '"');

const reformatLogs = (p) => p.logs().filter((line) => line.startsWith('[MDR]: '));

test('reformatting decisions at load', async (t) => {
  const cases = [
    { name: 'a document no wider than the viewport is left alone',
      body: '<div id="e" data-box="0,0,300,50">x</div>', posted: [false], changed: false },
    { name: 'an element 10 px past the goal is not touched',
      body: '<div id="e" data-box="0,0,330,50">x</div>', posted: [false], changed: false },
    { name: 'an element 11 px past the goal is resized',
      body: '<div id="e" data-box="0,0,331,50">x</div>', posted: [true], changed: true, width: '320px' },
    { name: 'a sender that asks for no reformatting gets none and nothing is posted',
      head: '<meta name="x-corvex-disable-message-reformatting" content="1">',
      body: '<div id="e" data-box="0,0,600,50">x</div>', posted: [], changed: false, skipped: true },
    { name: 'the constant shouldSkipReformatting stops it and nothing is posted',
      constants: { shouldSkipReformatting: true },
      body: '<div id="e" data-box="0,0,600,50">x</div>', posted: [], changed: false, skipped: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = page(c.body, c.constants, c.head);
      assert.equal(p.loadError, null);
      assert.deepEqual(p.messages('FinishedReformattingMessage'), c.posted);
      const e = p.byId('e');
      assert.equal(e.style.getPropertyValue('width') !== '', c.changed);
      if (c.width) {
        assert.equal(e.style.getPropertyValue('width'), c.width);
        assert.equal(e.style.getPropertyPriority('width'), 'important');
      }
      assert.equal(reformatLogs(p).includes('[MDR]: Skipping reformatting.'), !!c.skipped);
      if (!c.skipped && c.changed)
        assert.ok(reformatLogs(p).includes('[MDR]: Reformat is necessary. Goal: 320, actual: 331'));
    });
  }
});

test('the skip warning is logged even before logging is turned on', () => {
  const p = page('<div data-box="0,0,600,50">x</div>', { shouldSkipReformatting: true });
  p.clearPosted();
  p.window.g_documentReformatter.loggingEnabled = false;
  p.window.g_documentReformatter.reformat();
  p.window.g_documentReformatter.goalViewportWidth = 1;
  p.window.g_documentReformatter._log('an info line');
  assert.deepEqual(p.logs(), ['[MDR]: Skipping reformatting.']);
});

test('fixes by kind of element', async (t) => {
  const cases = [
    { name: 'an image is resized with its height in proportion',
      body: '<img id="e" width="640" data-box="0,0,640,200">',
      check: (e) => { assert.equal(e.style.width, '320px'); assert.equal(e.style.height, '100px'); } },
    { name: 'a table is rescaled first, wrapped and scaled',
      body: '<table id="e" data-box="0,0,640,100"><tr><td data-box="0,0,640,100">x</td></tr></table>',
      check: (e, p) => {
        assert.equal(e.style.transform, 'scale(0.5)');
        assert.equal(e.style.transformOrigin, '0 0');
        assert.equal(e.parentElement.className, 'x-corvex-transform-wrapper');
        assert.equal(e.parentElement.style.height, '50px');
        assert.ok(p.logs().includes('[MDR]:  - Rescaling <TABLE> element: height: 50'));
      } },
    { name: 'a span that overflows again after its resize is rescaled, displayed inline-block',
      head: '<style>span { display: inline }</style>',
      body: '<span id="e" data-box="0,0,640,20">x</span>',
      check: (e) => {
        assert.equal(e.style.getPropertyValue('display'), 'inline-block');
        assert.equal(e.style.getPropertyPriority('display'), 'important');
        assert.match(e.style.transform, /^scale\(/);
      } },
    { name: 'an image waiting for edge-to-edge styling is neither resized nor rescaled',
      body: '<img id="e" data-box="0,0,640,200">', loading: true,
      check: (e, p) => {
        assert.equal(e.style.width, '');
        assert.ok(p.logs().includes('[MDR]: Hit the same element. Stopping reformatting.'));
      } },
    { name: 'an element starting past the goal cannot be sanely rescaled',
      body: '<div id="e" data-box="330,0,100,20">x</div>',
      check: (e, p) => {
        assert.equal(e.style.width, '');
        assert.ok(p.logs().includes('[MDR]: Found element that could not be sanely rescaled.'));
      } },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = openPage({
        html: `<html><head>${c.head || ''}</head><body data-box="0,0,320,400">${c.body}</body></html>`,
        constants: { 'viewport-width': 320, padding: '0px 0px 0px 0px' },
        beforeScripts: (w) => {
          if (c.loading) Object.defineProperty(w.document.getElementById('e'), 'complete', { value: false });
        },
      });
      assert.equal(p.loadError, null);
      c.check(p.byId('e'), p);
    });
  }
});

test('an element inside a table makes the whole table the one fixed', () => {
  const p = page('<table id="t" data-box="0,0,300,100"><tr><td id="c" data-box="0,0,300,100">' +
    '<div id="d" data-box="0,0,500,100">x</div></td></tr></table>');
  const t = p.byId('t');
  assert.ok(p.logs().includes('[MDR]: Found a stray element inside of a table...'));
  assert.ok(p.logs().includes('[MDR]: Found <TABLE> element to reformat.'));
  assert.equal(t.getAttribute('width'), '500');
  assert.match(t.style.transform, /^scale\(0\.64\)$/);
  assert.equal(p.byId('d').style.width, '');
  assert.deepEqual(p.messages('FinishedReformattingMessage'), [true]);
  // The attribute is the document's own again after a roll-back.
  p.window.g_documentReformatter.rollbackAllChanges();
  assert.equal(t.getAttribute('width'), null);
  assert.equal(t.style.transform, '');
});

test('body paddings and the element position leave less room', () => {
  const p = page('<div id="e" data-box="20,0,600,50">x</div>', { padding: '0px 16px 0px 20px' },
    '<style>body { padding: 0 16px 0 20px }</style>');
  // 320 - 20 - 16 - 20
  assert.equal(p.byId('e').style.width, '264px');
});

test('roll-back restores the document as it was', async (t) => {
  const body = '<table id="t" style="width: 640px" data-box="0,0,640,100"><tr><td data-box="0,0,640,100">' +
    '<div id="d" data-box="0,0,640,100">x</div></td></tr></table><img id="i" data-box="0,0,700,70">';
  const p = page(body);
  const before = openPage({ html: `<html><head></head><body data-box="0,0,320,400">${body}</body></html>`,
    constants: { 'viewport-width': 2000 } }).document.body.innerHTML;
  const reformatter = p.window.g_documentReformatter;
  assert.ok(reformatter._appliedChanges.length > 0);
  assert.equal(reformatter.reformattedWidth, 320);
  await t.test('every change is undone, wrappers removed, the table attribute restored', () => {
    const count = reformatter._appliedChanges.length;
    reformatter.rollbackAllChanges();
    assert.equal(normalized(p.document.body.innerHTML), normalized(before));
    assert.equal(reformatter._appliedChanges.length, 0);
    assert.equal(p.document.getElementsByClassName('x-corvex-transform-wrapper').length, 0);
    assert.ok(p.logs().includes(`[MDR]: Rolling back [${count}] reformatted changes...`));
    assert.equal(reformatter.reformattedWidth, reformatter.currentDocumentViewportWidth());
  });
  await t.test('a property changed twice gets its own value back', () => {
    const q = page('<span id="e" style="width: 50%" data-box="0,0,640,20">x</span>', {},
      '<style>span { display: inline }</style>');
    const e = q.byId('e');
    const widthChanges = q.window.g_documentReformatter._appliedChanges.filter(
      (c) => c.element === e && c.property === 'width');
    assert.equal(widthChanges.length, 2);
    q.window.g_documentReformatter.rollbackAllChanges();
    assert.equal(e.getAttribute('style'), 'width: 50%;');
  });
});

test('a new viewport width undoes the first reformat before the second', () => {
  const p = page('<div id="e" data-box="0,0,640,50">x</div>');
  const e = p.byId('e');
  assert.equal(e.style.width, '320px');
  p.clearPosted();
  p.setConstants({ 'viewport-width': 400 });
  assert.equal(p.document.querySelector('meta[name=viewport]').getAttribute('content'), 'width = 400');
  assert.ok(p.logs().includes('[MDR]: Rolling back [1] reformatted changes...'));
  assert.equal(e.style.width, '400px');
  assert.deepEqual(p.messages('FinishedReformattingMessage'), [true]);
  assert.equal(p.window.g_documentReformatter._appliedChanges.length, 1);
});

test('a rescaled element with images still loading is rescaled again when the last one loads', () => {
  const p = openPage({
    html: '<html><head></head><body data-box="0,0,320,400"><table id="t" data-box="0,0,640,100"><tr>' +
      '<td data-box="0,0,640,100"><img id="a" data-box="0,0,10,10"><img id="b" data-box="0,0,10,10"></td></tr></table></body></html>',
    constants: { 'viewport-width': 320, padding: '0px 0px 0px 0px' },
    beforeScripts: (w) => {
      for (const id of ['a', 'b']) Object.defineProperty(w.document.getElementById(id), 'complete', { value: false });
    },
  });
  const t = p.byId('t');
  const rescales = () => p.logs().filter((l) => l.startsWith('[MDR]:  - Rescaling <TABLE>')).length;
  assert.equal(rescales(), 1);
  // The table grew while its images loaded.
  t.setAttribute('data-box', '0,0,640,300');
  p.byId('a').dispatchEvent(new p.window.Event('load'));
  assert.equal(rescales(), 1);
  p.byId('b').dispatchEvent(new p.window.Event('error'));
  assert.equal(rescales(), 2);
  assert.equal(p.document.getElementsByClassName('x-corvex-transform-wrapper').length, 1);
  assert.equal(t.parentElement.style.height, '150px');
  assert.equal(t.style.transform, 'scale(0.5)');
  // Nothing of the first rescale is left to undo.
  p.window.g_documentReformatter.rollbackAllChanges();
  assert.equal(t.style.width, '');
  assert.equal(t.style.transform, '');
  assert.equal(p.document.getElementsByClassName('x-corvex-transform-wrapper').length, 0);
});

test('elements that keep taking turns do not hold the page for ever', () => {
  const p = page('<div data-box="0,0,300,50">x</div><div data-box="0,60,300,50">y</div>');
  const reformatter = p.window.g_documentReformatter;
  let passes = 0;
  reformatter._rescalePass = () => { ++passes; return 'changed'; };
  p.clearPosted();
  assert.equal(reformatter.rescaleDocument(), true);
  // Two passes an element of the body, and one for the body.
  assert.equal(passes, 6);
  assert.deepEqual(p.logs(), ['[MDR]: Too many reformatting passes. Stopping reformatting.']);
});
