/*
 * Thin wrappers over the global configuration store and GUI font. Each reader falls back to its
 * default when gConfig is unset, the key is absent, or a stored number does not fit 32 bits. Each
 * writer flushes at once, so the value reaches the store before the call returns.
 */
#include "screens/config.h"

#include <wx/confbase.h>
#include <wx/font.h>
#include <wx/settings.h>

#include "platform/textconv.h"

wxConfigBase* gConfig = nullptr;
wxFont* gDefaultGuiFont = nullptr;

wxFont DefaultGuiFont()
{
  if (gDefaultGuiFont && gDefaultGuiFont->IsOk())
    return *gDefaultGuiFont;
  return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
}

// Escapes '%' and '/' so a part never opens a config subgroup and stays reversible: a/b% becomes
// a%2Fb%25.
wxString ConfigKey(const char* part)
{
  std::string escaped;
  for (const char* p = part ? part : ""; *p; ++p) {
    if (*p == '%')
      escaped += "%25";
    else if (*p == '/')
      escaped += "%2F";
    else
      escaped += *p;
  }
  return ToWx(escaped);
}

wxString ConfigKey(const CTovVar& part)
{
  return ConfigKey(part.GetText());
}

int32_t ReadConfigInt(const wxString& key, int32_t defaultValue)
{
  if (!gConfig)
    return defaultValue;
  long value = defaultValue;
  if (!gConfig->Read(key, &value, long(defaultValue)))
    return defaultValue;
  if (value < INT32_MIN || value > INT32_MAX)
    return defaultValue;
  return int32_t(value);
}

void WriteConfigInt(const wxString& key, int32_t value)
{
  if (!gConfig)
    return;
  gConfig->Write(key, long(value));
  gConfig->Flush();
}

CTovVar ReadConfigText(const wxString& key, const CTovVar& defaultValue)
{
  if (!gConfig)
    return defaultValue;
  wxString value;
  if (!gConfig->Read(key, &value))
    return defaultValue;
  // Appended with an explicit length so every byte FromWx returned is kept.
  std::string bytes = FromWx(value);
  CTovVar text("");
  text.AppendText(bytes.data(), int32_t(bytes.size()));
  return text;
}

void WriteConfigText(const wxString& key, const CTovVar& value)
{
  if (!gConfig)
    return;
  CTovVar text = value.IsText() ? value : value.ConvertTo(VAR_TEXT);
  gConfig->Write(key, ToWx(text.GetText(), size_t(text.Length())));
  gConfig->Flush();
}
