// Picture bytes come from files users pick, from stored forms and from
// macros; barcode and image fill records come from stored forms and the
// clipboard. The first input byte picks the target: picture bytes, or the
// record of a barcode or an image fill. A picture may be refused but never
// decoded beyond the pixel limit; a fill record that reads writes back to
// bytes that read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/image.h>

#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/imageproc.h"
#include "reports/mediafills.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

CTF_Fill* NewFill(CTF_Graphic* owner, uint8_t kind)
{
  if (kind == 1)
    return new CTFF_Barcode(owner);
  return new CTFF_Image(owner);
}

std::string WrittenFill(CTF_Fill* fill)
{
  CTovMemOutStream out;
  if (!fill->Write(out))
    std::abort();
  return out.Bytes().substr(4);  // the kind is read by the caller of Read
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool ready = [] {
    FuzzInputText(nullptr, 0);  // message boxes answered
    wxInitAllImageHandlers();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > (1u << 20))
    return 0;
  const uint8_t target = data[0] % 3;
  ++data;
  --size;
  if (target == 0) {
    wxImage image;
    if (DecodeImageBytes(image, data, size) &&
        (!image.IsOk() || int64_t(image.GetWidth()) * image.GetHeight() > kMaxImagePixels))
      std::abort();
    return 0;
  }
  CTF_Form form(nullptr, nullptr);
  form.scaleX = form.scaleY = 600 / 254.0;
  CTFG_Rectangle rect(&form, nullptr);
  CTF_Fill* fill = NewFill(&rect, target);
  rect.SetFill(fill);
  CTovMemInStream in(data, size);
  if (!fill->Read(in))
    return 0;
  const std::string once = WrittenFill(fill);
  CTF_Fill* again = NewFill(&rect, target);
  rect.SetFill(again);
  CTovMemInStream back(once.data(), once.size());
  if (!again->Read(back) || WrittenFill(again) != once)
    std::abort();
  return 0;
}
