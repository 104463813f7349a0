// The built-ins on lists, files and output: lists changed in place, files
// held in variables as handles, the macro's printed output and what goes to
// the running print job.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "base/files.h"
#include "base/tempdir.h"
#include "base/text.h"
#include "base/textlayout.h"
#include "macro/builtinresult.h"
#include "macro/builtins.h"
#include "macro/functions.h"
#include "macro/interpreter.h"
#include "macro/macroformat.h"
#include "macro/macrohost.h"
#include "macro/macrooutput.h"
#include "macro/macrostate.h"

namespace {

// A list the built-in may change: a variable, an element or a call's result.
bool IsChangeableList(const CTovMacroNode* n)
{
  return n && n->literal == LITERAL_NONE && n->value && n->value->IsList();
}

MacroFormMessageHook gFormMessageHook = nullptr;

// A file held by a macro variable; its handle is a plain pointer value,
// checked against the live files before use.
struct MacroFile {
  CTovVar name;
  std::unique_ptr<std::fstream> stream;
  bool temporary = false;
};

std::fstream* UsableStream(const CTovMacroNode* n)
{
  MacroFile* f = LiveHandle<MacroFile>(n);
  if (!f || !f->stream || !f->stream->good())
    return nullptr;
  return f->stream.get();
}

CTovVar OpenHandle(CTovVar name, bool temporary)
{
  auto* f = new MacroFile;
  f->name = std::move(name);
  f->temporary = temporary;
  f->stream = std::make_unique<std::fstream>(
      NativeFileName(f->name), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  LiveHandles<MacroFile>().insert(f);
  return CTovVar(static_cast<void*>(f));
}

// A new empty file in the private temporary folder, named from up to three
// bytes of the prefix (no path separators) and a random part; the empty text
// when none could be made.
CTovVar NewTemporaryFile(const CTovVar& prefix)
{
  CTovVar dir = GetTempDir();
  if (dir.Length() == 0)
    return CTovVar("");
  std::string part;
  for (char c : prefix.TextView()) {
    if (part.size() == 3)
      break;
    if (c != '/' && c != '\\' && c != '.' && uint8_t(c) >= 0x20)
      part += c;
  }
  CTovVar name = dir + CTovVar((part + "XXXXXX").c_str()) + CTovVar(".tmp");
  std::string native = NativeFileName(name);
  std::vector<char> templ(native.begin(), native.end());
  templ.push_back('\0');
  int fd = mkstemps(templ.data(), 4);
  if (fd < 0)
    return CTovVar("");
  ::close(fd);
  // The random part is plain ASCII: copy it back into the program's text.
  std::string text(name.TextView());
  size_t at = text.size() - 4 - 6;
  text.replace(at, 6, templ.data() + (templ.size() - 1 - 4 - 6), 6);
  return BytesToText(text.data(), int32_t(text.size()));
}

}  // namespace

void SetMacroFormMessageHook(MacroFormMessageHook hook) { gFormMessageHook = hook; }

CTovVar Macro_Matriz(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* n;
  get_one(first, &n);
  if (!IsNumberArg(n) || TruncatedArg(n) <= 0)
    return BuiltinResult(result, CTovVar(ListDim{0, 1}));
  // Each element costs a value record: a count whose records would not fit
  // in the room a macro's texts may take is refused.
  int64_t count = TruncatedArg(n);
  if (count * int64_t(sizeof(CTovVar)) > MacroTextLimit()) {
    AddMacroLog("Memória insuficiente para processar sua função.\n");
    return BuiltinResult(result, CTovVar(ListDim{0, 1}));
  }
  return BuiltinResult(result, CTovVar(ListDim{uint32_t(count), 1}));
}

CTovVar Macro_Adiciona(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *list, *value;
  get_two(first, &list, &value);
  result = CTovVar(0);
  if (!IsChangeableList(list)) {
    AddMacroLog("Parâmetro inválido para função 'item Adiciona(Matriz[,Conteudo])'");
    return result;
  }
  int32_t index = value && value->value ? list->value->Append(*value->value) : list->value->NewItem();
  return BuiltinResult(result, CTovVar(index));
}

CTovVar Macro_Inserir(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *list, *position;
  get_two(first, &list, &position);
  result = CTovVar(0);
  if (!IsListArg(list) || !IsNumberArg(position))
    return result;
  CTovVar& l = *list->value;
  int32_t end = l.Base() + l.Count();
  // Below the base the list has no place to open.
  if (CompareVars(*position->value, CTovVar(end)) > 0 || CompareVars(*position->value, CTovVar(l.Base())) < 0)
    return result;
  l.InsertItem(TruncatedArg(position));
  return BuiltinResult(result, *position->value);
}

CTovVar Macro_Exclui(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *list, *index;
  get_two(first, &list, &index);
  result = CTovVar(0);
  if (!IsListArg(list) || !IsNumberArg(index))
    return result;
  CTovVar& l = *list->value;
  int32_t i = index->value->ToInt();
  // An index outside the list is the macro's error, reported as the
  // interpreter reports one in an element access, not the program's end.
  if (i < l.Base() || i >= l.Base() + l.Count()) {
    AddMacroLog("Posição inválida\n");
    return result;
  }
  l.DeleteItem(i);
  return result;
}

CTovVar Macro_Procura(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *where, *what, *column;
  get_three(first, &where, &what, &column);
  result = CTovVar(0);
  if (IsListArg(where) && what && what->value) {
    int32_t c = IsNumberArg(column) ? TruncatedArg(column) : 0;
    if (c < 0)
      return result;
    return BuiltinResult(result, CTovVar(ListFind(*where->value, *what->value, c)));
  }
  if (IsTextArg(where) && IsTextArg(what)) {
    const char* text = where->value->GetText();
    const char* found = std::strstr(text, what->value->GetText());
    return BuiltinResult(result, CTovVar(found ? int(found - text) + 1 : 0));
  }
  return result;
}

CTovVar Macro_Organiza(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *list, *column;
  get_two(first, &list, &column);
  result = CTovVar(ListDim{0, 1});
  if (!column) {
    if (!IsListArg(list)) {
      AddMacroLog("Tipo inválido\n");
      return result;
    }
    list->value->Sort(0);
    return result;
  }
  if (!IsNumberArg(column) || !IsListArg(list)) {
    AddMacroLog("Tipos inválidos\n");
    return result;
  }
  CTovVar& l = *list->value;
  if (l.Count() <= 1)
    return result;
  int32_t c = column->value->ToInt();
  // Every row, not only the first, must have the column: a shorter row
  // would end the program when the sort reads it.
  bool fits = c >= 0 && c <= l.Item(l.Base()).Length();
  for (int32_t i = l.Base(); fits && c > 0 && i < l.Base() + l.Count(); ++i) {
    const CTovVar& row = l.Item(i);
    fits = !row.IsList() || c <= row.Count();
  }
  if (!fits) {
    AddMacroLog("Posição inválida\n");
    return result;
  }
  l.Sort(c);
  return result;
}

CTovVar Macro_Imprimir(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *v, *mask;
  get_two(first, &v, &mask);
  CTovVar text = FormatMacroValue(ArgValue(v), IsTextArg(mask) ? ArgValue(mask) : nullptr);
  AddMacroLog(text.GetText());
  return BuiltinResult(result, CTovVar(""));
}

CTovVar Macro_Grafico(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* v;
  get_one(first, &v);
  if (!IsBinaryArg(v) && !IsListArg(v))
    return BuiltinResult(result, CTovVar(MakeBlob(0, nullptr)));
  // The chart and image fills take the macro's output as their data.
  gMacroState.log = *v->value;
  return BuiltinResult(result, *v->value);
}

CTovVar Macro_ImagemArquivo(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *name, *n;
  get_two(first, &name, &n);
  if (!IsTextArg(name) || !IsNumberArg(n))
    return BuiltinResult(result, CTovVar(MakeBlob(0, nullptr)));
  return BuiltinResult(result, GetMacroLog());
}

CTovVar Macro_EnviaDados(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *t, *unwrap;
  get_two(first, &t, &unwrap);
  result = CTovVar(0);
  if (!IsTextArg(t))
    return result;
  SendToMacroPrinter(*t->value, IsNumberArg(unwrap) && TruncatedArg(unwrap) != 0);
  return result;
}

CTovVar Macro_Mensagem(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* t;
  get_one(first, &t);
  result = CTovVar("");
  if (!IsTextArg(t))
    return result;
  if (!gFormMessageHook) {
    AddMacroLog("Mensagem: nenhum relatório em impressão para receber a mensagem.\n");
    return result;
  }
  gFormMessageHook(*t->value + CTovVar("\n"));
  return result;
}

CTovVar Macro_CodigoImpressora(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* t;
  get_one(first, &t);
  if (!IsTextArg(t))
    return BuiltinResult(result, CTovVar(""));
  std::string_view rest = t->value->TextView();
  std::string out;
  while (rest.size() > 120) {
    out += '\x1B';
    out += char(121);
    out.append(rest.substr(0, 120));
    rest.remove_prefix(120);
  }
  if (!rest.empty()) {
    out += '\x1B';
    out += char(rest.size() + 1);
    out.append(rest);
  }
  return BuiltinResult(result, BytesToText(out.data(), int32_t(out.size())));
}

CTovVar Macro_DesenhaCaracter(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *t, *row, *on, *off;
  get_four(first, &t, &row, &on, &off);
  if (!IsTextArg(t) || !IsNumberArg(row) || TruncatedArg(row) < 0)
    return BuiltinResult(result, CTovVar(""));
  return BuiltinResult(result, BannerRow(*t->value, uint32_t(TruncatedArg(row)), TextOrEmpty(on), TextOrEmpty(off)));
}

CTovVar Macro_CriaArquivo(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* name;
  get_one(first, &name);
  if (!IsTextArg(name))
    return BuiltinResult(result, CTovVar(""));
  return BuiltinResult(result, OpenHandle(*name->value, false));
}

CTovVar Macro_ArquivoTemporario(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* prefix;
  get_one(first, &prefix);
  if (!IsTextArg(prefix))
    return BuiltinResult(result, CTovVar(""));
  CTovVar name = NewTemporaryFile(*prefix->value);
  if (name.Length() == 0)
    return BuiltinResult(result, CTovVar(""));
  return BuiltinResult(result, OpenHandle(name, true));
}

CTovVar Macro_Grava(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *h, *t;
  get_two(first, &h, &t);
  result = CTovVar(0);
  std::fstream* s = UsableStream(h);
  if (s && IsTextArg(t)) {
    std::string_view bytes = t->value->TextView();
    s->write(bytes.data(), std::streamsize(bytes.size()));
    s->flush();
  }
  return result;
}

CTovVar Macro_Le(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* h;
  get_one(first, &h);
  result = CTovVar(0);
  std::fstream* s = UsableStream(h);
  if (!s)
    return result;
  s->seekg(0, std::ios::end);
  std::streamoff size = s->tellg();
  if (size < 0)
    return result;
  if (size > MacroTextLimit()) {
    AddMacroLog("Memória insuficiente para processar sua função.\n");
    return result;
  }
  s->seekg(0, std::ios::beg);
  std::string bytes(size_t(size), '\0');
  s->read(bytes.data(), size);
  return BuiltinResult(result, BytesToText(bytes.data(), int32_t(s->gcount())));
}

CTovVar Macro_Concatenar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *target, *source;
  get_two(first, &target, &source);
  result = CTovVar(0);
  std::fstream* to = UsableStream(target);
  std::fstream* from = UsableStream(source);
  // A file appended to itself would read what it is writing.
  if (!to || !from || to == from)
    return result;
  from->seekg(0, std::ios::beg);
  char buffer[4096];
  while (from->read(buffer, sizeof buffer) || from->gcount() > 0) {
    to->write(buffer, from->gcount());
    if (from->eof())
      break;
  }
  to->flush();
  // The end of the source is no failure of its handle: it stays usable.
  from->clear();
  return result;
}

CTovVar Macro_FechaArquivo(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* h;
  get_one(first, &h);
  result = CTovVar("");
  MacroFile* f = LiveHandle<MacroFile>(h);
  if (!f)
    return result;
  LiveHandles<MacroFile>().erase(f);
  f->stream.reset();
  if (f->temporary)
    std::remove(NativeFileName(f->name).c_str());
  delete f;
  *h->value = CTovVar("");
  return result;
}
