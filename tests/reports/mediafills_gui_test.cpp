// The option dialogs of the barcode and image fills, driven on the test
// display: the "Macro" switch and what it enables, and what a confirmed or
// closed dialog leaves in the fill.
#include "macro/macroeditor.h"  // before any wx header

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/textctrl.h>

#include "base/memory.h"
#include "base/messages.h"
#include "printguitest.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/imageproc.h"
#include "reports/mediafills.h"
#include "reports/objectdialogs.h"
#include "reports/printtest.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

class MediaFillDialogs : public printtest::FormGuiTest {
 protected:
  void SetUp() override
  {
    FormGuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    // 600 device units for every 254 form units, so a fill 254 units wide (one inch) spans 600
    // device pixels, as the image test expects.
    form.scaleX = form.scaleY = 600 / 254.0;
    rect = new CTFG_Rectangle(&form, cls);
    // Every message box is answered with OK and its text is recorded, so a refusal shows up in
    // messages instead of blocking the test display.
    SetMessageAnswerHook([this](const char* message, const char*, int32_t) {
      messages.push_back(message);
      return int32_t(wxID_OK);
    });
  }
  void TearDown() override
  {
    // The hook captures this, so it is cleared before the fixture goes away.
    SetMessageAnswerHook(nullptr);
    // These are the temporary files a test registers in files.
    for (const std::string& f : files)
      std::remove(f.c_str());
    FormGuiTest::TearDown();
  }

  // The rectangle is created on the fixture's form and class, and the tests put their fill into
  // it.
  CTFG_Rectangle* rect = nullptr;
  std::vector<std::string> messages;
  std::vector<std::string> files;
};

using printtest::Click;
using printtest::Enter;
using printtest::ScreenOf;

void Choose(CTovPeg* screen, int32_t field, int item)
{
  // An ASSERT here returns only from Choose, so the caller goes on with a failure recorded.
  auto* list = dynamic_cast<wxChoice*>(screen->GetFieldControl(field)->GetWindow());
  ASSERT_NE(list, nullptr) << "field " << field;
  list->SetSelection(item);
}

bool ButtonEnabled(CTovFrame* frame)
{
  // The macro editor button is searched for by its id inside the dialog frame; a missing button
  // counts as disabled.
  wxWindow* button = wxWindow::FindWindowById(kEditMacroButtonId, frame);
  return button && button->IsEnabled();
}

bool Editable(CTovPeg* screen, int32_t field)
{
  // A field that is not a text control also counts as not editable.
  auto* edit = dynamic_cast<wxTextCtrl*>(screen->GetFieldControl(field)->GetWindow());
  return edit && edit->IsEditable();
}

}  // namespace

TEST_F(MediaFillDialogs, BarcodeMacroSwitchEnablesTheButtonAndTakesTheMacro)
{
  if (IsSkipped())
    return;
  auto* fill = new CTFF_Barcode(rect);
  rect->SetFill(fill);
  // runPending starts false, so the true checked after confirming shows that confirming set it.
  fill->data = fill->drawnData = CTovVar("123456");
  fill->runPending = false;
  bool seen = printtest::WhileShown(
      "Opções do preenchimento com código de barras",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        guitest::SaveScreenshot(frame, "mediafills_barcode_dialog");
        ASSERT_EQ(screen->GetFieldCount(), 10);
        EXPECT_EQ(screen->GetFieldControl(2)->GetValue().TextView(), "123456");
        EXPECT_FALSE(ButtonEnabled(frame));
        EXPECT_TRUE(Editable(screen, 2));
        // Field 1 is the "Macro" switch: on, it enables the macro button and locks the data field;
        // off, it does the reverse.
        Click(screen, 1, true);
        EXPECT_TRUE(ButtonEnabled(frame));
        EXPECT_FALSE(Editable(screen, 2));
        Click(screen, 1, false);
        EXPECT_FALSE(ButtonEnabled(frame));
        EXPECT_TRUE(Editable(screen, 2));
        Click(screen, 1, true);
        // What the macro editor would leave behind.
        MacroUnderEdit() = CTovVar("Imprimir(\"ABC\");");
        // Item 2 of field 3 gives kBarcodeCode39. Fields 4 and 5 leave kBarcodeFixedWidth as the
        // only flag besides the switch.
        Choose(screen, 3, 2);
        Click(screen, 4, false);
        Click(screen, 5, true);
        Enter(screen, 8, CTovVar("Arial"));
        Enter(screen, 9, CTovVar(12));
        screen->Confirm();
      },
      [&] { fill->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  // The confirmed macro replaces data and marks the fill to run, and the rectangle becomes
  // modified.
  EXPECT_EQ(fill->flags, kFillMacroSwitch | kBarcodeFixedWidth);
  EXPECT_EQ(fill->data.TextView(), "Imprimir(\"ABC\");");
  EXPECT_EQ(fill->model, kBarcodeCode39);
  EXPECT_EQ(fill->fontName.TextView(), "Arial");
  EXPECT_EQ(fill->fontSize.ToInt(), 12);
  EXPECT_TRUE(fill->runPending);
  EXPECT_TRUE(rect->IsModified());

  // Opened again with the switch on: the data field starts empty and the
  // button enabled; turning the switch off takes the typed data.
  rect->SetModified(false);
  seen = printtest::WhileShown(
      "Opções do preenchimento com código de barras",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        // With the switch on, data holds the macro, which is offered through MacroUnderEdit rather
        // than in the data field.
        EXPECT_EQ(screen->GetFieldControl(2)->GetValue().TextView(), "");
        EXPECT_TRUE(ButtonEnabled(frame));
        EXPECT_EQ(MacroUnderEdit().TextView(), "Imprimir(\"ABC\");");
        Click(screen, 1, false);
        Enter(screen, 2, CTovVar("0123456789"));
        screen->Confirm();
      },
      [&] { fill->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  // Turning the switch off stores the typed text in both data and drawnData.
  EXPECT_EQ(fill->flags, kBarcodeFixedWidth);
  EXPECT_EQ(fill->data.TextView(), "0123456789");
  EXPECT_EQ(fill->drawnData.TextView(), "0123456789");

  // Closed without confirming: nothing changes.
  rect->SetModified(false);
  seen = printtest::WhileShown(
      "Opções do preenchimento com código de barras",
      [](CTovFrame* frame) {
        CTovPeg* screen = ScreenOf(frame);
        Enter(screen, 2, CTovVar("999"));
        // Closing by force skips Confirm, so the typed "999" is dropped and the rectangle stays
        // unmodified.
        frame->Close(true);
      },
      [&] { fill->OptionsDialog(nullptr); });
  ASSERT_TRUE(seen);
  EXPECT_EQ(fill->data.TextView(), "0123456789");
  EXPECT_FALSE(rect->IsModified());
}

TEST_F(MediaFillDialogs, ImageFileGivesTheSizeAndASecondSizeScalesIt)
{
  if (IsSkipped())
    return;
  auto* fill = new CTFF_Image(rect);
  rect->SetFill(fill);
  // 300 x 150 pixels at 300 dpi: one inch by half an inch.
  wxImage picture(300, 150, false);
  picture.SetRGB(wxRect(0, 0, 300, 150), 10, 200, 30);
  picture.SetOption(wxIMAGE_OPTION_RESOLUTIONX, 300);
  picture.SetOption(wxIMAGE_OPTION_RESOLUTIONY, 300);
  CTovVar png;
  EncodeImage(png, picture, kImagePng, 0, true, 8);
  // The encoded bytes are copied out while the blob is locked; the data length checked later is
  // compared with this copy.
  const std::string bytes(static_cast<const char*>(BlobLock(png.GetBlob().data)), size_t(png.Length()));
  BlobUnlock(png.GetBlob().data);
  const std::string path = printtest::WriteTemp(bytes, ".png");
  const std::string junk = printtest::WriteTemp("isto não é uma imagem", ".png");
  files = {path, junk};

  // Each round opens the dialog, checks its five fields and the disabled macro button, applies
  // edit and confirms; it returns whether the dialog appeared.
  auto run = [&](const std::function<void(CTovPeg*)>& edit) {
    return printtest::WhileShown(
        "Opções do preenchimento com imagem",
        [&](CTovFrame* frame) {
          CTovPeg* screen = ScreenOf(frame);
          guitest::SaveScreenshot(frame, "mediafills_image_dialog");
          ASSERT_EQ(screen->GetFieldCount(), 5);
          EXPECT_FALSE(ButtonEnabled(frame));
          edit(screen);
          screen->Confirm();
        },
        [&] { fill->OptionsDialog(nullptr); });
  };
  ASSERT_TRUE(run([&](CTovPeg* screen) {
    Enter(screen, 2, CTovVar(path.c_str()));
    Choose(screen, 3, kImageStretched);
  }));
  EXPECT_EQ(fill->Layout(), kImageStretched);
  EXPECT_EQ(fill->data.Length(), int32_t(bytes.size()));
  // At 300 dpi the picture is 1 by 0.5 inch, which is 600 by 300 device pixels and 254 by 127 form
  // units at the fixture's scale.
  EXPECT_EQ(fill->pixelWidth, 600);
  EXPECT_EQ(fill->pixelHeight, 300);
  EXPECT_NEAR(fill->width, 254, 0.01);
  EXPECT_NEAR(fill->height, 127, 0.01);
  EXPECT_TRUE(rect->IsModified());

  // A size typed in centimetres.
  ASSERT_TRUE(run([&](CTovPeg* screen) {
    // Field 4 shows the width in centimetres: 254 form units read as 2.54.
    EXPECT_NEAR(screen->GetFieldControl(4)->GetValue().ToDouble(), 2.54, 0.001);
    Enter(screen, 4, CTovVar(1.0));
    Enter(screen, 5, CTovVar(0.5));
  }));
  // A width of 1.0 cm becomes 100 form units. 100 × 600 / 254 ≈ 236.2 gives 236 pixels, and 50
  // units give 118.
  EXPECT_DOUBLE_EQ(fill->width, 100);
  EXPECT_DOUBLE_EQ(fill->height, 50);
  EXPECT_EQ(fill->pixelWidth, 236);
  EXPECT_EQ(fill->pixelHeight, 118);
  ASSERT_TRUE(fill->bitmap.IsOk());
  // The 300-pixel picture is reduced to the new 236-pixel size.
  EXPECT_EQ(fill->bitmap.GetWidth(), 236);

  // A file that is no picture is refused with a message; the image stays.
  ASSERT_TRUE(run([&](CTovPeg* screen) { Enter(screen, 2, CTovVar(junk.c_str())); }));
  // The refused file produces exactly one message, and the earlier picture's bytes and bitmap are
  // kept.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("imagem"), std::string::npos) << messages[0];
  EXPECT_EQ(fill->data.Length(), int32_t(bytes.size()));
  EXPECT_TRUE(fill->bitmap.IsOk());
}
