// The injected conversation scripts: what they post to the application's
// handlers, the viewport and padding, quotes, attributions, attachment
// elements, large-attachment links, the selection and error reporting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './script_page.mjs';

const baseConstants = {
  'viewport-width': 320,
  'initial-scale': -1,
  padding: '0px 16px 0px 16px',
  collapseQuotedContent: true,
  localizedStrings: { SHOW_QUOTED_CONTENT: 'Show quoted text' },
  outdentedAttributionsPattern: '^\\s*On .* wrote:\\s*$',
};

function page(body, { constants = {}, head = '', beforeScripts } = {}) {
  const p = openPage({
    html: `<html><head>${head}</head><body data-box="0,0,320,600">${body}</body></html>`,
    constants: { ...baseConstants, ...constants },
    beforeScripts,
  });
  assert.equal(p.loadError, null, String(p.loadError && p.loadError.stack));
  return p;
}

const lines = (n, text = 'line') => Array.from({ length: n }, (_, i) => `<div data-box="0,${i * 20},300,20">${text}</div>`).join('');

test('the load sequence posts to the handlers in order', async (t) => {
  const cases = [
    { name: 'a plain message: no links, no content-ID images, nothing reformatted',
      body: '<p>Hello</p>',
      expect: [['FinishedParsingParcelinkNodes', []], ['FinishedReformattingMessage', false]] },
    { name: 'content-ID images are reported once, with element IDs given where missing',
      body: '<img src="cid:part1@x"><img id="own" src="cid:part2@x"><img src="https://example.com/a.png">',
      expect: [['FinishedParsingParcelinkNodes', []],
        ['FoundImageCIDAttachments', [{ src: 'cid:part1@x', elementID: 'part1@x', contentID: 'part1@x' },
          { src: 'cid:part2@x', elementID: 'own', contentID: 'part2@x' }]],
        ['FinishedReformattingMessage', false]] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = page(c.body);
      const posted = p.posted.filter((m) => m.name !== 'MCVLog').map((m) => [m.name, m.body]);
      assert.deepEqual(posted, c.expect);
      assert.deepEqual(p.messages('MCVError'), []);
    });
  }
});

test('viewport meta tag', async (t) => {
  await t.test('written from the constants, the initial scale of -1 too', () => {
    const p = page('<p>x</p>');
    const metas = p.document.querySelectorAll('meta[name=viewport]');
    assert.equal(metas.length, 1);
    assert.equal(metas[0].getAttribute('content'), 'width = 320, initial-scale = -1');
    assert.equal(p.window.getViewportWidth(), 320);
  });
  await t.test("the message's own tag is the one used", () => {
    const p = page('<p>x</p>', { head: '<meta name="viewport" content="width=device-width">' });
    assert.equal(p.document.querySelectorAll('meta[name=viewport]').length, 1);
    assert.equal(p.document.querySelector('meta[name=viewport]').getAttribute('content'), 'width = 320, initial-scale = -1');
  });
  await t.test('a width change to the current document width rewrites the tag without reformatting', () => {
    const p = openPage({
      html: '<html><head></head><body data-box="0,0,360,600"><div data-box="0,0,300,20">x</div></body></html>',
      constants: { ...baseConstants, 'viewport-width': 400 },
    });
    assert.deepEqual(p.messages('FinishedReformattingMessage'), [false]);
    p.clearPosted();
    p.setConstants({ 'viewport-width': 360 });
    assert.equal(p.document.querySelector('meta[name=viewport]').getAttribute('content'), 'width = 360, initial-scale = -1');
    assert.deepEqual(p.messages('FinishedReformattingMessage'), []);
    assert.ok(!p.logs().some((l) => l.startsWith('[MDR]: Reformat is necessary')));
  });
  await t.test('without a tag the width is not a number', () => {
    const p = page('<p>x</p>');
    p.document.querySelector('meta[name=viewport]').remove();
    assert.ok(Number.isNaN(p.window.getViewportWidth()));
  });
});

test('formatting style sheet and padding', async (t) => {
  const sheet = (p) => p.document.head.firstElementChild;
  await t.test('one titled sheet first in the head, its body rule holding the padding', () => {
    const p = page('<p>x</p>', { head: '<style>p { color: red }</style>' });
    assert.equal(sheet(p).getAttribute('title'), 'x-corvex-mail-formatting');
    assert.equal(sheet(p).getAttribute('type'), 'text/css');
    assert.equal(p.window.g_additionalBodyStyleRule.style.getPropertyValue('padding'), '0px 16px 0px 16px');
    assert.equal(p.window.g_additionalBodyStyleRule.style.getPropertyPriority('padding'), '');
    assert.equal(p.window.g_edgeToEdgeRule.style.getPropertyValue('width'), 'calc(100% + 16px + 16px)');
    assert.equal(p.window.g_edgeToEdgeRule.style.getPropertyValue('margin-left'), '-16px');
  });
  const wide = [
    { name: 'a wide layout makes the padding important', head: '', priority: 'important' },
    { name: 'unless the body already has 100% width', head: '<style>body { width: 100% }</style>', priority: '' },
    { name: 'or 100% minimum width', head: '<style>html > body { min-width: 100% }</style>', priority: '' },
  ];
  for (const c of wide) {
    await t.test(c.name, () => {
      const p = page('<p>x</p>', { head: c.head, constants: { useWideLayout: true } });
      assert.equal(p.window.g_additionalBodyStyleRule.style.getPropertyPriority('padding'), c.priority);
    });
  }
  await t.test('a padding change replaces the rule and restyles the edge-to-edge rule', () => {
    const p = page('<p>x</p>');
    p.setConstants({ padding: '4px 40px 4px 40px' });
    assert.equal(p.window.g_additionalBodyStyleRule.style.getPropertyValue('padding'), '4px 40px 4px 40px');
    assert.equal(p.window.g_edgeToEdgeRule.style.getPropertyValue('width'), 'calc(100% + 40px + 40px)');
    assert.equal(p.document.head.querySelectorAll('style[title="x-corvex-mail-formatting"]').length, 1);
  });
});

test('edge-to-edge images', async (t) => {
  const cases = [
    { name: 'a wide image spans the width', img: '<img id="i" width="500" corvex-width="1">', natural: 400,
      classes: ['x-corvex-edge-to-edge'], attributes: false },
    { name: 'both paddings over 30 px take the wide-margin class', img: '<img id="i">', natural: 400,
      padding: '0px 31px 0px 31px', classes: ['x-corvex-wide-margin-edge-to-edge'], attributes: false },
    { name: 'an image narrower than the text column is left alone', img: '<img id="i" height="10">', natural: 287,
      classes: [], attributes: true },
    { name: 'exactly the text column spans', img: '<img id="i" height="10">', natural: 288,
      classes: ['x-corvex-edge-to-edge'], attributes: false },
    { name: 'a width attribute alone disqualifies it', img: '<img id="i" width="500">', natural: 400,
      classes: [], attributes: true },
    { name: 'inside a quote it does not qualify', img: '<blockquote><img id="i" height="3"></blockquote>', natural: 400,
      classes: [], attributes: true },
    { name: 'inside a table it does not qualify', img: '<table><tr><td><img id="i" height="3"></td></tr></table>',
      natural: 400, classes: [], attributes: true },
    { name: 'an inline static position disqualifies it', img: '<img id="i" height="3" style="position: static">',
      natural: 400, classes: [], attributes: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = page(c.img, {
        constants: c.padding ? { padding: c.padding } : {},
        head: `<style>body { padding: ${c.padding || '0px 16px 0px 16px'} }</style>`,
        beforeScripts: (w) => Object.defineProperty(w.document.getElementById('i'), 'naturalWidth', { value: c.natural }),
      });
      const image = p.byId('i');
      assert.deepEqual([...image.classList], c.classes);
      assert.equal(image.hasAttribute('width') || image.hasAttribute('height'), c.attributes);
    });
  }
  await t.test('an image still loading waits, then is styled when it loads', () => {
    let complete = false;
    const p = page('<img id="i">', {
      head: '<style>body { padding: 0px 16px }</style>',
      beforeScripts: (w) => {
        const image = w.document.getElementById('i');
        Object.defineProperty(image, 'complete', { get: () => complete });
        Object.defineProperty(image, 'naturalWidth', { value: 600 });
      },
    });
    const image = p.byId('i');
    assert.ok(image.hasAttribute('x-corvex-pending-edge-to-edge'));
    assert.deepEqual([...image.classList], []);
    complete = true;
    image.dispatchEvent(new p.window.Event('load'));
    assert.ok(!image.hasAttribute('x-corvex-pending-edge-to-edge'));
    assert.deepEqual([...image.classList], ['x-corvex-edge-to-edge']);
  });
});

test('collapsing quotes', async (t) => {
  const button = (p) => p.document.querySelector('a._CorvexShowQuotedContentButton');
  const cases = [
    { name: 'a quote that is not the last group, with 5 lines and 350 characters, stays open',
      body: `<blockquote id="q">${lines(4)}<div data-box="0,80,300,20">${'x'.repeat(350 - 16)}</div></blockquote><p>reply</p>`,
      hidden: false, button: false },
    { name: 'with 6 lines it is collapsed with a preview',
      body: `<blockquote id="q">${lines(6)}</blockquote><p>reply</p>`, hidden: true, button: true },
    { name: 'with 351 characters it is collapsed with a preview',
      body: `<blockquote id="q"><div data-box="0,0,300,20">${'x'.repeat(351)}</div></blockquote><p>reply</p>`,
      hidden: true, button: true },
    { name: 'line breaks count as lines',
      body: `<blockquote id="q">a<br>b<br>c<br>d<br>e<br>f<br>g</blockquote><p>reply</p>`, hidden: true, button: true },
    { name: 'a trailing quote followed only by white space is hidden without a button',
      body: `<p>reply</p><blockquote id="q">short</blockquote>\n  <div>  </div>`, hidden: true, button: false },
    { name: 'text hidden by display none does not count as following the last quote',
      body: `<p>reply</p><blockquote id="q">short</blockquote><div style="display: none">signature</div>`,
      hidden: true, button: false },
    { name: 'collapsing off leaves every quote open', constants: { collapseQuotedContent: false },
      body: `<blockquote id="q">${lines(6)}</blockquote>`, hidden: false, button: false },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = page(c.body, { constants: c.constants || {} });
      const quote = p.byId('q');
      assert.equal(quote.style.display === 'none', c.hidden);
      assert.equal(!!button(p), c.button);
      if (c.hidden) assert.notEqual(quote.getAttribute('preOffsetHeight'), null);
    });
  }

  await t.test('the preview: clipped copies around the localized label, and its tap posts the offsets', () => {
    const p = page(`<p data-box="0,0,300,40">reply</p><blockquote id="q" data-box="0,40,300,160">${lines(8).replace(/0,(\d+),300/g,
      (m, y) => `0,${Number(y) + 40},300`)}</blockquote><p data-box="0,200,300,20">more</p>`);
    const link = button(p);
    assert.equal(link.getAttribute('href'), '#');
    assert.equal(link.getAttribute('draggable'), 'false');
    const [head, label, tail] = link.children;
    assert.equal(label.className, 'button');
    assert.equal(label.textContent, 'Show quoted text');
    // Lines every 20 px from 40: the first starting 42 px below the top is at 100.
    assert.equal(head.style.getPropertyValue('height'), '60px');
    assert.equal(head.style.getPropertyPriority('overflow'), 'important');
    // The last line ending 42 px above the bottom (200) ends at 140.
    assert.equal(tail.style.getPropertyValue('height'), '60px');
    assert.equal(p.byId('q').getAttribute('preOffsetTop'), '40');
    link.setAttribute('data-box', '0,40,300,120');
    p.clearPosted();
    const click = new p.window.MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    assert.ok(click.defaultPrevented);
    assert.deepEqual(p.posted, [{ name: 'ExpandQuoteButtonTappedWithYOffset', body: { preOffsetTop: '40', currentOffsetTop: 40 } }]);
    assert.equal(p.byId('q').style.display, 'none');
  });

  await t.test("the preview copies carry none of the quote's element IDs", () => {
    const p = page(`<blockquote id="q">${lines(6)}<attachment id="att9"></attachment></blockquote><p>reply</p>`);
    assert.ok(button(p));
    assert.equal(p.document.querySelectorAll('[id="q"]').length, 1);
    assert.equal(p.document.querySelectorAll('[id="att9"]').length, 1);
    assert.equal(p.byId('att9').parentElement, p.byId('q'));
    p.window.set_state_for_attachment_cid('att9', 2);
    assert.equal(p.byId('att9').getAttribute('_mf_state'), '2');
  });

  await t.test('two adjacent top-level quotes with nothing between them collapse as one group', () => {
    const p = page(`<blockquote id="a">${lines(3)}</blockquote>\n<blockquote id="b">${lines(3)}</blockquote><p>reply</p>`);
    const group = p.byId('a').parentElement;
    assert.equal(group.localName, 'div');
    assert.equal(p.byId('b').parentElement, group);
    assert.equal(group.style.display, 'none');
    assert.equal(p.document.querySelectorAll('a._CorvexShowQuotedContentButton').length, 1);
    assert.notEqual(group.getAttribute('preOffsetTop'), null);
  });

  await t.test('quotes with text between them stay apart', () => {
    const p = page(`<blockquote id="a">${lines(3)}</blockquote>between<blockquote id="b">${lines(3)}</blockquote><p>reply</p>`);
    assert.equal(p.byId('a').parentElement, p.document.body);
    assert.equal(p.byId('b').parentElement, p.document.body);
  });

  await t.test('a nested quote is collapsed with its outermost quote only', () => {
    const p = page(`<blockquote id="outer">${lines(6)}<blockquote id="inner">${lines(6)}</blockquote></blockquote><p>r</p>`);
    assert.equal(p.byId('outer').style.display, 'none');
    assert.equal(p.byId('inner').style.display, '');
    assert.equal(p.byId('inner').getAttribute('preOffsetTop'), null);
  });
});

test('Outlook-style quotes are wrapped and collapsed without a preview', async (t) => {
  const separator = 'style="border:none;border-top:solid #E1E1E1 1.0pt;padding:3.0pt 0in 0in 0in"';
  await t.test('a separator line with a Microsoft paragraph starts the quote, the reply keeps its place', () => {
    const p = page(`<div class="WordSection1"><p class="MsoNormal" id="reply">My reply<o:p></o:p></p>` +
      `<div ${separator}><p class="msonormal"><b>From:</b> Ann</p></div>` +
      `<p class="MsoNormal">quoted one</p><p class="MsoNormal">quoted two</p></div>`);
    const wrappers = p.document.getElementsByClassName('x-corvex-outlook-blockquote');
    assert.equal(wrappers.length, 1);
    const wrapper = wrappers[0];
    assert.equal(wrapper.style.display, 'none');
    assert.match(wrapper.textContent, /From: Ann.*quoted one.*quoted two/s);
    assert.ok(!wrapper.contains(p.byId('reply')));
    assert.equal(p.byId('reply').nextElementSibling, wrapper);
    assert.equal(button(p), null);
  });
  await t.test('the reply-forward header after a rule starts one too', () => {
    const p = page(`<p id="reply">Reply</p><hr><div id="divRplyFwdMsg">From: Ann</div><div>quoted</div><p id="after">tail</p>`);
    const wrapper = p.document.querySelector('.x-corvex-outlook-blockquote');
    assert.ok(wrapper);
    assert.equal(wrapper.firstElementChild.localName, 'hr');
    assert.equal(wrapper.children.length, 3);
    assert.equal(p.byId('reply').nextElementSibling, wrapper);
    assert.equal(wrapper.nextElementSibling, p.byId('after'));
  });
  await t.test('without Microsoft markers ordinary quotes are used', () => {
    const p = page(`<div ${separator}><p class="Other">x</p></div><blockquote id="q">${lines(6)}</blockquote><p>r</p>`);
    assert.equal(p.document.querySelector('.x-corvex-outlook-blockquote'), null);
    assert.equal(p.byId('q').style.display, 'none');
  });
  function button(p) { return p.document.querySelector('a._CorvexShowQuotedContentButton'); }
});

test('outdented attributions move into a quote of their own', async (t) => {
  const cases = [
    { name: 'an attribution line before the quote',
      body: '<div id="attr">On Monday, Ann wrote:</div><blockquote id="q">quoted</blockquote>', fixed: ['attr'] },
    { name: 'a line break between them comes along',
      body: '<div>Hello</div><span id="attr">On Monday, Ann wrote:</span><br id="br"><blockquote id="q">quoted</blockquote>',
      fixed: ['attr', 'br'] },
    { name: 'text that is no attribution is left where it is',
      body: '<div id="attr">Regards, Bob</div><blockquote id="q">quoted</blockquote>', fixed: [] },
    { name: 'an attribution more than four nodes back is not reached',
      body: '<div id="attr">On Monday, Ann wrote:</div><p>1</p><p>2</p><p>3</p><p>4</p><blockquote id="q">quoted</blockquote>',
      fixed: [] },
    { name: "the attribution of a quote's parent is found from the parent's sibling",
      body: '<div id="attr">On Monday, Ann wrote:</div><div><blockquote id="q">quoted</blockquote></div>', fixed: ['attr'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = page(c.body, { constants: { collapseQuotedContent: false } });
      const made = p.document.querySelectorAll('blockquote[__corvex_fixed_attribute="true"]');
      assert.equal(made.length, c.fixed.length ? 1 : 0);
      if (!c.fixed.length) return;
      assert.equal(made[0].getAttribute('type'), 'cite');
      assert.deepEqual([...made[0].children].map((e) => e.id), c.fixed);
    });
  }
  await t.test('a deeper quote after a fixed one stops at the marker', () => {
    const p = page('<div>On Monday, Ann wrote:</div><blockquote id="q">x<div>On Sunday, Bob wrote:</div>' +
      '<blockquote id="inner">y</blockquote></blockquote>', { constants: { collapseQuotedContent: false } });
    assert.equal(p.document.querySelectorAll('blockquote[__corvex_fixed_attribute]').length, 2);
    p.window.fixOutdentedAttributions();
    assert.equal(p.document.querySelectorAll('blockquote[__corvex_fixed_attribute]').length, 2);
  });
});

test('attachment elements follow the states the application sets', async (t) => {
  const body = '<attachment id="att1" _mf_downloadableStatus="Tap to download" _mf_downloadingStatus="Downloading" ' +
    'title="report.pdf" data-box="10,20,100,40" style="width: 100px; height: 40px"></attachment>' +
    '<img src="cid:img1@x" data-box="0,100,50,50" style="width: 50px; height: 50px">';
  const steps = [
    { call: ['set_state_for_attachment_cid', 'att1', 2], attrs: { _mf_state: '2', action: 'Tap to download', progress: null } },
    { call: ['set_state_for_attachment_cid', 'att1', 3], attrs: { _mf_state: '3', action: 'Downloading', progress: '0.0' } },
    { call: ['set_progress_for_attachment_cid', 'att1', 0.5], attrs: { progress: '0.5' } },
    // The same state again changes nothing.
    { call: ['set_state_for_attachment_cid', 'att1', 3], attrs: { progress: '0.5' } },
    { call: ['set_state_for_attachment_cid', 'att1', 1], attrs: { _mf_state: '1', action: null, progress: null, title: 'report.pdf' } },
    { call: ['set_state_for_attachment_cid', 'img1@x', 2], id: 'img1@x', attrs: { _mf_state: '2' } },
  ];
  const p = page(body);
  for (const s of steps) {
    await t.test(`${s.call[0]}(${s.call.slice(1).join(', ')})`, () => {
      // As the application calls it: wrapped, with the arguments as an array.
      p.window.eval(`_try_catch_wrap(${s.call[0]}).apply(null, ${JSON.stringify(s.call.slice(1))});`);
      const element = p.byId(s.id || 'att1');
      for (const [name, value] of Object.entries(s.attrs)) assert.equal(element.getAttribute(name), value, name);
    });
  }
  await t.test('taps post the element ID and its rectangle', () => {
    p.clearPosted();
    p.byId('att1').click();
    p.byId('img1@x').click();
    assert.deepEqual(p.messages('AttachmentNodeWasTapped'), [
      { element_id: 'att1', rect: { x: 10, y: 20, width: 100, height: 40 } },
      { element_id: 'img1@x', rect: { x: 0, y: 100, width: 50, height: 50 } },
    ]);
  });
  await t.test('an image found by its source is tapped under its content ID', () => {
    const q = page('<img id="other" src="cid:c2@x">');
    q.byId('other').removeAttribute('id');
    q.window.set_state_for_attachment_cid('c2@x', 3);
    q.clearPosted();
    q.document.images[0].click();
    assert.deepEqual(q.messages('AttachmentNodeWasTapped').map((m) => m.element_id), ['c2@x']);
  });
});

test('calls the application makes with what the page does not hold change nothing', async (t) => {
  const calls = [
    ['set_state_for_attachment_cid', 'missing', 2],
    ['set_progress_for_attachment_cid', 'missing', 0.3],
    ['refreshImageWithContentID', 'missing'],
    ['imageAttachmentNodeFinishedDownloading', 'missing', '<img id="missing">'],
    ['imageAttachmentNodeFinishedDownloading', 'p1', '<img id="p1">'],
    ['replaceNodeWithIdWithHTML', 'missing', '<b>x</b>'],
    ['replaceNodeWithIdWithHTML', 'p1', ''],
    ['replaceNodeWithSrcWithHTML', 'cid:missing', '<b>x</b>'],
  ];
  for (const call of calls) {
    await t.test(`${call[0]}(${call.slice(1).join(', ')})`, () => {
      const p = page('<p id="p1">text</p>');
      const before = p.document.body.innerHTML;
      p.clearPosted();
      p.window.eval(`_try_catch_wrap(${call[0]}).apply(null, ${JSON.stringify(call.slice(1))});`);
      assert.equal(p.document.body.innerHTML, before);
      assert.deepEqual(p.posted, []);
    });
  }
});

test('attachment updates from the application', async (t) => {
  await t.test('refreshImageWithContentID forces the image to load again, content IDs compared in upper case', () => {
    const p = page('<img id="i" src="cid:Part1@X">');
    p.window.refreshImageWithContentID('PART1@x');
    assert.equal(p.byId('i').getAttribute('src'), 'cid:Part1@X?x-corvex-mail-forceupdate');
  });
  await t.test('a downloaded image replaces its attachment element and posts taps', () => {
    const p = page('<attachment id="c1"></attachment>', { head: '<style>body { padding: 0 16px }</style>' });
    p.window.imageAttachmentNodeFinishedDownloading('c1', '<img id="c1" src="x-attach://c1" data-box="0,0,30,30" style="width: 30px; height: 30px">');
    const image = p.byId('c1');
    assert.equal(image.localName, 'img');
    p.clearPosted();
    image.click();
    assert.deepEqual(p.messages('AttachmentNodeWasTapped'), [{ element_id: 'c1', rect: { x: 0, y: 0, width: 30, height: 30 } }]);
  });
  await t.test('replaceNodeWithSrcWithHTML takes an image first, then any element with that source', () => {
    const p = page('<iframe id="f" src="x-attach://a"></iframe><img id="i" src="x-attach://a">');
    p.window.replaceNodeWithSrcWithHTML('x-attach://a', '<b id="b1">1</b><b>2</b>');
    assert.equal(p.byId('i'), null);
    assert.ok(p.byId('f'));
    p.window.replaceNodeWithSrcWithHTML('x-attach://a', '<b id="b2">1</b>');
    assert.equal(p.byId('f'), null);
    assert.equal(p.document.body.querySelectorAll('b').length, 2);
  });
  await t.test('attachmentsInRange keys the attachments of a range by their IDs', () => {
    const p = page('<p id="a">one <attachment id="att" data-box="1,2,3,4"></attachment></p>' +
      '<p id="b"><img src="cid:c9@x" data-box="5,6,7,8"></p><p id="c"><attachment id="late"></attachment></p>');
    const range = p.document.createRange();
    range.setStartBefore(p.byId('a'));
    range.setEndAfter(p.byId('b'));
    const found = p.window.attachmentsInRange(range);
    assert.deepEqual(Object.keys(found), ['att', 'c9@x']);
    assert.equal(found.att[0], p.byId('att'));
    assert.deepEqual(JSON.parse(JSON.stringify(found['c9@x'][1])), { x: 5, y: 6, width: 7, height: 8 });
  });
});

test('large-attachment links are posted once, also when there are none', async (t) => {
  const cases = [
    { name: 'none', body: '<p>x</p>', entries: [], ids: [] },
    { name: 'the banner first, then each link, with only the attributes present',
      body: '<div class="x-corvex-parcelink" id="l1" data-url="https://files.example/get?r=UUID-1&k=2" data-size="2048" ' +
        'data-filename="a.mov" data-expiration=""></div>' +
        '<div class="x-corvex-parcelinkbanner other" data-size="0"><a href="https://files.example/all?sz=99">all</a></div>' +
        '<div class="x-corvex-parcelink" data-url="https://files.example/get?k=1&r=UUID-2" data-size="0">' +
        '<a href="https://files.example/x">no size</a></div>' +
        '<div class="x-corvex-parcelink extra" data-url="https://files.example/get?r=UUID-3"></div>' +
        '<div class="x-corvex-parcelink" data-url="https://files.example/get?usr=NOT-IT&r=UUID-4"></div>',
      entries: [
        { class: 'x-corvex-parcelinkbanner other', 'data-size': '99' },
        { class: 'x-corvex-parcelink', 'data-url': 'https://files.example/get?r=UUID-1&k=2', 'data-size': '2048', 'data-filename': 'a.mov' },
        { class: 'x-corvex-parcelink', 'data-url': 'https://files.example/get?k=1&r=UUID-2' },
        { class: 'x-corvex-parcelink', 'data-url': 'https://files.example/get?usr=NOT-IT&r=UUID-4' },
      ],
      ids: ['UUID-1', 'UUID-2', 'UUID-4'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = page(c.body);
      assert.deepEqual(p.messages('FinishedParsingParcelinkNodes'), [c.entries]);
      const ids = [...p.document.querySelectorAll('[class="x-corvex-parcelink"]')].map((e) => e.id);
      assert.deepEqual(ids, c.ids);
    });
  }
  await t.test('replaceNodeWithIdWithHTML puts the first node of the HTML in its place', () => {
    const p = page('<div class="x-corvex-parcelink" data-url="https://f.example/?r=U1"></div>');
    p.window.replaceNodeWithIdWithHTML('U1', '<attachment id="U1"></attachment><i>dropped</i>');
    assert.equal(p.byId('U1').localName, 'attachment');
    assert.equal(p.document.querySelector('i'), null);
  });
});

test('the selection is posted as HTML, data-detector links as plain spans', async (t) => {
  const p = page('<p id="p">Call <a href="tel:123" x-corvex-data-detectors="true">123</a> or <a id="l" href="https://x.example">here</a></p>');
  const select = (node) => {
    const selection = p.window.getSelection();
    selection.removeAllRanges();
    if (node) {
      const range = p.document.createRange();
      range.selectNodeContents(node);
      selection.addRange(range);
    }
    p.clearPosted();
    p.document.dispatchEvent(new p.window.Event('selectionchange'));
    return p.messages('TextSelected');
  };
  await t.test('a selection', () => {
    assert.deepEqual(select(p.byId('p')),
      ['Call <span>123</span> or <a id="l" href="https://x.example">here</a>']);
  });
  await t.test('nothing selected', () => assert.deepEqual(select(null), ['']));
});

test('errors are reported through MCVError and thrown again', async (t) => {
  await t.test('a wrapped function', () => {
    const p = page('<p>x</p>');
    p.clearPosted();
    p.window.eval('function boom() { throw new TypeError("bad thing"); }');
    const wrapped = p.window._try_catch_wrap(p.window.boom);
    assert.equal(p.window._try_catch_wrap(p.window.boom), wrapped);
    assert.equal(p.window._try_catch_wrap(wrapped), wrapped);
    assert.throws(() => wrapped(), /bad thing/);
    const [report] = p.messages('MCVError');
    assert.equal(report.name, 'TypeError');
    assert.equal(report.message, 'bad thing');
    assert.equal(typeof report.stack, 'string');
    assert.equal(report.error, '{}');
  });
  await t.test('a thrown value that is no error object', () => {
    const p = page('<p>x</p>');
    p.clearPosted();
    p.window.eval('function boom() { throw "just text"; }');
    assert.throws(() => p.window._try_catch_wrap(p.window.boom)());
    assert.deepEqual(p.messages('MCVError'), [{ name: 'string', message: 'just text', stack: '', error: '"just text"' }]);
  });
  await t.test('an event listener, which can still be removed', () => {
    const p = page('<p id="p">x</p>');
    p.window.eval('var calls = 0; function listener() { ++calls; throw new Error("in listener"); }');
    const target = p.byId('p');
    target.addEventListener('custom', p.window.listener);
    p.clearPosted();
    target.dispatchEvent(new p.window.Event('custom'));
    assert.equal(p.window.calls, 1);
    assert.deepEqual(p.messages('MCVError').map((e) => e.message).slice(0, 1), ['in listener']);
    target.removeEventListener('custom', p.window.listener);
    target.dispatchEvent(new p.window.Event('custom'));
    assert.equal(p.window.calls, 1);
  });
  await t.test('the window error handler', () => {
    const p = page('<p>x</p>');
    p.clearPosted();
    p.window.onerror('Script error here');
    assert.deepEqual(p.messages('MCVError').map((e) => [e.name, e.message]), [['Error', 'Script error here']]);
  });
  await t.test('an exception in the load sequence stops it there', () => {
    const p = openPage({
      html: '<html><head></head><body><p>x</p></body></html>',
      constants: { ...baseConstants, outdentedAttributionsPattern: '(' },
    });
    assert.ok(p.loadError instanceof p.window.SyntaxError);
    assert.equal(p.messages('MCVError')[0].name, 'SyntaxError');
    assert.deepEqual(p.messages('FinishedReformattingMessage'), []);
  });
});

test('MCVLog posts its text and writes it to the console', () => {
  const p = page('<p>x</p>');
  p.clearPosted();
  p.window.MCVLog('hello');
  p.window.MCVLog(42);
  assert.deepEqual(p.logs(), ['hello', '42']);
  assert.ok(p.consoleLines.includes('hello'));
});

test('relative heights of a body that lays out to nothing', async (t) => {
  const cases = [
    { name: 'a 100% height attribute', body: '<table id="e" height="100%"><tr><td>x</td></tr></table>', attr: '900', style: '900px' },
    { name: 'only the first element is changed', body: '<div id="e">x</div><div id="f">y</div>', attr: null, style: '900px' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const p = openPage({
        html: `<html><head><style>div, table { height: auto }</style></head><body data-box="0,0,320,4">${c.body}</body></html>`,
        constants: baseConstants,
      });
      assert.equal(p.byId('e').getAttribute('height'), c.attr);
      assert.equal(p.byId('e').style.height, c.style);
      assert.equal(p.byId('e').style.display, '');
      if (p.byId('f')) assert.equal(p.byId('f').style.height, '');
    });
  }
  await t.test('a body of some height is left alone', () => {
    const p = page('<div id="e">x</div>', { head: '<style>div { height: auto }</style>' });
    assert.equal(p.byId('e').style.height, '');
  });
});
