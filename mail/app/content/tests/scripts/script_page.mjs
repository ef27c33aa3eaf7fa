// A message page for the injected scripts' tests: a jsdom document with the
// four script texts evaluated in it, the application's eight message
// handlers recorded, the constants mirror the web-content bundle provides,
// and a small box layout (jsdom lays nothing out).
import fs from 'node:fs';
import path from 'node:path';
import Module, { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// Debian's node-jsdom lives in /usr/share/nodejs, which this Node (not
// Debian's build) does not search: add it to the global module paths, then
// require jsdom through createRequire.
const debianModules = '/usr/share/nodejs';
if (!(process.env.NODE_PATH || '').split(path.delimiter).includes(debianModules)) {
  process.env.NODE_PATH = [process.env.NODE_PATH, debianModules].filter(Boolean).join(path.delimiter);
  Module._initPaths();
}
const require = createRequire(import.meta.url);
const { JSDOM, VirtualConsole } = require('jsdom');

const here = path.dirname(fileURLToPath(import.meta.url));
export const resourcesDir = path.resolve(here, '../../resources');
// The order the application joins them in.
export const scriptTexts = ['attachment_elements.js', 'document_reformatter.js', 'parcelink_links.js', 'content_view.js'];

export const handlerNames = ['MCVLog', 'MCVError', 'AttachmentNodeWasTapped', 'FinishedParsingParcelinkNodes',
  'ExpandQuoteButtonTappedWithYOffset', 'FinishedReformattingMessage', 'FoundImageCIDAttachments', 'TextSelected'];

export function scriptSource() {
  return scriptTexts.map((name) => fs.readFileSync(path.join(resourcesDir, name), 'utf8')).join('');
}

// Box of an element before transforms: "x,y,width,height" in data-box, an
// inline pixel width or height over it; without data-box, the union of its
// children's boxes.
function ownBox(element) {
  let box;
  const boxText = element.getAttribute && element.getAttribute('data-box');
  if (boxText) {
    const [x, y, width, height] = boxText.split(',').map(Number);
    box = { x, y, width, height };
  } else {
    box = null;
    for (const child of element.children) {
      const b = ownBox(child);
      if (!box) box = { ...b };
      else {
        const right = Math.max(box.x + box.width, b.x + b.width), bottom = Math.max(box.y + box.height, b.y + b.height);
        box.x = Math.min(box.x, b.x); box.y = Math.min(box.y, b.y);
        box.width = right - box.x; box.height = bottom - box.y;
      }
    }
    box = box || { x: 0, y: 0, width: 0, height: 0 };
  }
  // Widths and heights do not apply to inline boxes.
  if (element.ownerDocument.defaultView.getComputedStyle(element).display === 'inline') return box;
  const width = /^([\d.]+)px$/.exec(element.style.width || '');
  if (width) box.width = Number(width[1]);
  const height = /^([\d.]+)px$/.exec(element.style.height || '');
  if (height) box.height = Number(height[1]);
  if (element.style.display === 'none') box = { x: box.x, y: box.y, width: 0, height: 0 };
  return box;
}

function scaleOf(element) {
  const m = /scale\(([\d.e+-]+)\)/.exec(element.style.transform || '');
  return m ? Number(m[1]) : 1;
}

// The box as drawn: scaled about the top left corner of every scaled
// element it is in (transform-origin 0 0, as the reformatter sets it).
function visualBox(element) {
  const box = ownBox(element);
  for (let node = element; node && node.nodeType === 1; node = node.parentElement) {
    const s = scaleOf(node);
    if (s === 1) continue;
    const origin = ownBox(node);
    box.x = origin.x + (box.x - origin.x) * s;
    box.y = origin.y + (box.y - origin.y) * s;
    box.width *= s;
    box.height *= s;
  }
  return box;
}

function installLayout(window, viewportWidth) {
  const { HTMLElement, Element, Range } = window;
  const rect = (b) => ({ left: b.x, top: b.y, width: b.width, height: b.height, right: b.x + b.width,
    bottom: b.y + b.height, x: b.x, y: b.y });
  Element.prototype.getBoundingClientRect = function () { return rect(visualBox(this)); };
  const define = (name, get) => Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get });
  define('offsetLeft', function () { return ownBox(this).x; });
  define('offsetTop', function () { return ownBox(this).y; });
  define('offsetParent', function () { return null; });
  define('offsetHeight', function () { return ownBox(this).height; });
  define('clientHeight', function () { return ownBox(this).height; });
  define('clientWidth', function () {
    if (this === this.ownerDocument.documentElement) return viewportWidth;
    if (this !== this.ownerDocument.body) return ownBox(this).width;
    // The body is as wide as what it draws.
    let right = ownBox(this).width;
    for (const element of this.getElementsByTagName('*')) {
      const b = visualBox(element);
      right = Math.max(right, b.x + b.width);
    }
    return Math.floor(right);
  });
  // One line per element holding text: its box.
  Range.prototype.getClientRects = function () {
    const node = this.startContainer;
    const element = node.nodeType === 3 ? node.parentElement : node;
    return element ? [rect(visualBox(element))] : [];
  };
  // What the web-content bundle adds to every page: the range's text as
  // the engine renders it (white space between blocks is none).
  Range.prototype.text = function () {
    return this.toString().replace(/\s+/g, ' ').trim();
  };
}

// Options: html (the document), constants (the mirror's contents),
// viewportWidth (the layout viewport), beforeScripts(window).
export function openPage({ html, constants = {}, viewportWidth = 320, beforeScripts } = {}) {
  const virtualConsole = new VirtualConsole();
  const consoleLines = [];
  virtualConsole.on('log', (line) => consoleLines.push(String(line)));
  const dom = new JSDOM(html, { runScripts: 'outside-only', virtualConsole, pretendToBeVisual: true });
  const { window } = dom;
  const posted = [];
  const handlers = {};
  for (const name of handlerNames) {
    // Bodies cross to the application as JSON, as the web view hands them on.
    handlers[name] = {
      postMessage: (body) => {
        const message = { name, body: JSON.parse(JSON.stringify(body)) };
        recordSeed(message);
        posted.push(message);
      },
    };
  }
  window.webkit = { messageHandlers: handlers };
  const values = { ...constants };
  window.externalConstants = {
    getValue: (key) => values[key],
    onChangeCallback: undefined,
  };
  installLayout(window, viewportWidth);
  if (beforeScripts) beforeScripts(window);
  let loadError = null;
  try {
    window.eval(scriptSource());
  } catch (e) {
    loadError = e;
  }
  const page = {
    window,
    document: window.document,
    posted,
    consoleLines,
    loadError,
    messages: (name) => posted.filter((m) => m.name === name).map((m) => m.body),
    logs: () => posted.filter((m) => m.name === 'MCVLog').map((m) => m.body),
    clearPosted: () => { posted.length = 0; },
    // A change as the bundle reports it: the values set, then the callback
    // with the keys that changed.
    setConstants: (changes) => {
      Object.assign(values, changes);
      const callback = window.externalConstants.onChangeCallback;
      if (callback) callback(Object.keys(changes));
    },
    byId: (id) => window.document.getElementById(id),
  };
  return page;
}

// With SCRIPT_MESSAGE_SEED_DIR set, every message the tests' pages post is
// written there as "<handler>\n<JSON body>", the seed form of the script
// message fuzz target.
const seedDir = process.env.SCRIPT_MESSAGE_SEED_DIR;
function recordSeed(message) {
  if (!seedDir) return;
  fs.mkdirSync(seedDir, { recursive: true });
  const text = `${message.name}\n${JSON.stringify(message.body)}`;
  let hash = 0;
  for (const c of text) hash = (hash * 31 + c.codePointAt(0)) >>> 0;
  fs.writeFileSync(path.join(seedDir, `${message.name}-${hash.toString(16)}`), text);
}
