// The built-ins on texts: thin wrappers over the library's text functions,
// each testing its arguments and answering with its default or error text
// when they do not fit.
#include <cmath>
#include <cstring>
#include <string>

#include "base/chartables.h"
#include "base/format.h"
#include "base/text.h"
#include "base/textlayout.h"
#include "macro/builtinresult.h"
#include "macro/builtins.h"
#include "macro/functions.h"
#include "macro/interpreter.h"
#include "macro/macrohost.h"

namespace {

// Code page 850 to 1252 and back, byte by byte; '?' where the other code
// page has no such character.
const unsigned char kOemToAnsi[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xC1, 0xC2, 0xC0, 0xA9, 0x3F, 0x3F, 0x3F, 0x3F, 0xA2, 0xA5, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xE3, 0xC3, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x3F, 0xCD, 0xCE, 0xCF, 0x3F, 0x3F, 0x3F, 0x3F, 0xA6, 0xCC, 0x3F,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x3F, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0x3F, 0xA0,
};

// Indexed by each byte of the text being converted, as kOemToAnsi is; Converted applies it to
// every byte of a copy, so the answer has exactly as many bytes as the argument.
const unsigned char kAnsiToOem[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x3F, 0x3F, 0x3F, 0x9F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0xFF, 0xAD, 0xBD, 0x9C, 0xCF, 0xBE, 0xDD, 0xF5, 0xF9, 0xB8, 0xA6, 0xAE, 0xAA, 0xF0, 0xA9, 0xEE,
    0xF8, 0xF1, 0xFD, 0xFC, 0xEF, 0xE6, 0xF4, 0xFA, 0xF7, 0xFB, 0xA7, 0xAF, 0xAC, 0xAB, 0xF3, 0xA8,
    0xB7, 0xB5, 0xB6, 0xC7, 0x8E, 0x8F, 0x92, 0x80, 0xD4, 0x90, 0xD2, 0xD3, 0xDE, 0xD6, 0xD7, 0xD8,
    0xD1, 0xA5, 0xE3, 0xE0, 0xE2, 0xE5, 0x99, 0x9E, 0x9D, 0xEB, 0xE9, 0xEA, 0x9A, 0xED, 0xE8, 0xE1,
    0x85, 0xA0, 0x83, 0xC6, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xD0, 0xA4, 0x95, 0xA2, 0x93, 0xE4, 0x94, 0xF6, 0x9B, 0x97, 0xA3, 0x96, 0x81, 0xEC, 0xE7, 0x98,
};

// The separators Palavras uses when its third argument is not a text; each character of this
// string, the escaped bytes included, counts as one separator.
const char kDefaultWordSeparators[] = " ,.;/*?:][{}()&\xA8%$#@!'\"\xB4`=-<>^~\xA7|\xA3\xA2\xAC";

// The text every built-in here answers when its arguments have the wrong kinds; it names the
// built-in, or its signature in the case of Palavras.
CTovVar Invalid(const char* name) { return Format("Parametros inválidos para função '%s'.", name); }

// A text argument, or a binary one read as text.
CTovVar TextOrBinary(const CTovMacroNode* n)
{
  // A text argument is used as it is; a binary one is converted to VAR_TEXT. Callers test for one
  // of the two kinds first, so no other kind reaches this.
  return IsTextArg(n) ? Value(n) : Value(n).ConvertTo(VAR_TEXT);
}

// Widths and counts beyond what a text may hold would only exhaust memory.
bool TooLong(int64_t n)
{
  // Only a value above MacroTextLimit counts as too long, so a value equal to the limit, and any
  // negative one, passes. On true the caller returns result as it stood, with only the log line to
  // show for it.
  if (n <= MacroTextLimit())
    return false;
  AddMacroLog("Memória insuficiente para processar sua função.\n");
  return true;
}

// Works on a copy and leaves the argument untouched. The loop stops at once when TextBuffer gives
// no buffer, and each byte is read as uint8_t, so bytes above 127 index the upper half of the
// table rather than a negative slot.
CTovVar Converted(const CTovVar& text, const unsigned char* table)
{
  CTovVar r(text);
  char* p = r.TextBuffer();
  for (int32_t i = 0; p && i < r.Length(); ++i)
    p[i] = char(table[uint8_t(p[i])]);
  return r;
}

using Layout = CTovVar (*)(const CTovVar&, int32_t, char, CTovVar);

// Shared by TextoEsquerda, TextoCentral and TextoJustificado. It needs a text and a number, or it
// answers the invalid-parameters text. A width past the limit returns result unchanged. The fill
// is always a space; only TextoDireita lets the caller pick it.
CTovVar Aligned(CTovVar& result, CTovMacroNode* first, const char* name, Layout layout)
{
  CTovMacroNode *t, *w, *sep;
  get_three(first, &t, &w, &sep);
  if (!IsTextArg(t) || !IsNumberArg(w))
    return BuiltinResult(result, Invalid(name));
  int32_t width = TruncatedArg(w);
  if (TooLong(width))
    return result;
  CTovVar separator = TextOrEmpty(sep);
  return BuiltinResult(result, layout(Value(t), width, ' ', separator));
}

// A built-in on one text argument; any other argument leaves `result` as the
// caller set it.
template <class Fn>
CTovVar OnText(CTovVar& result, CTovMacroNode* first, Fn fn)
{
  CTovMacroNode* t;
  get_one(first, &t);
  if (!IsTextArg(t))
    return result;
  // The function gets the argument's value. When t is not a text, nothing is bound and result is
  // returned as the caller left it.
  return BuiltinResult(result, fn(Value(t)));
}

// A built-in on a text and a number; other arguments answer the error text
// that names it.
template <class Fn>
CTovVar OnTextAndNumber(CTovVar& result, CTovMacroNode* first, const char* name, Fn fn)
{
  CTovMacroNode *t, *n;
  get_two(first, &t, &n);
  if (!IsTextArg(t) || !IsNumberArg(n))
    return BuiltinResult(result, Invalid(name));
  // The lambda gets the number's node rather than its value, so each built-in picks its own
  // reading: TruncatedArg for most of them, Value(n).ToInt() for Paragrafos.
  return BuiltinResult(result, fn(Value(t), n));
}

using InPlace = char* (*)(char*, int32_t);

// Recases a copy in place over its whole Length; the pointer the function returns is not used.
CTovVar Recased(const CTovVar& text, InPlace recase)
{
  CTovVar r(text);
  recase(r.TextBuffer(), r.Length());
  return r;
}

}  // namespace

// Left takes the count as uint32_t, so the truncated number is cast before the call.
CTovVar Macro_Esquerda(CTovVar& result, CTovMacroNode* first)
{
  return OnTextAndNumber(result, first, "Esquerda",
                         [](const CTovVar& text, const CTovMacroNode* n) { return Left(text, uint32_t(TruncatedArg(n))); });
}

// Unlike Esquerda, the truncated count goes to Right as a signed int32_t.
CTovVar Macro_Direita(CTovVar& result, CTovMacroNode* first)
{
  return OnTextAndNumber(result, first, "Direita",
                         [](const CTovVar& text, const CTovMacroNode* n) { return Right(text, TruncatedArg(n)); });
}

// Each of the three arguments is checked, and one wrong kind is enough for the invalid-parameters
// text. Start and length are truncated the same way.
CTovVar Macro_Meio(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *t, *start, *length;
  get_three(first, &t, &start, &length);
  if (!IsTextArg(t) || !IsNumberArg(start) || !IsNumberArg(length))
    return BuiltinResult(result, Invalid("Meio"));
  return BuiltinResult(result, Mid(Value(t), TruncatedArg(start), TruncatedArg(length)));
}

CTovVar Macro_Sobrenome(CTovVar& result, CTovMacroNode* first)
{
  return OnTextAndNumber(result, first, "Sobrenome",
                         [](const CTovVar& text, const CTovMacroNode* n) { return Surname(text, TruncatedArg(n)); });
}

CTovVar Macro_CortaPalavras(CTovVar& result, CTovMacroNode* first)
{
  return OnTextAndNumber(result, first, "CortaPalavras",
                         [](const CTovVar& text, const CTovMacroNode* n) { return CutWords(text, TruncatedArg(n)); });
}

// The only text-and-number built-in here that reads its count with ToInt instead of TruncatedArg.
CTovVar Macro_Paragrafos(CTovVar& result, CTovMacroNode* first)
{
  return OnTextAndNumber(result, first, "Paragrafos",
                         [](const CTovVar& text, const CTovMacroNode* n) { return FirstParagraphs(text, Value(n).ToInt()); });
}

// The separator is optional. A non-text or absent third argument falls back on
// kDefaultWordSeparators, and the error text names the full signature.
CTovVar Macro_Palavras(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *t, *n, *sep;
  get_three(first, &t, &n, &sep);
  if (!IsTextArg(t) || !IsNumberArg(n))
    return BuiltinResult(result, Invalid("Palavras(texto,palavras[,separador])"));
  CTovVar separators = IsTextArg(sep) ? Value(sep) : CTovVar(kDefaultWordSeparators);
  return BuiltinResult(result, Words(Value(t), Value(n).ToInt(), separators));
}

CTovVar Macro_TextoEsquerda(CTovVar& result, CTovMacroNode* first)
{
  return Aligned(result, first, "TextoEsquerda", TextLeft);
}

CTovVar Macro_TextoCentral(CTovVar& result, CTovMacroNode* first)
{
  return Aligned(result, first, "TextoCentral", TextCentered);
}

CTovVar Macro_TextoJustificado(CTovVar& result, CTovMacroNode* first)
{
  return Aligned(result, first, "TextoJustificado", TextJustified);
}

// The fill byte is the first byte of the fourth argument, taken only when the third is a text and
// the fourth a non-empty text. TextoDireita(t, 5, "", "*") fills with '*', while TextoDireita(t,
// 5, "", "") and TextoDireita(t, 5) fill with ' '.
CTovVar Macro_TextoDireita(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *t, *w, *sep, *fill;
  get_four(first, &t, &w, &sep, &fill);
  if (!IsTextArg(t) || !IsNumberArg(w))
    return BuiltinResult(result, Invalid("TextoDireita"));
  int32_t width = TruncatedArg(w);
  if (TooLong(width))
    return result;
  CTovVar separator = TextOrEmpty(sep);
  char fillByte = ' ';
  if (IsTextArg(sep) && IsTextArg(fill) && Value(fill).Length() > 0)
    fillByte = Value(fill).GetText()[0];
  return BuiltinResult(result, TextRight(Value(t), width, fillByte, separator));
}

// Only the text check comes before AnsiToAbicomp. Unlike OemParaAnsi, a wrong argument here
// answers the invalid-parameters text rather than leaving result alone.
CTovVar Macro_AnsiParaAbicomp(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* t;
  get_one(first, &t);
  if (!IsTextArg(t))
    return BuiltinResult(result, Invalid("AnsiParaAbicomp"));
  return BuiltinResult(result, AnsiToAbicomp(Value(t)));
}

// result is set to "" first, so a non-number first argument or a count past the limit answers an
// empty text. The count defaults to 1 when the second argument is not a number, and the truncated
// byte value is cast to char.
CTovVar Macro_Caracter(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar("");
  CTovMacroNode *byte, *count;
  get_two(first, &byte, &count);
  if (!IsNumberArg(byte))
    return result;
  int32_t n = IsNumberArg(count) ? TruncatedArg(count) : 1;
  if (TooLong(n))
    return result;
  return BuiltinResult(result, Replicate(char(TruncatedArg(byte)), n));
}

// result is preset to "" so that any non-text among the three arguments answers an empty text
// instead of an error message.
CTovVar Macro_Substituir(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar("");
  CTovMacroNode *t, *from, *to;
  get_three(first, &t, &from, &to);
  if (!IsTextArg(t) || !IsTextArg(from) || !IsTextArg(to))
    return result;
  return BuiltinResult(result, Replace(Value(t), 1, Value(from), Value(to), 0));
}

// result starts as the ListDim{0, 1} list and stays so when the first argument is not a text. The
// separator falls back on ";" when it is missing, not a text, or empty, so SeparaTexto("a;b")
// splits at ';'.
CTovVar Macro_SeparaTexto(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar(ListDim{0, 1});
  CTovMacroNode *t, *sep;
  get_two(first, &t, &sep);
  if (!IsTextArg(t))
    return result;
  CTovVar separator = IsTextArg(sep) && Value(sep).Length() > 0 ? Value(sep) : CTovVar(";");
  return BuiltinResult(result, SplitText(Value(t), separator));
}

// Lower-cases a copy through LowerInPlace; a non-text argument leaves result as the caller set it.
CTovVar Macro_Minusculas(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return Recased(text, LowerInPlace); });
}

CTovVar Macro_Maiusculas(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return Recased(text, UpperInPlace); });
}

CTovVar Macro_MaiusculaMinusculas(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return Capitalize(text); });
}

CTovVar Macro_AbreviarNome(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return AbbreviateName(text); });
}

CTovVar Macro_Iniciais(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return Initials(text); });
}

// A non-text argument leaves result untouched; a text is mapped byte by byte through kOemToAnsi.
CTovVar Macro_OemParaAnsi(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return Converted(text, kOemToAnsi); });
}

CTovVar Macro_AnsiParaOem(CTovVar& result, CTovMacroNode* first)
{
  return OnText(result, first, [](const CTovVar& text) { return Converted(text, kAnsiToOem); });
}

// Unlike most text built-ins, this one also takes a binary argument, converting it to text before
// Trim. Any other kind answers "".
CTovVar Macro_TiraEspacos(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar("");
  CTovMacroNode* t;
  get_one(first, &t);
  if (!IsTextArg(t) && !IsBinaryArg(t))
    return result;
  return BuiltinResult(result, Trim(TextOrBinary(t)));
}

// A text is rebuilt from its characters through GetText, and a binary is converted to VAR_TEXT.
// Any other kind answers the preset "".
CTovVar Macro_Texto(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar("");
  CTovMacroNode* t;
  get_one(first, &t);
  if (IsTextArg(t))
    return BuiltinResult(result, CTovVar(Value(t).GetText()));
  if (IsBinaryArg(t))
    return BuiltinResult(result, Value(t).ConvertTo(VAR_TEXT));
  return result;
}

// Always binds an answer: a non-text, non-binary argument goes through RemoveAccents as an empty
// text, and a binary one is converted and rebuilt from GetText first.
CTovVar Macro_RemoverAcentos(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* t;
  get_one(first, &t);
  if (IsTextArg(t))
    return BuiltinResult(result, RemoveAccents(Value(t)));
  if (IsBinaryArg(t))
    return BuiltinResult(result, RemoveAccents(CTovVar(Value(t).ConvertTo(VAR_TEXT).GetText())));
  return BuiltinResult(result, RemoveAccents(CTovVar("")));
}

// The preset "" is what OnText leaves in place when the argument is not a text.
CTovVar Macro_AlfaNumerico(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar("");
  return OnText(result, first, [](const CTovVar& text) { return AlphaNumeric(text, true); });
}

CTovVar Macro_FiltraNumeros(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar("");
  return OnText(result, first, [](const CTovVar& text) { return DigitsOnly(text, 0, false); });
}

namespace {

using Encoder = CTovVar (*)(const CTovVar&, const CTovVar&, bool);

// Every argument is optional. The text comes from a text or binary argument, else it is empty.
// Entities are replaced unless the third argument is a text other than exactly "S", so "s" or "N"
// turn replacing off, while leaving it out keeps it on.
CTovVar Html(CTovVar& result, CTovMacroNode* first, Encoder encode)
{
  CTovMacroNode *t, *prefix, *entities;
  get_three(first, &t, &prefix, &entities);
  CTovVar linePrefix = TextOrEmpty(prefix);
  bool replace = IsTextArg(entities) ? Value(entities).TextView() == "S" : true;
  CTovVar text = IsTextArg(t) || IsBinaryArg(t) ? TextOrBinary(t) : CTovVar("");
  return BuiltinResult(result, encode(text, linePrefix, replace));
}

}  // namespace

CTovVar Macro_HTML(CTovVar& result, CTovMacroNode* first) { return Html(result, first, HtmlEncode); }

CTovVar Macro_HTMLBasico(CTovVar& result, CTovMacroNode* first) { return Html(result, first, HtmlEncodeBasic); }

// Starts at 0, and a missing argument answers 0. Any present argument, of any kind, answers its
// value's Length.
CTovVar Macro_Tamanho(CTovVar& result, CTovMacroNode* first)
{
  result = CTovVar(0);
  CTovMacroNode* v;
  get_one(first, &v);
  if (!v)
    return result;
  return BuiltinResult(result, CTovVar(Value(v).Length()));
}
