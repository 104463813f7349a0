/*
 * Connects the HTML editor window to an Aspell speller loaded at run time, and marks misspelt
 * words in the page. A page script, installed through the editor's bridge, collects words either
 * around the caret or across the whole document. The C++ side checks each word with the current
 * window's speller and sends back one verdict per word, which the script turns into highlight
 * ranges. Opening a window pushes a new document speller over the outer window's one, and closing
 * the window pops it back. The library object is made on the first window and freed when the
 * static hooks object is destroyed.
 */
#include "htmledit/spellcheck.h"

#include <dlfcn.h>

#include "base/messages.h"
#include "base/text.h"
#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "platform/textconv.h"
#include "screens/config.h"

// Owned here: SpellHooks' destructor deletes it at static teardown.
CTOrtografia_Biblioteca* gSpellLibrary = nullptr;
// Belongs to the innermost open window. The outer windows' spellers are held by the callers of
// OpenWindowSpeller as opaque pointers until CloseWindowSpeller restores them.
CTOrtografia_Documento* gSpellDocument = nullptr;

namespace {

// The page side of the marks (ASCII only). Words are cut by the engine's own
// word segmentation; the marked ranges live in one custom highlight, so the
// document's nodes never change. Macro code is not prose and is skipped.
const char kSpellScript[] = R"JS((function () {
  if (vt.spell) return true;
  var sp = {pending: [], whole: false};
  vt.spell = sp;
  function highlight() {
    if (!window.CSS || !CSS.highlights || typeof Highlight !== 'function') return null;
    var h = CSS.highlights.get('vt-spell');
    if (!h) {
      h = new Highlight();
      CSS.highlights.set('vt-spell', h);
      var st = document.createElement('style');
      st.setAttribute('data-vt-spell', '');
      st.textContent = '::highlight(vt-spell) { text-decoration-line: underline; ' +
        'text-decoration-style: wavy; text-decoration-color: #FF0000; color: black; ' +
        'background-color: transparent; }';
      document.head.appendChild(st);
    }
    return h;
  }
  function words() {
    var seg = new Intl.Segmenter('pt-BR', {granularity: 'word'});
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
      acceptNode: function (n) {
        var p = n.parentElement;
        return p && p.closest('tov-macro, style, script') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
      }
    });
    var list = [];
    while (walker.nextNode()) {
      var node = walker.currentNode;
      var it = seg.segment(node.data)[Symbol.iterator]();
      for (var s = it.next(); !s.done; s = it.next()) {
        if (!s.value.isWordLike || /[0-9]/.test(s.value.segment)) continue;
        list.push({node: node, start: s.value.index, end: s.value.index + s.value.segment.length,
                   text: s.value.segment});
      }
    }
    return list;
  }
  function caretIndex(list) {
    var sel = window.getSelection();
    if (!sel || sel.rangeCount === 0) return -1;
    var r = sel.getRangeAt(0);
    var probe = document.createRange();
    var last = -1;
    for (var i = 0; i < list.length; i++) {
      probe.setStart(list[i].node, list[i].start);
      probe.collapse(true);
      if (probe.compareBoundaryPoints(Range.START_TO_START, r) <= 0) last = i; else break;
    }
    return last;
  }
  function drop(h, test) {
    var gone = [];
    h.forEach(function (r) { if (test(r)) gone.push(r); });
    for (var i = 0; i < gone.length; i++) h.delete(gone[i]);
  }
  // The words to check, one a line; the candidates are kept for apply().
  sp.collect = function (whole) {
    var h = highlight();
    if (!h) return null;
    var list = words();
    sp.whole = whole;
    if (whole) {
      h.clear();
      sp.pending = list;
    } else {
      var at = caretIndex(list);
      if (at < 0) at = 0;
      var from = Math.max(0, at - 2);
      sp.pending = list.slice(from, from + 4);
    }
    var out = [];
    for (var i = 0; i < sp.pending.length; i++) out.push(sp.pending[i].text);
    return 'W' + out.join('\n');
  };
  // verdicts: one character per pending word, '1' correct and '0' rejected.
  sp.apply = function (verdicts) {
    var h = highlight();
    if (!h) return false;
    drop(h, function (r) { return r.collapsed; });
    for (var i = 0; i < sp.pending.length; i++) {
      var w = sp.pending[i];
      if (!sp.whole) {
        drop(h, function (r) {
          return r.startContainer === w.node && r.startOffset === w.start;
        });
      }
      if (verdicts.charAt(i) === '0') {
        var r = document.createRange();
        r.setStart(w.node, w.start);
        r.setEnd(w.node, w.end);
        h.add(r);
      }
    }
    sp.pending = [];
    return true;
  };
  sp.marked = function () {
    var h = highlight();
    if (!h) return '';
    var list = [];
    h.forEach(function (r) { if (!r.collapsed) list.push(r); });
    list.sort(function (a, b) { return a.compareBoundaryPoints(Range.START_TO_START, b); });
    var out = [];
    for (var i = 0; i < list.length; i++) out.push(list[i].toString());
    return out.join('\n');
  };
  return true;
})())JS";

// The script answers true both when it installs vt.spell and when it is already there, so calling
// this before every use is idempotent. A failed run, or any answer other than the text true, makes
// the callers give up.
bool EnsureSpellScript(CTHtmlEditor* editor)
{
  std::string result;
  return editor->RunBridgeScript(ToWx(kSpellScript), &result) && result == "true";
}

// One item a line; no items for no text.
CTovVar SplitLines(const std::string& text)
{
  if (text.empty())
    return CTovVar(ListDim{0, 1});
  return SplitText(BytesToText(text.data(), int32_t(text.size())), CTovVar("\n"));
}

// The window's hooks: a speller per window, the outer window's kept aside.
void* OpenWindowSpeller()
{
  // Made once and kept across windows; the default constructor argument names the installed
  // libaspell file.
  if (!gSpellLibrary)
    gSpellLibrary = new CTOrtografia_Biblioteca_Aspell();
  CTOrtografia_Documento* outer = gSpellDocument;
  // If the cast gave null, the constructor would receive null and build an inactive speller that
  // accepts every word.
  gSpellDocument = new CTOrtografia_Documento_Aspell(dynamic_cast<CTOrtografia_Biblioteca_Aspell*>(gSpellLibrary));
  // The caller must hand this back to CloseWindowSpeller, and windows must close in the reverse
  // order of opening. For example, open A (outer null), open B (outer is A's speller), close B
  // restores A's speller.
  return outer;
}

void CloseWindowSpeller(void* outer)
{
  // Deletes the innermost speller, then reinstates the one that was current before it was opened.
  delete gSpellDocument;
  gSpellDocument = static_cast<CTOrtografia_Documento*>(outer);
}

// Its constructor registers the editor hooks during static initialization of this file; its
// destructor frees the library at static teardown.
struct SpellHooks {
  SpellHooks()
  {
    HtmlEditorExtensions& ext = GetHtmlEditorExtensions();
    ext.openSpeller = OpenWindowSpeller;
    ext.closeSpeller = CloseWindowSpeller;
    ext.markMisspelledWords = MarkMisspelledWords;
  }
  ~SpellHooks()
  {
    delete gSpellLibrary;
    // Nulled so that a later OpenWindowSpeller would make a new library instead of reusing the
    // freed one.
    gSpellLibrary = nullptr;
  }
};
SpellHooks gSpellHooks;

}  // namespace

// With no real speller every word counts as correct, so nothing is ever marked.
bool CTOrtografia_Documento::CheckWord(const CTovVar&)
{
  return true;
}

CTovVar CTOrtografia_Documento::GetSuggestions(const CTovVar&)
{
  return CTovVar(ListDim{0, 1});
}

CTOrtografia_Biblioteca_Aspell::CTOrtografia_Biblioteca_Aspell(const char* libraryFile)
{
  // Read before loading; an empty default means no folder of the user's own is set.
  CTovVar folder = ReadConfigText(ConfigKey("Ortografia") + L"/Diretorio", CTovVar(""));
  // With a null file name no load is attempted, and loadError_ stays empty.
  loaded_ = libraryFile ? dlopen(libraryFile, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!loaded_) {
    // The loader's reason (file not found, a missing dependency) is kept,
    // and taken from it, before anything else asks the loader again.
    const char* reason = libraryFile ? dlerror() : nullptr;
    loadError_ = reason ? reason : "";
    return;
  }
  // Each entry point is looked up by its C name in the loaded handle.
  auto newConfig = reinterpret_cast<AspellConfig* (*)()>(dlsym(loaded_, "new_aspell_config"));
  auto replace = reinterpret_cast<int (*)(AspellConfig*, const char*, const char*)>(
      dlsym(loaded_, "aspell_config_replace"));
  deleteConfig_ = reinterpret_cast<void (*)(AspellConfig*)>(dlsym(loaded_, "delete_aspell_config"));
  newSpeller_ = reinterpret_cast<AspellCanHaveError* (*)(AspellConfig*)>(dlsym(loaded_, "new_aspell_speller"));
  errorNumber_ =
      reinterpret_cast<unsigned int (*)(const AspellCanHaveError*)>(dlsym(loaded_, "aspell_error_number"));
  errorMessage_ =
      reinterpret_cast<const char* (*)(const AspellCanHaveError*)>(dlsym(loaded_, "aspell_error_message"));
  toSpeller_ = reinterpret_cast<AspellSpeller* (*)(AspellCanHaveError*)>(dlsym(loaded_, "to_aspell_speller"));
  check_ = reinterpret_cast<int (*)(AspellSpeller*, const char*, int)>(dlsym(loaded_, "aspell_speller_check"));
  deleteSpeller_ = reinterpret_cast<void (*)(AspellSpeller*)>(dlsym(loaded_, "delete_aspell_speller"));
  deleteCanHaveError_ =
      reinterpret_cast<void (*)(AspellCanHaveError*)>(dlsym(loaded_, "delete_aspell_can_have_error"));
  // A missing symbol leaves config_ null, so IsAvailable is false and every document speller made
  // on this library is inactive.
  if (!newConfig || !replace || !deleteConfig_ || !newSpeller_ || !errorNumber_ || !errorMessage_ || !toSpeller_ ||
      !check_ || !deleteSpeller_ || !deleteCanHaveError_)
    return;
  config_ = newConfig();
  if (!config_)
    return;
  // ISO-8859-1 means check_ gets one byte per character, which is why CheckWord maps CP1252 to
  // Latin-1 first.
  replace(config_, "lang", "pt_BR");
  replace(config_, "encoding", "iso-8859-1");
  // A folder of the user's own dictionaries, when one is configured.
  if (folder.IsText() && folder.Length() > 0) {
    // Both the dictionary folder and the data folder point at the same configured folder.
    replace(config_, "dict-dir", folder.GetText());
    replace(config_, "data-dir", folder.GetText());
  }
}

CTOrtografia_Biblioteca_Aspell::~CTOrtografia_Biblioteca_Aspell()
{
  if (loaded_ && config_)
    deleteConfig_(config_);
  // The library stays mapped: a speller made on it may outlive this object
  // until its own window closes.
}

CTOrtografia_Documento_Aspell::CTOrtografia_Documento_Aspell(CTOrtografia_Biblioteca_Aspell* library)
    : library_(library)
{
  if (!library_ || !library_->IsAvailable())
    return;
  // The C interface returns a can-have-error object, which must be tested before it is converted
  // to a speller.
  result_ = library_->newSpeller_(library_->config_);
  if (!result_)
    return;
  // On a nonzero error number the user sees the message, the object is freed, and speller_ stays
  // null, so HasSpeller is false and CheckWord accepts every word.
  if (library_->errorNumber_(result_) != 0) {
    MessageBoxArgs args;
    const char* text = library_->errorMessage_(result_);
    // The library speaks Latin-1, a subset of CP1252 where it matters.
    args.message = CTovVar(text ? text : "");
    args.caption = CTovVar("Erro no verificador ortográfico");
    args.style = MSG_OK_CENTRE;
    ShowMessage(args);
    library_->deleteCanHaveError_(result_);
    result_ = nullptr;
    return;
  }
  // speller_ is the same object viewed as a speller; only speller_ is deleted, by the destructor.
  speller_ = library_->toSpeller_(result_);
}

CTOrtografia_Documento_Aspell::~CTOrtografia_Documento_Aspell()
{
  if (library_ && library_->IsAvailable() && speller_)
    library_->deleteSpeller_(speller_);
}

bool CTOrtografia_Documento_Aspell::IsAvailable()
{
  return library_ && library_->IsAvailable();
}

bool CTOrtografia_Documento_Aspell::CheckWord(const CTovVar& word)
{
  // Non-text or empty words, and words seen by an inactive speller, report correct, so they are
  // never marked.
  if (!IsAvailable() || !speller_ || !word.IsText() || word.Length() == 0)
    return true;
  // The mapped text can be longer than the input (0x8C becomes "OE"), so the length passed to
  // check_ is taken from latin.
  std::string latin = MapCp1252ToLatin1(std::string(word.GetText(), size_t(word.Length())));
  // A negative answer is an error of the speller, not a wrong word.
  return library_->check_(speller_, latin.c_str(), int(latin.size())) != 0;
}

CTovVar CTOrtografia_Documento_Aspell::GetSuggestions(const CTovVar&)
{
  return CTovVar(ListDim{0, 1});
}

std::string MapCp1252ToLatin1(const std::string& word)
{
  std::string out;
  out.reserve(word.size());
  for (unsigned char c : word) {
    // Bytes below 0x80 and above 0x9F mean the same in both encodings and pass unchanged.
    if (c < 0x80 || c > 0x9F) {
      out += char(c);
      continue;
    }
    switch (c) {
      case 0x8A: out += 'S'; break;
      case 0x9A: out += 's'; break;
      case 0x8E: out += 'Z'; break;
      case 0x9E: out += 'z'; break;
      case 0x9F: out += 'Y'; break;
      case 0x8C: out += "OE"; break;
      case 0x9C: out += "oe"; break;
      case 0x83: out += 'f'; break;
      case 0x91:
      case 0x92:
      case 0x82:
      case 0x8B:
      case 0x9B: out += '\''; break;
      case 0x93:
      case 0x94:
      case 0x84: out += '"'; break;
      case 0x96:
      case 0x97: out += '-'; break;
      case 0x88: out += '^'; break;
      case 0x98: out += '~'; break;
      case 0x85: out += "..."; break;
      case 0x99: out += "TM"; break;
      case 0x80: out += 'E'; break;
      // The remaining bytes (0x81, 0x86, 0x87, 0x89, 0x8D, 0x8F, 0x90, 0x95, 0x9D) add nothing, so
      // the word gets shorter.
      default: break;  // no letter to stand for it
    }
  }
  return out;
}

void MarkMisspelledWords(CTHtmlEditor* editor, bool wholeDocument)
{
  if (!editor || !EnsureSpellScript(editor))
    return;
  std::string words;
  // collect prefixes its list with W, so "W" alone means no words, while an empty answer means
  // failure or no highlight support (collect returned null).
  if (!editor->RunBridgeScript(wholeDocument ? wxString(L"vt.spell.collect(true)")
                                             : wxString(L"vt.spell.collect(false)"),
                               &words) ||
      words.empty() || words[0] != 'W')
    return;
  // Dropping the W leaves one word a line; "W" alone gives an empty list and an empty verdict
  // string.
  CTovVar list = SplitLines(words.substr(1));
  std::string verdicts;
  verdicts.reserve(size_t(list.Count()));
  for (int32_t i = 1; i <= list.Count(); ++i) {
    // Without a speller every word is accepted. For example, the words casa and kasa, with only
    // the first known, give verdicts "10".
    bool correct = !gSpellDocument || gSpellDocument->CheckWord(list.Item(i));
    verdicts += correct ? '1' : '0';
  }
  // The verdicts hold only 0 and 1, so they need no escaping inside the quoted literal. Their
  // length equals the pending list collect just kept, so apply's charAt(i) lines up with each
  // word.
  editor->RunBridgeScript(wxString(L"vt.spell.apply('") + ToWx(verdicts) + L"')");
}

CTovVar MarkedWords(CTHtmlEditor* editor)
{
  std::string text;
  // Without an editor, or when the script fails, text stays empty and the result is an empty list.
  if (editor && EnsureSpellScript(editor))
    editor->RunBridgeScript(wxString(L"vt.spell.marked()"), &text);
  return SplitLines(text);
}
