#include "base/tempdir.h"

#include <string>

#include <wx/string.h>

#include "platform/tempdir.h"
#include "platform/textconv.h"

namespace {

// The folder as the program's text, or "" when its name has no CP1252 form
// (the program could not name files in it).
std::string AsProgramText(const std::string& native)
{
  if (native.empty())
    return std::string();
  wxString name(native.c_str(), *wxConvFileName);
  std::string text = FromWx(name);
  if (name.empty() || ToWx(text) != name)
    return std::string();
  return text;
}

}  // namespace

CTovVar GetTempDir()
{
  std::string text = AsProgramText(PrivateTempFolder(TempParentFolder()));
  if (text.empty())
    text = AsProgramText(PrivateTempFolder("/tmp"));
  return CTovVar(text.c_str());
}
