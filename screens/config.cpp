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
