// The built-in function table and the argument access every built-in uses.
#include "macro/functions.h"

#include <cstring>
#include <string>

#include "base/format.h"
#include "macro/builtins.h"
#include "macro/macrohost.h"

// This is filled during static initialization by gBuildTable, further down this file. It must stay
// defined above gBuildTable so that it is constructed before the builder appends to it.
CTovVar gMacroFunctions(ListDim{0, 1});
// This list starts empty and is searched only after the built-in table.
CTovVar gMacroExtraFunctions(ListDim{0, 1});

namespace {

// A name as spelled in macros, paired with its routine. Two names may share one routine, as
// "Grafico" and "Imagem" do.
struct Row {
  const char* name;
  MacroFunction routine;
};

// Fixed order: the macro editor lists the names in it.
const Row kRows[] = {
    {"AbreviarNome", Macro_AbreviarNome},
    {"Adiciona", Macro_Adiciona},
    {"AlfaNumérico", Macro_AlfaNumerico},
    {"Ano", Macro_Ano},
    {"AnsiParaAbicomp", Macro_AnsiParaAbicomp},
    {"AnsiParaOem", Macro_AnsiParaOem},
    {"ArquivoTemporario", Macro_ArquivoTemporario},
    {"Arredondar", Macro_Arredondar},
    {"ArredondarBaixo", Macro_ArredondarBaixo},
    {"ArredondarCima", Macro_ArredondarCima},
    {"Caracter", Macro_Caracter},
    {"CodigoImpressora", Macro_CodigoImpressora},
    {"Concatenar", Macro_Concatenar},
    {"CortaPalavras", Macro_CortaPalavras},
    {"CriaArquivo", Macro_CriaArquivo},
    {"Data", Macro_Data},
    {"DataAtual", Macro_DataAtual},
    {"DesenhaCaracter", Macro_DesenhaCaracter},
    {"Dia", Macro_Dia},
    {"DiaSemana", Macro_DiaSemana},
    {"DiaSemanaExtenso", Macro_DiaSemanaExtenso},
    {"DiaUtil", Macro_DiaUtil},
    {"Dias", Macro_Dias},
    {"DigitoModulo10", Macro_DigitoModulo10},
    {"DigitoModulo11", Macro_DigitoModulo11},
    {"Direita", Macro_Direita},
    {"EnviaDados", Macro_EnviaDados},
    {"Esquerda", Macro_Esquerda},
    {"Exclui", Macro_Exclui},
    {"Extenso", Macro_Extenso},
    {"FebrabanBancoBrasil", Macro_FebrabanBancoBrasil},
    {"FebrabanBancoob", Macro_FebrabanBancoob},
    {"FebrabanBarras", Macro_FebrabanBarras},
    {"FebrabanConvenioBancoBrasil", Macro_FebrabanConvenioBancoBrasil},
    {"FebrabanDigitacao", Macro_FebrabanDigitacao},
    {"FebrabanItau", Macro_FebrabanItau},
    {"FebrabanItauConvenio", Macro_FebrabanItauConvenio},
    {"FebrabanSicredi", Macro_FebrabanSicredi},
    {"FechaArquivo", Macro_FechaArquivo},
    {"FiltraNumeros", Macro_FiltraNumeros},
    {"Formatar", Macro_Formatar},
    {"Grafico", Macro_Grafico},
    {"Grava", Macro_Grava},
    {"HTML", Macro_HTML},
    {"HTMLBasico", Macro_HTMLBasico},
    {"HoraAtual", Macro_HoraAtual},
    {"HoraParaCaracter", Macro_HoraParaCaracter},
    {"Imagem", Macro_Grafico},
    {"ImagemArquivo", Macro_ImagemArquivo},
    {"Imprimir", Macro_Imprimir},
    {"Iniciais", Macro_Iniciais},
    {"Inteiro", Macro_Inteiro},
    {"Inserir", Macro_Inserir},
    {"Le", Macro_Le},
    {"MaiusculaMinusculas", Macro_MaiusculaMinusculas},
    {"Maiusculas", Macro_Maiusculas},
    {"Matriz", Macro_Matriz},
    {"Meio", Macro_Meio},
    {"Mensagem", Macro_Mensagem},
    {"Mes", Macro_Mes},
    {"MesExtenso", Macro_MesExtenso},
    {"Minusculas", Macro_Minusculas},
    {"Numerico", Macro_Numerico},
    {"OemParaAnsi", Macro_OemParaAnsi},
    {"Organiza", Macro_Organiza},
    {"Palavras", Macro_Palavras},
    {"Paragrafos", Macro_Paragrafos},
    {"Procura", Macro_Procura},
    {"RemoverAcentos", Macro_RemoverAcentos},
    {"RGB", Macro_RGB},
    {"SeparaTexto", Macro_SeparaTexto},
    {"Sobrenome", Macro_Sobrenome},
    {"Substituir", Macro_Substituir},
    {"Tamanho", Macro_Tamanho},
    {"Texto", Macro_Texto},
    {"TextoCentral", Macro_TextoCentral},
    {"TextoDireita", Macro_TextoDireita},
    {"TextoEsquerda", Macro_TextoEsquerda},
    {"TextoJustificado", Macro_TextoJustificado},
    {"TiraEspacos", Macro_TiraEspacos},
    {"VerificaCNPJ", Macro_VerificaCNPJ},
    {"VerificaCPF", Macro_VerificaCPF},
    {"XML_Abrir", Macro_XML_Abrir},
    {"XML_Assinar", Macro_XML_Assinar},
    {"XML_Fechar", Macro_XML_Fechar},
    {"XML_Finalizar", Macro_XML_Finalizar},
    {"XML_Hash", Macro_XML_Hash},
    {"XML_Iniciar", Macro_XML_Iniciar},
    {"XML_Parcial", Macro_XML_Parcial},
    {"XML_Texto", Macro_XML_Texto},
};

struct TableBuilder {
  // This runs once, at static initialization, before any lookup can see the table.
  TableBuilder() { BuildMacroFunctionTable(gMacroFunctions); }
} gBuildTable;

MacroFunction RoutineIn(CTovVar& list, const CTovVar& name)
{
  // An empty list means there is no match, and Lookup is not called.
  if (list.Count() == 0)
    return nullptr;
  // The name is searched in column 1, and 0 means not found. BuildMacroFunctionTable stores the
  // routine pointer in item 2 of each entry.
  int32_t pos = list.Lookup(name, 1);
  if (pos == 0)
    return nullptr;
  // The routine was stored as a void* and is cast back to its function type here.
  return reinterpret_cast<MacroFunction>(list.Item(pos).Item(2).GetPointer());
}

bool Accepted(const CTovMacroNode* w)
{
  // Only these three wrapper kinds pass silently. Any other kind is still used but gets logged.
  return w->kind == NODE_ARGUMENT || w->kind == NODE_VARIABLE || w->kind == NODE_ELEMENT;
}

// The common walk: slot k gets argument k; a wrapper of another kind only
// produces its line.
void Fetch(CTovMacroNode* first, CTovMacroNode** slots[], int n, const char* const messages[])
{
  // Each wrapper holds its argument in left and the next wrapper in right. When the chain ends
  // early, the remaining slots keep the nulls set by Clear.
  CTovMacroNode* w = first;
  for (int k = 0; k < n; ++k) {
    if (!w)
      return;
    if (!Accepted(w))
      AddMacroLogFormat(messages[k], int(w->kind));
    *slots[k] = w->left;
    w = w->right;
  }
}

void Clear(CTovMacroNode** slots[], int n)
{
  // Every slot is nulled first, so a missing argument reads as nullptr to the Is…Arg tests.
  for (int k = 0; k < n; ++k)
    *slots[k] = nullptr;
}

}  // namespace

void BuildMacroFunctionTable(CTovVar& list)
{
  // Each row becomes a two-item list of the name and the routine pointer, appended in kRows order.
  for (const Row& row : kRows) {
    CTovVar entry(ListDim{0, 1});
    entry.Append(CTovVar(row.name));
    entry.Append(CTovVar(reinterpret_cast<void*>(row.routine)));
    list.Append(entry);
  }
}

MacroFunction FindMacroFunction(const CTovVar& name)
{
  // A non-text name finds nothing. The built-in table is searched first, so a name present in both
  // lists resolves to the built-in.
  if (!name.IsText())
    return nullptr;
  if (MacroFunction f = RoutineIn(gMacroFunctions, name))
    return f;
  return RoutineIn(gMacroExtraFunctions, name);
}

CTovMacroNode* get_one(CTovMacroNode* first, CTovMacroNode** a1)
{
  static const char* const m[] = {"Tipo de nó inválido: (%d) na função get_one()\n"};
  CTovMacroNode** s[] = {a1};
  Clear(s, 1);
  Fetch(first, s, 1, m);
  // The first wrapper is returned unchanged, whatever the call fetched.
  return first;
}

CTovMacroNode* get_two(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2)
{
  static const char* const m[] = {"Tipo do 1º nó inválido: (%d) na função get_two()\n",
                                  "Tipo do 2º nó inválido: (%d) na função get_two()\n"};
  CTovMacroNode** s[] = {a1, a2};
  Clear(s, 2);
  Fetch(first, s, 2, m);
  return first;
}

CTovMacroNode* get_three(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3)
{
  static const char* const m[] = {"Tipo do 1º nó inválido: (%d) na função get_three()\n",
                                  "Tipo do 2º nó inválido: (%d) na função get_three()\n",
                                  "Tipo do 3º nó inválido: (%d) na função get_three()\n"};
  CTovMacroNode** s[] = {a1, a2, a3};
  Clear(s, 3);
  Fetch(first, s, 3, m);
  return first;
}

CTovMacroNode* get_four(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3,
                        CTovMacroNode** a4)
{
  static const char* const m[] = {"Tipo do 1º nó inválido: (%d) na função get_three()\n",
                                  "Tipo do 2º nó inválido: (%d) na função get_three()\n",
                                  "Tipo do 3º nó inválido: (%d) na função get_three()\n",
                                  "Tipo do 4º nó inválido: (%d) na função get_four()\n"};
  CTovMacroNode** s[] = {a1, a2, a3, a4};
  Clear(s, 4);
  Fetch(first, s, 4, m);
  return first;
}

CTovMacroNode* get_five(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3,
                        CTovMacroNode** a4, CTovMacroNode** a5)
{
  static const char* const m[] = {"Tipo do 1º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 2º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 3º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 4º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 5º nó inválido: (%d) na função get_five()\n"};
  CTovMacroNode** s[] = {a1, a2, a3, a4, a5};
  Clear(s, 5);
  Fetch(first, s, 5, m);
  return first;
}

CTovMacroNode* get_six(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3,
                       CTovMacroNode** a4, CTovMacroNode** a5, CTovMacroNode** a6)
{
  static const char* const m[] = {"Tipo do 1º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 2º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 3º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 4º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 5º nó inválido: (%d) na função get_five()\n",
                                  "Tipo do 6º nó inválido: (%d) na função get_five()\n"};
  CTovMacroNode** s[] = {a1, a2, a3, a4, a5, a6};
  Clear(s, 6);
  Fetch(first, s, 6, m);
  return first;
}

namespace {

// This is -1 when there is no node or no value, so the type tests below fail instead of
// dereferencing null.
int ValueTag(const CTovMacroNode* n) { return n && n->value ? n->value->GetType() : -1; }

}  // namespace

// A number literal counts without its value being checked. An unliteral node counts only if it
// holds a numeric value. A text literal never counts, even if it holds digits.
bool IsNumberArg(const CTovMacroNode* n)
{
  if (!n)
    return false;
  if (n->literal == LITERAL_NUMBER)
    return true;
  return n->literal == LITERAL_NONE && n->value && n->value->IsNumeric();
}

bool IsTextArg(const CTovMacroNode* n)
{
  if (!n)
    return false;
  if (n->literal == LITERAL_TEXT)
    return true;
  return n->literal == LITERAL_NONE && ValueTag(n) == VAR_TEXT;
}

// Dates, lists, binaries and pointers are recognized only in values that are not literals.
bool IsDateArg(const CTovMacroNode* n) { return n && n->literal == LITERAL_NONE && ValueTag(n) == VAR_DATE; }
bool IsListArg(const CTovMacroNode* n) { return n && n->literal == LITERAL_NONE && ValueTag(n) == VAR_LIST; }
bool IsBinaryArg(const CTovMacroNode* n) { return n && n->literal == LITERAL_NONE && ValueTag(n) == VAR_BINARY; }
bool IsPointerArg(const CTovMacroNode* n) { return n && n->literal == LITERAL_NONE && ValueTag(n) == VAR_POINTER; }

CTovVar ForceNumber(const CTovMacroNode* n)
{
  if (!n)
    return CTovVar(0.0);
  // Example: "-12.5kg" is cut to "-12.5" and converted to -12.5.
  if (n->literal == LITERAL_TEXT) {
    // Sign, digits, point and fraction; the first other byte ends the number.
    const char* p = n->value->GetText();
    size_t i = 0;
    if (p[i] == '+' || p[i] == '-')
      ++i;
    while (p[i] >= '0' && p[i] <= '9')
      ++i;
    if (p[i] == '.') {
      ++i;
      while (p[i] >= '0' && p[i] <= '9')
        ++i;
    }
    return CTovVar(CTovVar(std::string(p, i).c_str()).ConvertTo(VAR_DOUBLE).ToDouble());
  }
  if (n->literal == LITERAL_NUMBER)
    return *n->value;
  // Any other node logs its kind and gives 0.0.
  AddMacroLogFormat("Tipo de nó inválido: (%d) na função ForceNumber()\n", int(n->kind));
  return CTovVar(0.0);
}

CTovVar ForceString(const CTovMacroNode* n)
{
  if (!n)
    return CTovVar("");
  if (n->literal == LITERAL_TEXT)
    return *n->value;
  if (n->literal == LITERAL_NUMBER)
    return Format("%d", int(n->value->ToInt()));
  AddMacroLogFormat("Tipo de nó inválido: (%d) na função ForceString()\n", int(n->kind));
  return CTovVar("");
}

char* ExpandNewlineEscapes(char* buffer)
{
  if (!buffer)
    return buffer;
  // The replacement happens in place and keeps the length: "a\nb" becomes "a", space, newline,
  // "b". The extra ++p skips the newline just written.
  for (char* p = buffer; p[0] && p[1]; ++p)
    if (p[0] == '\\' && p[1] == 'n') {
      p[0] = ' ';
      p[1] = '\n';
      ++p;
    }
  return buffer;
}

CTovVar& MacroUsage(CTovVar& result, const char* usage)
{
  // The usage is logged and the same reference is returned, so the caller's result is left as it
  // was.
  AddMacroLogFormat("Uso: %s\n", usage);
  return result;
}
