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
  document.addEventListener('keydown', function (e) { onKey(e, false); }, true);
  document.addEventListener('keyup', function (e) { onKey(e, true); }, true);
  // A keypress of a character carries the character code ('r' is 114, as
  // F3's key code): only keys that type nothing are matched.
  document.addEventListener('keypress', function (e) { if (!e.charCode && swallowed(e)) e.preventDefault(); }, true);
  document.addEventListener('contextmenu', function (e) { e.preventDefault(); post('menu'); }, true);
  document.addEventListener('click', function (e) {
    var t = e.target;
    if (t && t.nodeType !== 1) t = t.parentElement;
    var m = t ? t.closest('a, tov-macro') : null;
    if (!m) return;
    e.preventDefault();
    if (m.tagName.toLowerCase() !== 'tov-macro') return;
    var all = document.getElementsByTagName('tov-macro');
    for (var i = 0; i < all.length; i++) if (all[i] === m) { post('macro ' + i); break; }
  }, true);
  document.addEventListener('submit', function (e) { e.preventDefault(); }, true);
  document.addEventListener('selectionchange', function () { post('sel'); });

  // A small picture before every comment, so field marks can be seen; the
  // pictures never reach the saved text.
  vt.glyphs = function () {
    var old = document.querySelectorAll('span[data-vt-glyph]');
    for (var i = 0; i < old.length; i++) old[i].remove();
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_COMMENT);
    var list = [];
    while (walker.nextNode()) list.push(walker.currentNode);
    for (var j = 0; j < list.length; j++) {
      if (list[j].data.indexOf('vtov:') === 0) continue;
      var s = document.createElement('span');
      s.setAttribute('data-vt-glyph', '');
      s.setAttribute('contenteditable', 'false');
      s.setAttribute('data-text', list[j].data);
      list[j].parentNode.insertBefore(s, list[j]);
    }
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
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_COMMENT);
    var list = [];
    while (walker.nextNode()) list.push(walker.currentNode);
    for (var i = 0; i < list.length; i++) {
      var c = list[i], d = c.data, parts = d.split(' ');
      var e = null;
      if (d.indexOf('vtov:m ') === 0 && parts.length === 3) {
        e = document.createElement('tov-macro');
        e.textContent = decode(parts[2]);
      } else if (d.indexOf('vtov:t ') === 0 && parts.length === 2) {
        e = document.createElement('tov-tag');
        e.setAttribute('data-text', decode(parts[1]));
      }
      if (!e) continue;
      e.setAttribute('contenteditable', 'false');
      e.setAttribute('data-vtov', d.substring(5));
      c.parentNode.replaceChild(e, c);
    }
  }
  function pack(root) {
    var list = root.querySelectorAll('tov-macro[data-vtov], tov-tag[data-vtov]');
    for (var i = 0; i < list.length; i++)
      list[i].parentNode.replaceChild(document.createComment('vtov:' + list[i].getAttribute('data-vtov')), list[i]);
  }

  // The selection's range while it lies in the document, else null.
  function range() {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0) return null;
    var r = sel.getRangeAt(0);
    if (!document.body.contains(r.commonAncestorContainer) && r.commonAncestorContainer !== document.body)
      return null;
    return r;
  }
  function select(r) {
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }
  // Text nodes of the body in document order (glyphs have none).
  function textNodes() {
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    var list = [];
    while (walker.nextNode()) list.push(walker.currentNode);
    return list;
  }
  // The HTML inside a copy of document content, without the glyphs.
  function markupOf(copy) {
    var g = copy.querySelectorAll('span[data-vt-glyph]');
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
    var r = document.createRange();
    r.setStart(document.body, 0);
    r.collapse(true);
    select(r);
  };
  vt.caretToEnd = function () {
    var r = document.createRange();
    r.selectNodeContents(document.body);
    r.collapse(false);
    select(r);
    return true;
  };
  vt.focus = function () {
    if (document.activeElement !== document.body) {
      var sel = window.getSelection();
      var kept = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
      document.body.focus();
      if (kept) { sel.removeAllRanges(); sel.addRange(kept); }
    }
    return true;
  };
  vt.load = function (html) {
    document.body.innerHTML = html;
    unpack(document.body);
    vt.glyphs();
    vt.caretToStart();
    return true;
  };
  vt.getHtml = function () {
    return markupOf(document.body.cloneNode(true));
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
      var after = document.createRange();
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
      if (document.queryCommandSupported(cmd)) f |= 1;
      if (document.queryCommandEnabled(cmd)) f |= 2;
      if (document.queryCommandState(cmd)) f |= 4;
    } catch (e) {}
    return f;
  };
  vt.value = function (cmd) {
    try { return String(document.queryCommandValue(cmd)); } catch (e) { return ''; }
  };
  vt.exec = function (cmd, value) {
    if (!range()) return false;
    document.execCommand('styleWithCSS', false, false);
    return document.execCommand(cmd, false, value);
  };
  // A macro element's carried text "m OPEN CODE".
  vt.macro = function (i) {
    var m = document.getElementsByTagName('tov-macro')[i];
    return m ? m.getAttribute('data-vtov') : null;
  };
  vt.setMacro = function (i, code) {
    var m = document.getElementsByTagName('tov-macro')[i];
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
    var probe = document.createRange();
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
    var s = document.createRange();
    s.setStart(nodes[start[0]], start[1]);
    s.setEnd(nodes[end[0]], end[1]);
    select(s);
    var el = nodes[start[0]].parentElement;
    if (el && el.scrollIntoView) el.scrollIntoView({block: 'nearest'});
    return true;
  };
  vt.selectedText = function () {
    var sel = window.getSelection();
    return sel ? sel.toString() : '';
  };
  vt.paragraphsToDivs = function () {
    var ps = document.getElementsByTagName('p');
    for (var i = ps.length - 1; i >= 0; i--) {
      var p = ps[i], d = document.createElement('div');
      if (p.hasAttribute('align')) d.setAttribute('align', p.getAttribute('align'));
      if (p.style && p.style.textAlign) d.style.textAlign = p.style.textAlign;
      while (p.firstChild) d.appendChild(p.firstChild);
      p.parentNode.replaceChild(d, p);
    }
    return true;
  };
})();)JS";
