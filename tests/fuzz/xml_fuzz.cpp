// Outside XML text through the document reader, then written out, read back
// and walked: no crash, no runaway recursion, failures only through the
// error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzinput.h"
#include "macro/xmldocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  CTovVar text = FuzzInputText(data, size);
  XmlDocument document;
  CTovVar error;
  bool ok = document.Parse(text, error);
  if (ok != (error.Length() == 0))
    abort();
  CTovVar written = document.GetXmlText();
  XmlDocument again;
  again.Parse(written, error);
  CTovVar name("a");
  document.ForEachElement(name, [](const CTovVar&, const CTovVar&, void*) {}, nullptr);
  return 0;
}
