// Report-form streams come from the database, from files and from the
// clipboard. The reader may refuse them but never crash, hang or leave a half
// form behind; what it accepts writes back in a form that reads again to the
// same bytes. The test object types and fill kind give the object framing
// something to read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reports/form.h"
#include "tests/reports/formkinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1u << 20))
    return 0;
  CTF_Form form(nullptr, nullptr);
  CTovMemInStream in(data, size);
  if (!form.Read(in)) {
    if (form.PageCount() != 0 || form.PropertyCount() != 0 || form.ReadError().Length() == 0)
      std::abort();  // a refused stream leaves the form as it was and says why
    return 0;
  }
  std::string once = formkinds::Written(form);
  CTF_Form again(nullptr, nullptr);
  if (!formkinds::ReadBytes(again, once) || formkinds::Written(again) != once)
    std::abort();
  return 0;
}
