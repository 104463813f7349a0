/*
 * Helpers shared by the database layer and the forms. DebugTrace decides once, through
 * GetOptionValue, whether tracing is on, and passes each extra text through MaskSecrets before
 * writing it to stderr. The remaining routines work on CTovVar values directly: a position-keyed
 * byte scramble, a list lookup, the unpacking of a serialized value, and the copying of
 * choice-control items with their selection.
 */
#include "base/dbhelpers.h"

#include <wx/ctrlsub.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/messages.h"
#include "base/serialize.h"

CTovVar XorScramble(const CTovVar& text, int32_t key)
{
  if (!text.IsText()) {
    // Only an empty value of another kind goes back unchanged; anything else stops with error 11.
    if (text.Length() != 0)
      FatalError(11);
    return text;
  }
  CTovVar out = text;
  char* bytes = out.TextBuffer();
  for (int32_t i = 0; bytes && i < out.Length(); ++i)
    bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(uint32_t(key) + uint32_t(i)));
  return out;
}

CTovVar MaskSecrets(const char* text)
{
  std::string out = text ? text : "";
  auto maskFrom = [&](const char* keyword, bool literal) {
    const size_t len = std::strlen(keyword);
    for (size_t i = 0; i + len <= out.size();) {
      if (strncasecmp(out.c_str() + i, keyword, len) != 0) {
        ++i;
        continue;
      }
      size_t j = i + len;
      if (literal) {
        while (j < out.size() && std::isspace(static_cast<unsigned char>(out[j])))
          ++j;
        // A keyword not followed by a quote is skipped, and the search continues after its blanks.
        if (j >= out.size() || out[j] != '\'') {
          i = j;
          continue;
        }
        // The literal ends at the next quote that is not doubled.
        size_t k = j + 1;
        // Doubled quotes inside the literal are stepped over in pairs; an unterminated literal is
        // masked to the end of the text.
        while (k < out.size() && !(out[k] == '\'' && (k + 1 >= out.size() || out[k + 1] != '\'')))
          k += out[k] == '\'' ? 2 : 1;
        out.replace(j, (k < out.size() ? k + 1 : k) - j, "'********'");
        // The search resumes after the ten-character mask, so the replacement is never scanned
        // again.
        i = j + 10;
      } else {
        size_t k = j;
        while (k < out.size() && !std::isspace(static_cast<unsigned char>(out[k])))
          ++k;
        out.replace(j, k - j, "********");
        i = j + 8;
      }
    }
  };
  maskFrom("PASSWORD", true);
  maskFrom("PSW=", false);
  return CTovVar(out.c_str());
}

void DebugTrace(const char* file, int32_t line, const char* extra)
{
  static std::once_flag settled;
  static bool on = false;
  static bool first = true;
  // The option is read once per process; only «/TOV_DEBUG=1» turns tracing on, since a bare
  // «/TOV_DEBUG» gives «TOV_DEBUG».
  std::call_once(settled, [] { on = std::strcmp(GetOptionValue("TOV_DEBUG").GetText(), "1") == 0; });
  if (!on)
    return;
  std::string text;
  if (first) {
    text = "Content-Type: text-event-stream\n\n";
    first = false;
  }
  char where[512];
  std::snprintf(where, sizeof where, "%s->%d", file ? file : "", line);
  text += where;
  if (extra)
    text += MaskSecrets(extra).GetText();
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

CTovVar ListLookupValue(CTovVar& list, int32_t keyColumn, const CTovVar& key, int32_t resultColumn,
                        const CTovVar& fallback)
{
  int32_t position = list.Lookup(key, keyColumn);
  // Lookup's 0 means not found; a resultColumn of 0 asks for the position itself.
  if (!position)
    return fallback;
  if (resultColumn == 0)
    return CTovVar(position);
  return list.Item(position).Item(resultColumn);
}

CTovVar ValueFromBytes(const CTovVar& value)
{
  // Starts as the integer 0, and an empty block is left that way.
  CTovVar out(0);
  if (value.IsText()) {
    int32_t position = 0;
    ReadVarFromBuffer(value.GetText(), value.Length(), out, &position);
  } else if (value.GetType() == VAR_BINARY) {
    Blob b = value.GetBlob();
    if (b.data && b.length > 0) {
      int32_t position = 0;
      ReadVarFromBuffer(static_cast<const char*>(b.data), b.length, out, &position);
    }
  } else {
    FatalError(11);
  }
  return out;
}

CTovVar GetOptionValue(const CTovVar& name)
{
  std::string prefix = "/";
  prefix += name.IsText() ? name.GetText() : "";
  // Scanning from the last argument lets a later option override an earlier one.
  for (int i = CommandLineCount() - 1; i >= 0; --i) {
    const char* arg = CommandLineArgument(i);
    if (std::strncmp(arg, prefix.c_str(), prefix.size()) != 0)
      continue;
    // The character after the prefix must be '=' or the end, so «/TOV» does not match
    // «/TOV_DEBUG».
    char next = arg[prefix.size()];
    if (next == '=')
      return CTovVar(arg + prefix.size() + 1);
    if (next == 0)
      return CTovVar(prefix.c_str() + 1);
  }
  return CTovVar("");
}

void CopyChoiceItems(wxItemContainer* target, wxItemContainer* source)
{
  wxString selected = target->GetStringSelection();
  // The selection is saved before Clear and restored by its text afterwards; without an earlier
  // selection the first item is selected.
  bool hadSelection = target->GetSelection() != wxNOT_FOUND;
  target->Clear();
  for (unsigned int i = 0; i < source->GetCount(); ++i)
    target->Append(source->GetString(i));
  if (hadSelection)
    target->SetStringSelection(selected);
  else if (target->GetCount() > 0)
    target->SetSelection(0);
}
