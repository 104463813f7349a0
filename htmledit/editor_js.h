#pragma once
// The page and the bridge script of the HTML editing surface (ASCII only).

// The shell every document is loaded into. The policy lets nothing load but
// what the editor needs: only our injected bridge runs (no script source is
// allowed, so neither <script> elements nor event attributes of a document
// run; 'unsafe-eval' is what the toolkit's script calls need), styles are the
// shell's own and the documents' inline ones (no style sheet is fetched), and
// pictures come from data: addresses and from the web (templates that become
// mail or web pages address their pictures there). Local files are refused:
// a document could otherwise read any file, or a device without end, as a
// picture. A refused picture shows as a broken one.
static const char kEditorShellPage[] = R"HTML(<!DOCTYPE html>
<html data-vt-shell="1"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: http: https:; object-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'">
<style>
body { margin: 4px; font-family: "Times New Roman", "Liberation Serif", serif; font-size: 12pt; min-height: 90vh; }
tov-macro { display: inline; font-family: monospace; white-space: pre-wrap; border: 1px dotted #806000;
  background: #fff8d8; color: #604000; cursor: pointer; }
tov-macro::before { content: "\2039MACRO\203A"; font-size: 7pt; color: #ffffff; background: #a07000; margin-right: 2px; }
tov-macro::after { content: "\2039/MACRO\203A"; font-size: 7pt; color: #ffffff; background: #a07000; margin-left: 2px; }
tov-tag { display: inline; }
tov-tag::before { content: attr(data-text); font-size: 7pt; color: #ffffff; background: #607080; }
span[data-vt-glyph] { display: inline; }
span[data-vt-glyph]::before { content: "\2039" attr(data-text) "\203A"; font-size: 7pt; color: #ffffff;
  background: #3070a0; }
</style></head><body></body></html>)HTML";

// Installed into every page at document end, before any document is loaded.
static const char kEditorBridgeScript[] = R"JS((function () {
  if (window.vt) return;
  var vt = {};
  window.vt = vt;
  // A document's names and ids become properties of the document (and its
  // forms' fields of the form) that hide the real ones: <img name="body">
  // makes document.body the picture. Every reference the bridge needs is
  // taken here, before any document is loaded, and the methods of nodes a
  // document made are called through their prototypes.
  var doc = document, body = doc.body;
  function bound(proto, name) { return proto[name].bind(doc); }
  function method(proto, name) {
    var f = proto[name];
    return function (self, a, b) { return f.call(self, a, b); };
  }
  function getter(proto, name) {
    for (var p = proto; p; p = Object.getPrototypeOf(p)) {
      var d = Object.getOwnPropertyDescriptor(p, name);
      if (d) { var g = d.get; return function (self) { return g.call(self); }; }
    }
    return function () { return null; };
  }
  var createComment = bound(Document.prototype, 'createComment');
  var createElement = bound(Document.prototype, 'createElement');
  var createTreeWalker = bound(Document.prototype, 'createTreeWalker');
  var createRange = bound(Document.prototype, 'createRange');
  var byTagName = bound(Document.prototype, 'getElementsByTagName');
  var listen = EventTarget.prototype.addEventListener.bind(doc);
  var getSelection = window.getSelection.bind(window);
  var queryCommandSupported = bound(Document.prototype, 'queryCommandSupported');
  var queryCommandEnabled = bound(Document.prototype, 'queryCommandEnabled');
  var queryCommandState = bound(Document.prototype, 'queryCommandState');
  var queryCommandValue = bound(Document.prototype, 'queryCommandValue');
  var execCommand = bound(Document.prototype, 'execCommand');
  var hasFocusNow = getter(Document.prototype, 'activeElement');
  var parentOf = getter(Node.prototype, 'parentNode');
  var parentElementOf = getter(Node.prototype, 'parentElement');
  var nodeTypeOf = getter(Node.prototype, 'nodeType');
  var replaceChild = method(Node.prototype, 'replaceChild');
  var insertBefore = method(Node.prototype, 'insertBefore');
  var closest = method(Element.prototype, 'closest');
  var scrollIntoView = method(Element.prototype, 'scrollIntoView');
  var selectAll = method(Element.prototype, 'querySelectorAll');
  var selectAllIn = method(DocumentFragment.prototype, 'querySelectorAll');
  function within(root, selector) {
    return root instanceof DocumentFragment ? selectAllIn(root, selector) : selectAll(root, selector);
  }
  function post(text) {
    try { window.webkit.messageHandlers.tovhost.postMessage(text); } catch (e) {}
  }
  vt.rules = [];
  vt.setRules = function (rules) { vt.rules = rules; return true; };
  function swallowed(e) {
    for (var i = 0; i < vt.rules.length; i++) {
      var r = vt.rules[i];
      if (r[0] === e.keyCode && (!r[1] || e.ctrlKey)) return true;
    }
    return false;
  }
  function onKey(e, up) {
    if (swallowed(e)) { e.preventDefault(); e.stopPropagation(); }
    post('key ' + (up ? 'u ' : 'd ') + e.keyCode + ' ' +
         ((e.ctrlKey ? 1 : 0) | (e.shiftKey ? 2 : 0) | (e.altKey ? 4 : 0)));
  }
  listen('keydown', function (e) { onKey(e, false); }, true);
  listen('keyup', function (e) { onKey(e, true); }, true);
  // A keypress of a character carries the character code ('r' is 114, as
  // F3's key code): only keys that type nothing are matched.
  listen('keypress', function (e) { if (!e.charCode && swallowed(e)) e.preventDefault(); }, true);
  listen('contextmenu', function (e) { e.preventDefault(); post('menu'); }, true);
  listen('click', function (e) {
    var t = e.target;
    if (t && nodeTypeOf(t) !== 1) t = parentElementOf(t);
    var m = t ? closest(t, 'a, tov-macro') : null;
    if (!m) return;
    e.preventDefault();
    if (m.tagName.toLowerCase() !== 'tov-macro') return;
    var all = byTagName('tov-macro');
    for (var i = 0; i < all.length; i++) if (all[i] === m) { post('macro ' + i); break; }
  }, true);
  listen('submit', function (e) { e.preventDefault(); }, true);
  listen('selectionchange', function () { post('sel'); });

  // A small picture before every comment, so field marks can be seen; the
  // pictures never reach the saved text.
  // Pictures are added to a fragment before it joins the page: one change
  // of the page instead of one per comment.
  function addGlyphs(root) {
    var walker = createTreeWalker(root, NodeFilter.SHOW_COMMENT);
    var list = [];
    while (walker.nextNode()) list.push(walker.currentNode);
    for (var j = 0; j < list.length; j++) {
      if (list[j].data.indexOf('vtov:') === 0) continue;
      var s = createElement('span');
      s.setAttribute('data-vt-glyph', '');
      s.setAttribute('contenteditable', 'false');
      s.setAttribute('data-text', list[j].data);
      insertBefore(parentOf(list[j]), s, list[j]);
    }
  }
  vt.glyphs = function () {
    var old = within(body, 'span[data-vt-glyph]');
    for (var i = 0; i < old.length; i++) old[i].remove();
    addGlyphs(body);
  };
  // TOV elements arrive as comments "vtov:KIND PARTS" (parts: CP1252 bytes,
  // %XX for all but plain ASCII), which the parser keeps where they stand.
  // In the document they become inert elements that keep the carried text,
  // and leave as the same comments.
  var cp1252 = [0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160, 0x2039,
    0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x2DC, 0x2122,
    0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178];
  function decode(text) {
    return text.replace(/%([0-9A-Fa-f]{2})/g, function (m, h) {
      var b = parseInt(h, 16);
      return String.fromCharCode(b >= 0x80 && b < 0xA0 ? cp1252[b - 0x80] : b);
    });
  }
  function unpack(root) {
    var walker = createTreeWalker(root, NodeFilter.SHOW_COMMENT);
    var list = [];
    while (walker.nextNode()) list.push(walker.currentNode);
    for (var i = 0; i < list.length; i++) {
      var c = list[i], d = c.data, parts = d.split(' ');
      var e = null;
      if (d.indexOf('vtov:m ') === 0 && parts.length === 3) {
        e = createElement('tov-macro');
        e.textContent = decode(parts[2]);
      } else if (d.indexOf('vtov:t ') === 0 && parts.length === 2) {
        e = createElement('tov-tag');
        e.setAttribute('data-text', decode(parts[1]));
      }
      if (!e) continue;
      e.setAttribute('contenteditable', 'false');
      e.setAttribute('data-vtov', d.substring(5));
      replaceChild(parentOf(c), e, c);
    }
  }
  function pack(root) {
    var list = within(root, 'tov-macro[data-vtov], tov-tag[data-vtov]');
    for (var i = 0; i < list.length; i++)
      replaceChild(parentOf(list[i]), createComment('vtov:' + list[i].getAttribute('data-vtov')), list[i]);
  }

  // The selection's range while it lies in the document, else null.
  function range() {
    var sel = getSelection();
    if (!sel || sel.rangeCount === 0) return null;
    var r = sel.getRangeAt(0);
    if (!body.contains(r.commonAncestorContainer) && r.commonAncestorContainer !== body)
      return null;
    return r;
  }
  function select(r) {
    var sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }
  // Text nodes of the body in document order (glyphs have none).
  function textNodes() {
    var walker = createTreeWalker(body, NodeFilter.SHOW_TEXT);
    var list = [];
    while (walker.nextNode()) list.push(walker.currentNode);
    return list;
  }
  // The HTML inside a copy of document content, without the glyphs.
  function markupOf(copy) {
    var g = within(copy, 'span[data-vt-glyph]');
    for (var i = 0; i < g.length; i++) g[i].remove();
    pack(copy);
    // The stand-ins for "<" and ">" of attribute values leave as references
    // whatever the text is converted to.
    return copy.innerHTML.replace(/\ufe64/g, '&#65124;').replace(/\ufe65/g, '&#65125;');
  }
  // For the scripts of the editor window's commands.
  vt.range = range;
  vt.select = select;
  vt.textNodes = textNodes;
  vt.markupOf = markupOf;

  vt.caretToStart = function () {
    var r = createRange();
    r.setStart(body, 0);
    r.collapse(true);
    select(r);
  };
  vt.caretToEnd = function () {
    var r = createRange();
    r.selectNodeContents(body);
    r.collapse(false);
    select(r);
    return true;
  };
  vt.focus = function () {
    if (hasFocusNow(doc) !== body) {
      var sel = getSelection();
      var kept = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
      body.focus();
      if (kept) { sel.removeAllRanges(); sel.addRange(kept); }
    }
    return true;
  };
  // A document is parsed as the body's content, made ready apart from the
  // page and then put in the body at once.
  vt.load = function (html) {
    var r = createRange();
    r.selectNodeContents(body);
    var frag = r.createContextualFragment(html);
    unpack(frag);
    addGlyphs(frag);
    body.textContent = '';
    body.appendChild(frag);
    vt.caretToStart();
    return true;
  };
  // "H" and the markup: a text read back is told apart from a failure.
  // Characters beyond 16 bits leave as references: the text is fetched in
  // pieces, and a piece must not end inside one.
  vt.getHtml = function () {
    return 'H' + markupOf(body.cloneNode(true)).replace(/[\ud800-\udbff][\udc00-\udfff]/g, function (pair) {
      return '&#' + pair.codePointAt(0) + ';';
    });
  };
  vt.paste = function (html) {
    var r = range();
    if (!r) return false;
    r.deleteContents();
    var frag = r.createContextualFragment(html);
    unpack(frag);
    var last = frag.lastChild;
    r.insertNode(frag);
    if (last) {
      var after = createRange();
      after.setStartAfter(last);
      after.collapse(true);
      select(after);
    }
    vt.glyphs();
    return true;
  };
  vt.query = function (cmd) {
    var f = 0;
    try {
      if (queryCommandSupported(cmd)) f |= 1;
      if (queryCommandEnabled(cmd)) f |= 2;
      if (queryCommandState(cmd)) f |= 4;
    } catch (e) {}
    return f;
  };
  vt.value = function (cmd) {
    try { return String(queryCommandValue(cmd)); } catch (e) { return ''; }
  };
  vt.exec = function (cmd, value) {
    if (!range()) return false;
    execCommand('styleWithCSS', false, false);
    return execCommand(cmd, false, value);
  };
  // A macro element's carried text "m OPEN CODE".
  vt.macro = function (i) {
    var m = byTagName('tov-macro')[i];
    return m ? m.getAttribute('data-vtov') : null;
  };
  vt.setMacro = function (i, code) {
    var m = byTagName('tov-macro')[i];
    if (!m) return false;
    var parts = (m.getAttribute('data-vtov') || '').split(' ');
    if (parts.length !== 3 || parts[0] !== 'm') return false;
    m.setAttribute('data-vtov', parts[0] + ' ' + parts[1] + ' ' + code);
    m.textContent = decode(code);
    return true;
  };
  // The caret as (index of text node, offset), the node before it when the
  // caret stands between elements.
  function position(container, offset, nodes) {
    if (container.nodeType === 3) return [nodes.indexOf(container), offset];
    var probe = createRange();
    var idx = -1;
    for (var i = 0; i < nodes.length; i++) {
      probe.setStart(container, offset);
      if (probe.comparePoint(nodes[i], 0) < 0) idx = i; else break;
    }
    return idx < 0 ? [0, 0] : [idx, nodes[idx].data.length];
  }
  vt.beforeCaret = function () {
    var r = range();
    if (!r) return '';
    var nodes = textNodes();
    if (!nodes.length) return '';
    var p = position(r.endContainer, r.endOffset, nodes);
    var n = p[0], o = p[1], out = '';
    while (n >= 0) {
      var data = nodes[n].data;
      while (o > 0) {
        var ch = data.charAt(o - 1);
        if ('0123456789.,/'.indexOf(ch) < 0) return out;
        out = ch + out;
        o--;
      }
      n--;
      if (n >= 0) o = nodes[n].data.length;
    }
    return out;
  };
  vt.collapseEnd = function () {
    var r = range();
    if (!r) return false;
    r.collapse(false);
    select(r);
    return true;
  };
  vt.selectNext = function (open, close) {
    var r = range();
    if (!r) return false;
    var nodes = textNodes();
    if (!nodes.length) return false;
    var p = position(r.startContainer, r.startOffset, nodes);
    var n = p[0], o = p[1], start = null;
    for (; n < nodes.length; n++, o = 0) {
      var at = nodes[n].data.indexOf(open, o);
      if (at >= 0) { start = [n, at]; o = at + open.length; break; }
    }
    if (!start) return false;
    var end = null;
    for (; n < nodes.length; n++, o = 0) {
      var c = nodes[n].data.indexOf(close, o);
      if (c >= 0) { end = [n, c + close.length]; break; }
    }
    if (!end) { var last = nodes.length - 1; end = [last, nodes[last].data.length]; }
    var s = createRange();
    s.setStart(nodes[start[0]], start[1]);
    s.setEnd(nodes[end[0]], end[1]);
    select(s);
    var el = parentElementOf(nodes[start[0]]);
    if (el) scrollIntoView(el, {block: 'nearest'});
    return true;
  };
  vt.selectedText = function () {
    var sel = getSelection();
    return sel ? sel.toString() : '';
  };
  vt.paragraphsToDivs = function () {
    var ps = byTagName('p');
    for (var i = ps.length - 1; i >= 0; i--) {
      var p = ps[i], d = createElement('div');
      if (p.hasAttribute('align')) d.setAttribute('align', p.getAttribute('align'));
      if (p.style && p.style.textAlign) d.style.textAlign = p.style.textAlign;
      while (p.firstChild) d.appendChild(p.firstChild);
      replaceChild(parentOf(p), d, p);
    }
    return true;
  };
})();)JS";
