// The masked edit on a real display: masks, conversions both ways, typing
// through the X server (overwrite, refusals, deletion with shifting, paste),
// leaving with an invalid date, Enter as Tab, the own events and the side
// button.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <functional>

#include "base/dates.h"
#include "base/maskplaces.h"
#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/events.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/datechooser.h"
#include "screens/maskededit.h"
#include "screens/peg.h"
#include "screens/valueedit.h"
#include "screens/tovjan.h"

namespace {

// The file selector keeps its settings through GSettings; on the test
// display there is no session bus to write them to.
const int kSettingsInMemory = setenv("GSETTINGS_BACKEND", "memory", 0);

std::string Bytes(const CTovVar& v)
{
  return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : std::string();
}

wxEventTypeTag<wxCommandEvent> Tag(wxEventType type)
{
  return wxEventTypeTag<wxCommandEvent>(type);
}

CTovVar Date(int day, int month, int year)
{
  PackedDate d;
  d.day = int8_t(day);
  d.month = int8_t(month);
  d.year = int16_t(year);
  return CTovVar(d);
}

// A frame with a panel for the fields under test and a plain text field to
// move the focus to.
class EdiTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString(L"Teste do campo"), wxPoint(50, 50), wxSize(500, 400));
    panel_ = new wxPanel(frame_);
    other_ = new wxTextCtrl(panel_, wxID_ANY, wxString(), wxPoint(10, 300), wxSize(120, -1));
    frame_->Show();
    frame_->Raise();
    guitest::Pump(100);
  }
  void TearDown() override
  {
    if (frame_)
      frame_->Destroy();
    frame_ = nullptr;
    GuiTest::TearDown();
  }

  CTovEdi* NewEdi(int32_t flags, int32_t maxLength, const char* mask, EdiNotifyCallback chooser = nullptr,
                  EdiValidateCallback validate = nullptr)
  {
    int y = 10 + 40 * int(count_++ % 6);
    return new CTovEdi(panel_, wxID_ANY, 10, y, 220, GetMenuBarHeight(), flags, maxLength, mask, validate, nullptr,
                       nullptr, chooser, nullptr);
  }

  bool Focus(wxWindow* w)
  {
    frame_->Raise();
    w->SetFocus();
    bool ok = guitest::PumpUntil([&] { return wxWindow::FindFocus() == w; });
    guitest::Pump(50);  // the field selects its text once the focus has settled
    return ok;
  }

  // Keys through the X server, then time for them to arrive.
  void Type(const char* keys)
  {
    wxUIActionSimulator sim;
    sim.Text(keys);
    guitest::Pump(150);
  }
  void Press(int key, int modifiers = wxMOD_NONE)
  {
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
    guitest::Pump(150);
  }

  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
  wxTextCtrl* other_ = nullptr;
  int count_ = 0;
};

// ---------------------------------------------------------------------------
// Masks
// ---------------------------------------------------------------------------

TEST_F(EdiTest, CompilesMasksIntoTheSharedPlaceBytes)
{
  struct Case {
    int32_t flags;
    const char* mask;
    std::string compiled;
    bool places;
    int32_t firstPlace;
    bool enter, readOnly, upper, zero;
  };
  const std::string D = "\xAD", B = "\xB7", A = "\xA0", R = "\xB8", S = "\xAE";
  const std::vector<Case> cases = {
      {EDI_DATE, "", B + B + "/" + B + B + "/" + B + B + B + B, true, 0, false, false, false, false},
      {EDI_NUMBER, "%999.999,99", S + D + D + D + "." + D + D + D + "," + D + D, true, 1, false, false, false, false},
      {EDI_TEXT, "&E&m&Z(99)xX", "(" + D + D + ")" + A + A, true, 1, true, false, true, true},
      {EDI_TEXT, "&L&C&N&&&9&", "&9", false, 0, false, true, false, false},
      {EDI_TEXT, "#####&RXX", B + B + B + B + B + R + A + A, true, 0, false, false, false, false},
      {EDI_TEXT, "&R%", R + S, false, 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    CTovEdi* e = NewEdi(c.flags, 3, c.mask);
    EXPECT_EQ(Bytes(e->GetTemplate()), c.compiled);
    EXPECT_EQ(e->HasPlaces(), c.places);
    if (c.places) {
      EXPECT_EQ(e->GetFirstPlace(), c.firstPlace);
      EXPECT_EQ(e->GetMaxLength(), int32_t(c.compiled.size()));
    } else {
      EXPECT_EQ(e->GetMaxLength(), 3);
    }
    EXPECT_EQ(e->IsEnterAsTab(), c.enter);
    EXPECT_EQ(e->IsEnterAsTab(), e->HasFlag(wxTE_PROCESS_ENTER));
    EXPECT_EQ(e->IsReadOnlyMask(), c.readOnly);
    EXPECT_EQ(e->IsEditable(), !c.readOnly);
    EXPECT_EQ(e->IsUpperCase(), c.upper);
    EXPECT_EQ(e->IsZeroFill(), c.zero);
    e->Destroy();
  }
}

void NoChooser(CTovEdi*) {}

TEST_F(EdiTest, SideButtonForPlainDatesAndChoosers)
{
  CTovEdi* date = NewEdi(EDI_DATE, 0, "");
  CTovEdi* dateTab = NewEdi(EDI_DATE | EDI_PROCESS_TAB, 0, "");
  CTovEdi* chooser = NewEdi(EDI_DATE | EDI_PROCESS_TAB, 0, "", NoChooser);
  CTovEdi* text = NewEdi(EDI_TEXT, 0, "XXX");
  ASSERT_NE(date->GetSideButton(), nullptr);
  EXPECT_EQ(dateTab->GetSideButton(), nullptr);
  ASSERT_NE(chooser->GetSideButton(), nullptr);
  EXPECT_EQ(text->GetSideButton(), nullptr);

  wxButton* b = date->GetSideButton();
  EXPECT_EQ(b->GetId(), kEdiChooserButtonId);
  EXPECT_EQ(b->GetLabel(), wxString(L"?"));
  // Laid over the right end of the field, and following it.
  date->Move(40, 200);
  guitest::Pump(50);
  wxRect f = date->GetRect(), r = b->GetRect();
  EXPECT_TRUE(f.Contains(r.GetTopLeft()) && f.Contains(r.GetBottomRight()));
  EXPECT_GE(r.GetRight(), f.GetRight() - 3);
  date->SetSize(300, -1);
  guitest::Pump(50);
  EXPECT_GE(b->GetRect().GetRight(), date->GetRect().GetRight() - 3);

  // Reconfigured without a reason for it, the button goes; with one it comes.
  date->Configure("99", EDI_NUMBER, 0, nullptr);
  guitest::Pump(20);
  EXPECT_EQ(date->GetSideButton(), nullptr);
  text->Configure("", EDI_DATE, 0, nullptr);
  EXPECT_NE(text->GetSideButton(), nullptr);
  std::string shot = guitest::SaveScreenshot(frame_, "maskededit_side_button");
  EXPECT_FALSE(shot.empty());
}

// ---------------------------------------------------------------------------
// Values shown and read back
// ---------------------------------------------------------------------------

TEST_F(EdiTest, NumbersThroughTheirMasks)
{
  struct Case {
    const char* mask;
    CTovVar value;
    const char* shown;
    int tag;  // of the value read back
    double back;
  };
  const std::vector<Case> cases = {
      {"999,999", CTovVar(12.5), " 12,500", VAR_DOUBLE, 12.5},
      {"999,999", CTovVar(12.5678), " 12,567", VAR_DOUBLE, 12.567},
      {"999,999", CTovVar(1234.5), "234,500", VAR_DOUBLE, 234.5},
      {"&Z999,999", CTovVar(12.5), "012,500", VAR_DOUBLE, 12.5},
      {"%999,999", CTovVar(-12.5), "- 12,500", VAR_DOUBLE, -12.5},
      {"%999,999", CTovVar(12.5), "  12,500", VAR_DOUBLE, 12.5},
      {"999", CTovVar(42), " 42", VAR_INT64, 42},
      {"9.999,99", CTovVar(1234.5), "1.234,50", VAR_DOUBLE, 1234.5},
      {"999.999,99", CTovVar(12.5), "     12,50", VAR_DOUBLE, 12.5},
      {"&Z999.999,99", CTovVar(12.5), "000.012,50", VAR_DOUBLE, 12.5},
      {"%999.999.999", CTovVar(static_cast<long long>(-1234567)), "-  1.234.567", VAR_INT64, -1234567},
      // "#" places are digit places of a number, blank where the number has
      // no digit: the layout of the display masks, read back whole.
      {"%###.###.##9,99", CTovVar(24.9), "          24,90", VAR_DOUBLE, 24.9},
      {"%###.###.##9,99", CTovVar(-1234567.5), "-  1.234.567,50", VAR_DOUBLE, -1234567.5},
      {"%###.###.##9,99", CTovVar(0.0), "           0,00", VAR_DOUBLE, 0.0},
      // A sign place after the digits still signs the number read back.
      {"999.999,99%", CTovVar(-123.45), "    123,45-", VAR_DOUBLE, -123.45},
      {"999.999,99%", CTovVar(123.45), "    123,45 ", VAR_DOUBLE, 123.45},
      {"999.999%", CTovVar(static_cast<long long>(-1234)), "  1.234-", VAR_INT64, -1234},
      {"###.###.##9,99", CTovVar(24.9), "         24,90", VAR_DOUBLE, 24.9},
      {"#######9,99", CTovVar(3.99), "       3,99", VAR_DOUBLE, 3.99},
      {"#######9,99", CTovVar(12345678.0), "12345678,00", VAR_DOUBLE, 12345678.0},
      {"###,##", CTovVar(0.5), "  0,50", VAR_DOUBLE, 0.5},
      {"#######9,99", CTovVar(2.999), "       2,99", VAR_DOUBLE, 2.99},
      {"###", CTovVar(7), "  7", VAR_INT64, 7},
      {"&Z###.##9,99", CTovVar(24.9), "000.024,90", VAR_DOUBLE, 24.9},
      // Without edit places the field reads back what it shows.
      {"", CTovVar(12.5), "12,5", VAR_DOUBLE, 12.5},
      {"", CTovVar(-3), "-3", VAR_INT64, -3},
      {"", CTovVar(0.0), "0", VAR_INT64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    CTovEdi* e = NewEdi(EDI_NUMBER, 0, c.mask);
    e->SetValue(c.value, false);
    EXPECT_EQ(e->GetShownText(), c.shown);
    CTovVar back = e->GetValue();
    EXPECT_EQ(back.GetType(), c.tag);
    EXPECT_DOUBLE_EQ(back.ToDouble(), c.back);
    e->Destroy();
  }
  // An empty amount reads as 0.0.
  CTovEdi* e = NewEdi(EDI_NUMBER, 0, "999,99");
  e->ChangeValue(wxString(L"   ,  "));
  EXPECT_EQ(e->GetValue().GetType(), VAR_DOUBLE);
  EXPECT_EQ(e->GetValue().ToDouble(), 0.0);
}

// A record field of an amount with blank places: what it was given, and what
// the user types, is what it hands back for saving.
TEST_F(EdiTest, AmountsWithBlankPlacesKeepTheirValue)
{
  for (const char* mask : {"%###.###.##9,99", "###.###.##9,99", "#######9,99", "999.999,99", "%999.999,99"}) {
    SCOPED_TRACE(mask);
    auto* e = new CTEdi(panel_, wxID_ANY, 120, EDI_NUMBER, 15, mask);
    e->Move(10, 10);
    e->SetValue(CTovVar(24.9));
    EXPECT_DOUBLE_EQ(e->GetValue().ToDouble(), 24.9) << "[" << e->GetShownText() << "]";
    EXPECT_FALSE(e->IsModified());
    ASSERT_TRUE(Focus(e));
    e->SelectAll();
    Type("3,99");
    EXPECT_DOUBLE_EQ(e->GetValue().ToDouble(), 3.99) << "[" << e->GetShownText() << "]";
    EXPECT_TRUE(e->IsModified());
    // Shown again from what it holds, the same number.
    e->SetValue(e->GetValue());
    EXPECT_DOUBLE_EQ(e->GetValue().ToDouble(), 3.99) << "[" << e->GetShownText() << "]";
    other_->SetFocus();
    guitest::Pump(50);
    e->Destroy();
    guitest::Pump(20);
  }
}

TEST_F(EdiTest, DatesThroughTheirMasks)
{
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  e->SetValue(Date(5, 3, 2012), false);
  EXPECT_EQ(e->GetShownText(), "05/03/2012");
  EXPECT_EQ(e->GetValue(), Date(5, 3, 2012));

  PackedDate today = Today().GetDate();
  struct Case {
    const char* text;
    CTovVar value;
  };
  const std::vector<Case> cases = {
      {"05/  /12  ", Date(5, today.month, 2012)},
      {"05/03/80  ", Date(5, 3, 1980)},
      {"05/03/79  ", Date(5, 3, 2079)},
      {"05/03/    ", Date(5, 3, today.year)},
      {"  /  /    ", CTovVar(PackedDate())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    e->ChangeValue(ToWx(c.text));
    EXPECT_EQ(e->GetValue(), c.value);
  }
  // The empty date shows blank places.
  e->SetValue(CTovVar(PackedDate()), false);
  EXPECT_EQ(e->GetShownText(), "  /  /    ");
}

TEST_F(EdiTest, TextsThroughTheirMasks)
{
  CTovEdi* phone = NewEdi(EDI_TEXT, 0, "(99) 9999-9999");
  phone->SetValue(CTovVar("1133334444"), false);
  EXPECT_EQ(phone->GetShownText(), "(11) 3333-4444");
  EXPECT_EQ(Bytes(phone->GetValue()), "1133334444");
  phone->SetValue(CTovVar("11"), false);
  EXPECT_EQ(phone->GetShownText(), "(11)     -    ");
  EXPECT_EQ(Bytes(phone->GetValue()), "11        ");

  CTovEdi* code = NewEdi(EDI_TEXT, 0, "&Z99999");
  code->SetValue(CTovVar("12"), false);
  EXPECT_EQ(code->GetShownText(), "00012");

  // A blank does not fill a place that refuses blanks: the next character does.
  CTovEdi* r = NewEdi(EDI_TEXT, 0, "X&R&RX");
  r->SetValue(CTovVar("a bc"), false);
  EXPECT_EQ(r->GetShownText(), "abc ");

  // A single-line text never returns an apostrophe; a multi-line one keeps it.
  CTovEdi* plain = NewEdi(EDI_TEXT, 0, "");
  plain->SetValue(CTovVar("d'\xE1gua"), false);
  EXPECT_EQ(plain->GetShownText(), "d'\xE1gua");
  EXPECT_EQ(Bytes(plain->GetValue()), "d\xB4\xE1gua");
  CTovEdi* multi = NewEdi(EDI_TEXT | EDI_MULTILINE, 0, "");
  multi->SetValue(CTovVar("d'\xE1gua"), false);
  EXPECT_EQ(Bytes(multi->GetValue()), "d'\xE1gua");

  // Kind 3 shows nothing and reads as the empty text.
  CTovEdi* blank = NewEdi(EDI_BLANK, 0, "");
  blank->SetValue(CTovVar("abc"), false);
  EXPECT_EQ(blank->GetShownText(), "");
  EXPECT_EQ(Bytes(blank->GetValue()), "");
}

// ---------------------------------------------------------------------------
// Typing through the X server
// ---------------------------------------------------------------------------

TEST_F(EdiTest, FocusSelectsEverythingWithTheCaretAtTheStart)
{
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  e->SetValue(Date(12, 5, 2012), false);
  ASSERT_TRUE(Focus(e));
  long from = -1, to = -1;
  e->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  EXPECT_EQ(to, 10);
  EXPECT_EQ(e->GetInsertionPoint(), 0);
}

struct TypingCase {
  const char* name;
  int32_t flags;
  int32_t maxLength;
  const char* mask;
  const char* shown;  // text before typing
  long from, to;      // selection (or caret) before typing
  const char* keys;   // characters typed; "\b" Backspace, "\x7f" Delete
  const char* expected;
  long caret;
};

class EdiTyping : public EdiTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(EdiTyping, OverwritesShiftsAndRefuses)
{
  const TypingCase& c = GetParam();
  CTovEdi* e = NewEdi(c.flags, c.maxLength, c.mask);
  e->ChangeValue(ToWx(c.shown));
  ASSERT_TRUE(Focus(e));
  e->SetSelection(c.from, c.to);
  guitest::Pump(20);
  if (std::getenv("EDI_TRACE"))
    std::printf("before: [%s]\n", e->GetShownText().c_str());
  for (const char* k = c.keys; *k; ++k) {
    if (*k == '\b')
      Press(WXK_BACK);
    else if (*k == '\x7f')
      Press(WXK_DELETE);
    else {
      char one[2] = {*k, 0};
      Type(one);
    }
    if (std::getenv("EDI_TRACE"))
      std::printf("after %c: [%s] caret %ld\n", *k, e->GetShownText().c_str(), e->GetInsertionPoint());
  }
  EXPECT_EQ(e->GetShownText(), c.expected);
  if (c.caret >= 0) {
    EXPECT_EQ(e->GetInsertionPoint(), c.caret);
  }
  EXPECT_TRUE(e->IsEditedSinceFocus());
}

const TypingCase kTyping[] = {
    // Dates: digits into the places, the caret jumping the "/".
    {"date_typed", EDI_DATE, 0, "", "  /  /    ", 0, 0, "12052012", "12/05/2012", 10},
    {"date_refuses_letters", EDI_DATE, 0, "", "  /  /    ", 0, 0, "1a2", "12/  /    ", 2},
    {"date_over_the_selection", EDI_DATE, 0, "", "12/05/2012", 0, 10, "3", "3 /  /    ", 1},
    {"typed_on_a_literal_goes_to_the_next_place", EDI_DATE, 0, "", "12/05/2012", 2, 2, "7", "12/75/2012", 4},
    {"typed_at_the_end_overwrites_the_last_place", EDI_DATE, 0, "", "12/05/2012", 10, 10, "7", "12/05/2017", 10},
    {"blank_at_a_digit_or_blank_place", EDI_DATE, 0, "", "12/05/2012", 0, 0, " ", " 2/05/2012", 1},
    {"blank_refused_at_a_digit_place", EDI_TEXT, 0, "99-99", "12-34", 0, 0, " ", "12-34", 0},
    // Backspace after a literal removes the character after it, the caret
    // stays on the literal; with a selection the one before goes too.
    {"backspace_after_a_literal", EDI_DATE, 0, "", "12/05/2012", 3, 3, "\b", "12/5 /2012", 2},
    {"backspace_with_a_selection", EDI_DATE, 0, "", "12/05/2012", 4, 5, "\b", "12/  /2012", 3},
    {"delete_shifts_the_group", EDI_DATE, 0, "", "12/05/2012", 0, 0, "\x7f", "2 /05/2012", 0},
    {"delete_crosses_thousands_not_decimals", EDI_NUMBER, 0, "99.999,99", "12.345,67", 0, 0, "\x7f",
     "23.45 ,67", 0},
    {"delete_at_the_end_changes_nothing", EDI_DATE, 0, "", "12/05/2012", 10, 10, "\x7f", "12/05/2012", 10},
    // Amounts: overwrite from the left, "," jumps to the decimals, "-" turns
    // the sign place on and off, letters are refused.
    {"amount_with_sign_and_decimals", EDI_NUMBER, 0, "%999.999,99", "       0,00", 0, 11, "1234,56-",
     "-123 4  ,56", 10},
    {"sign_toggles_back", EDI_NUMBER, 0, "%999,99", "- 12,50", 3, 3, "-", "  12,50", 3},
    {"comma_without_a_comma_is_refused", EDI_NUMBER, 0, "999", "  1", 0, 0, ",", "  1", 0},
    {"letters_are_refused_in_amounts", EDI_NUMBER, 0, "999,99", "  1,00", 0, 0, "x", "  1,00", 0},
    // "#" places take digits (and blanks) as "9" places do.
    {"amount_over_blank_places", EDI_NUMBER, 0, "%###.###.##9,99", "          24,90", 0, 15, "3,99",
     " 3          ,99", 15},
    {"digit_into_a_blank_place", EDI_NUMBER, 0, "#######9,99", "       3,99", 6, 6, "1", "      13,99", 7},
    {"letter_refused_at_a_blank_place", EDI_NUMBER, 0, "###,##", "  7,00", 0, 0, "x", "  7,00", 0},
    // Texts: upper case through the mask, a full field without places cut at
    // its end, plain typing elsewhere.
    {"upper_case", EDI_TEXT, 0, "&MXXXXX", "     ", 0, 0, "ab1c", "AB1C ", 4},
    {"full_field_cut_at_its_end", EDI_TEXT, 5, "", "abcde", 0, 0, "xy", "xyabc", 2},
    {"plain_number_field", EDI_NUMBER, 0, "", "", 0, 0, "1a2,5,", "12,5", 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, EdiTyping, ::testing::ValuesIn(kTyping),
                         [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(EdiTest, DeadKeysOfABrazilianKeyboardLandAsOneByte)
{
  guitest::BrazilianKeyboard layout;
  ASSERT_TRUE(layout.ok()) << "setxkbmap (package x11-xkb-utils) and the layouts (xkb-data) are needed";
  guitest::Pump(300);  // the toolkit learns the new key map

  CTovEdi* plain = NewEdi(EDI_TEXT, 0, "");
  ASSERT_TRUE(Focus(plain));
  ASSERT_TRUE(guitest::Xdotool("d apostrophe dead_acute a g u a")) << "xdotool is needed";
  EXPECT_EQ(plain->GetShownText(), "d'\xE1gua");
  EXPECT_EQ(Bytes(plain->GetValue()), "d\xB4\xE1gua");

  // Upper case through the mask: the accent-aware table, the cedilla key and
  // a dead tilde.
  CTovEdi* upper = NewEdi(EDI_TEXT, 0, "&MXXXXXX");
  upper->SetValue(CTovVar(""), false);
  ASSERT_TRUE(Focus(upper));
  ASSERT_TRUE(guitest::Xdotool("a ccedilla dead_tilde a o"));
  EXPECT_EQ(upper->GetShownText(), "A\xC7\xC3O  ");

  // An accent where only digits go is refused like any letter.
  CTovEdi* date = NewEdi(EDI_DATE, 0, "");
  date->SetValue(CTovVar(PackedDate()), false);
  ASSERT_TRUE(Focus(date));
  ASSERT_TRUE(guitest::Xdotool("1 dead_acute e 2"));
  EXPECT_EQ(date->GetShownText(), "12/  /    ");
}

// Every key must reach the mask while it is down; input methods that hand
// text over later (IBus) would write straight into the native field.
TEST_F(EdiTest, FieldsUseGtksSimpleInputMethod)
{
  using GetProperty = void (*)(void*, const char*, ...);
  using Free = void (*)(void*);
  using Child = void* (*)(void*);
  auto getProperty = reinterpret_cast<GetProperty>(dlsym(RTLD_DEFAULT, "g_object_get"));
  auto freeText = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "g_free"));
  auto child = reinterpret_cast<Child>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
  ASSERT_TRUE(getProperty && freeText && child);
  CTovEdi* single = NewEdi(EDI_TEXT, 0, "XX");
  CTovEdi* multi = NewEdi(EDI_TEXT | EDI_MULTILINE, 0, "");
  for (void* widget : {static_cast<void*>(single->GetHandle()), child(multi->GetHandle())}) {
    char* module = nullptr;
    getProperty(widget, "im-module", &module, nullptr);
    EXPECT_STREQ(module, "gtk-im-context-simple");
    freeText(module);
  }
}

TEST_F(EdiTest, PasteGoesThroughTheMask)
{
  auto setClipboard = [](const char* text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->SetData(new wxTextDataObject(ToWx(text)));
    wxTheClipboard->Close();
  };
  // Longer than the places: the last place takes the last character.
  CTovEdi* digits = NewEdi(EDI_TEXT, 0, "99999");
  digits->SetValue(CTovVar(""), false);
  setClipboard("12a34567");
  ASSERT_TRUE(Focus(digits));
  digits->SetInsertionPoint(0);
  Press('V', wxMOD_CONTROL);
  EXPECT_EQ(digits->GetShownText(), "12347");
  EXPECT_TRUE(digits->IsEditedSinceFocus());

  // A date pasted over the selection, carriage returns skipped.
  CTovEdi* date = NewEdi(EDI_DATE, 0, "");
  date->SetValue(CTovVar(PackedDate()), false);
  setClipboard("25\r122011");
  ASSERT_TRUE(Focus(date));
  Press('V', wxMOD_CONTROL);
  EXPECT_EQ(date->GetShownText(), "25/12/2011");

  // A plain text takes a paste whole, beyond its max length.
  CTovEdi* plain = NewEdi(EDI_TEXT, 5, "");
  plain->SetValue(CTovVar("ab"), false);
  setClipboard("0123456789");
  ASSERT_TRUE(Focus(plain));
  plain->SetInsertionPoint(1);
  Press('V', wxMOD_CONTROL);
  EXPECT_EQ(plain->GetShownText(), "a0123456789b");
}

// ---------------------------------------------------------------------------
// Leaving the field
// ---------------------------------------------------------------------------

TEST_F(EdiTest, LeavingWithAnInvalidDateCorrectsItAndStays)
{
  std::vector<std::string> shown;
  SetMessageAnswerHook([&](const char* message, const char* caption, int32_t) {
    shown.push_back(std::string(caption) + "|" + message);
    return int32_t(ANSWER_OK);
  });
  struct Case {
    const char* typed;
    const char* message;
    const char* corrected;
  };
  const std::vector<Case> cases = {
      {"05132012", "TOV Software|M\xEAs inv\xE1lido.", "05/12/2012"},
      {"31022011", "TOV Software|Dia inv\xE1lido.", "28/02/2011"},
      {"29022012", nullptr, "29/02/2012"},
      {"00052012", "TOV Software|Dia inv\xE1lido.", "01/05/2012"},
  };
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    shown.clear();
    e->SetValue(CTovVar(PackedDate()), false);
    ASSERT_TRUE(Focus(e));
    Type(c.typed);
    other_->SetFocus();
    guitest::Pump(300);
    EXPECT_EQ(e->GetShownText(), c.corrected);
    if (c.message) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], c.message);
      EXPECT_EQ(wxWindow::FindFocus(), e) << "the focus goes back to the field";
    } else {
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(wxWindow::FindFocus(), other_);
    }
    EXPECT_FALSE(e->IsEditedSinceFocus());
  }
  // An empty date is valid.
  shown.clear();
  e->SetValue(Date(1, 1, 2001), false);
  ASSERT_TRUE(Focus(e));
  Press(WXK_DELETE);  // everything is selected
  EXPECT_EQ(e->GetShownText(), "  /  /    ");
  other_->SetFocus();
  guitest::Pump(200);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(e->GetValue().GetDate().IsEmpty());
}

// A window going away takes its fields with it: a date left invalid there
// asks nothing and takes no focus back.
TEST_F(EdiTest, AFieldOnAWindowThatGoesAwayAsksNothing)
{
  std::vector<std::string> shown;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) {
    shown.push_back(message);
    return int32_t(ANSWER_OK);
  });
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  e->ChangeValue(ToWx("12/05/2012"));
  ASSERT_TRUE(Focus(e));
  e->SetInsertionPoint(2);
  Type("7");
  ASSERT_EQ(e->GetShownText(), "12/75/2012");
  frame_->Hide();
  guitest::PumpUntil([&] { return wxWindow::FindFocus() != e; }, 3000);
  guitest::Pump(300);
  EXPECT_TRUE(shown.empty()) << shown.size() << " box(es), the first: " << (shown.empty() ? "" : shown[0]);
  EXPECT_FALSE(frame_->IsShown());
}

int32_t gValidateAnswer = 0;
int32_t RefuseWhenAsked(CTovEdi* e)
{
  e->SetMessage("Valor fora da faixa");
  return gValidateAnswer;
}

int gEnterCount = 0, gLeaveCount = 0, gCharCount = 0, gChosenCount = 0;
bool gSkipLeave = false;

TEST_F(EdiTest, ValidateCallbackAndTheLeaveEventDecide)
{
  std::vector<std::string> shown;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) {
    shown.push_back(message);
    return int32_t(ANSWER_OK);
  });
  gEnterCount = gLeaveCount = gCharCount = 0;
  gSkipLeave = false;
  panel_->Bind(Tag(gEdiEnterType), [](wxCommandEvent& ev) { ++gEnterCount; (void)ev; });
  panel_->Bind(Tag(gEdiCharType), [](wxCommandEvent&) { ++gCharCount; });
  panel_->Bind(Tag(gEdiLeaveType), [](wxCommandEvent& ev) {
    ++gLeaveCount;
    if (gSkipLeave)
      ev.Skip();  // a handler that skips keeps the user in the field
  });
  CTovEdi* e = NewEdi(EDI_TEXT, 0, "999", nullptr, RefuseWhenAsked);
  e->SetValue(CTovVar("1"), false);

  // Accepted: the leave event is sent, the text rebuilt from its value.
  gValidateAnswer = 0;
  ASSERT_TRUE(Focus(e));
  EXPECT_EQ(gEnterCount, 1);
  Type("42");
  EXPECT_EQ(gCharCount, 2);
  other_->SetFocus();
  guitest::Pump(200);
  EXPECT_EQ(gLeaveCount, 1);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(wxWindow::FindFocus(), other_);

  // Refused by the callback: its message, the focus back, no leave event.
  gValidateAnswer = 5;
  ASSERT_TRUE(Focus(e));
  Type("7");
  other_->SetFocus();
  guitest::Pump(300);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Valor fora da faixa");
  EXPECT_EQ(wxWindow::FindFocus(), e);
  EXPECT_EQ(gLeaveCount, 1);
  EXPECT_EQ(e->ValidateField(), 5);

  // Refused by a leave handler that skips the event: the control's id comes back.
  gValidateAnswer = 0;
  gSkipLeave = true;
  EXPECT_EQ(e->ValidateField(), e->GetId());
  gSkipLeave = false;
  EXPECT_EQ(e->ValidateField(), 0);

  // Without an edit, leaving checks nothing: neither by the mouse nor by Tab.
  shown.clear();
  gValidateAnswer = 5;
  ASSERT_TRUE(Focus(e));
  other_->SetFocus();
  guitest::Pump(200);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(wxWindow::FindFocus(), other_);
  ASSERT_TRUE(Focus(e));
  Press(WXK_TAB);
  guitest::Pump(200);
  EXPECT_TRUE(shown.empty());
  EXPECT_NE(wxWindow::FindFocus(), e);
}

TEST_F(EdiTest, EnterMovesOnWithTheMaskFlag)
{
  CTovEdi* a = NewEdi(EDI_TEXT, 0, "&E99");
  CTovEdi* b = NewEdi(EDI_TEXT, 0, "99");
  a->SetValue(CTovVar(""), false);
  b->SetValue(CTovVar(""), false);
  ASSERT_TRUE(Focus(a));
  Type("1");
  Press(WXK_RETURN);
  EXPECT_EQ(wxWindow::FindFocus(), b);
  EXPECT_EQ(a->GetShownText(), "1 ");
}

int gChooserCalls = 0;
void CountingChooser(CTovEdi* e)
{
  ++gChooserCalls;
  e->SetValue(CTovVar("escolhido"), true);
}

TEST_F(EdiTest, SideButtonRunsTheChooserAndTellsTheParent)
{
  gChooserCalls = 0;
  gChosenCount = 0;
  panel_->Bind(Tag(gEdiChosenType), [](wxCommandEvent&) { ++gChosenCount; });
  CTovEdi* e = NewEdi(EDI_NUMBER, 0, "", CountingChooser);
  ASSERT_NE(e->GetSideButton(), nullptr);
  ASSERT_TRUE(Focus(e));
  e->SetEditedSinceFocus(false);
  // A real click on the button: the chooser runs, the parent hears of it,
  // and the keyboard focus stays in the field.
  wxRect r = e->GetSideButton()->GetScreenRect();
  wxUIActionSimulator sim;
  sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
  guitest::Pump(50);
  sim.MouseClick();
  ASSERT_TRUE(guitest::PumpUntil([] { return gChooserCalls == 1; }));
  guitest::Pump(50);
  EXPECT_EQ(gChosenCount, 1);
  EXPECT_TRUE(e->IsEditedSinceFocus());
  EXPECT_EQ(wxWindow::FindFocus(), e);
  EXPECT_FALSE(e->GetSideButton()->CanAcceptFocus() && e->GetSideButton()->AcceptsFocusFromKeyboard() &&
               wxWindow::FindFocus() == e->GetSideButton());
}

TEST_F(EdiTest, ReadOnlyFieldsIgnoreTypingAndLookDisabled)
{
  CTovEdi* e = NewEdi(EDI_TEXT, 0, "&LXXX");
  e->SetValue(CTovVar("abc"), false);
  EXPECT_TRUE(e->IsReadOnly());
  EXPECT_EQ(e->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  ASSERT_TRUE(Focus(e));
  e->SetInsertionPoint(0);
  Type("x");
  Press(WXK_DELETE);
  EXPECT_EQ(e->GetShownText(), "abc");
  e->SetEditable(true);
  EXPECT_EQ(e->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
}

// ---------------------------------------------------------------------------
// The date chooser
// ---------------------------------------------------------------------------

CTovPeg* OpenChooser();

// Runs steps on a timer while the chooser's modal loop runs: each step is
// retried until it returns true, then the next one starts. A step that has
// not succeeded within the watchdog's time fails the test and closes the
// chooser, so that the modal loop returns instead of waiting for ever.
class ChooserDriver {
 public:
  explicit ChooserDriver(std::vector<std::function<bool()>> steps, int watchdogSeconds = 60)
      : steps_(std::move(steps)), watchdog_(std::chrono::seconds(watchdogSeconds))
  {
    stepStarted_ = std::chrono::steady_clock::now();
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (busy_ || next_ >= steps_.size() || gaveUp_)
        return;
      busy_ = true;
      if (steps_[next_]()) {
        ++next_;
        stepStarted_ = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - stepStarted_ > watchdog_) {
        GiveUp();
      }
      busy_ = false;
    });
    timer_.Start(60);
  }
  ~ChooserDriver()
  {
    timer_.Stop();
    EXPECT_FALSE(gaveUp_) << "step " << next_ + 1 << " of the chooser's script never succeeded";
  }
  bool Finished() const { return next_ >= steps_.size(); }

 private:
  void GiveUp()
  {
    gaveUp_ = true;
    timer_.Stop();
    if (CTovPeg* screen = OpenChooser())
      screen->GetFrame()->Close(true);
  }

  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  bool busy_ = false;
  bool gaveUp_ = false;
  std::chrono::steady_clock::duration watchdog_;
  std::chrono::steady_clock::time_point stepStarted_;
  wxTimer timer_;
};

CTovPeg* OpenChooser()
{
  if (!gDateChooserCalendar || !gDateChooserCalendar->IsShownOnScreen())
    return nullptr;
  auto* frame = dynamic_cast<CTovFrame*>(wxGetTopLevelParent(gDateChooserCalendar));
  return frame && frame->IsModal() ? dynamic_cast<CTovPeg*>(frame->GetOwner()) : nullptr;
}

void ClickSideButton(CTovEdi* e)
{
  wxCommandEvent click(wxEVT_BUTTON, kEdiChooserButtonId);
  click.SetEventObject(e->GetSideButton());
  e->GetSideButton()->GetEventHandler()->ProcessEvent(click);
}

TEST_F(EdiTest, DateChooserPicksMonthYearAndDay)
{
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  e->SetValue(Date(10, 1, 2011), false);
  gDateChooserCalendar = nullptr;
  CTovPeg* screen = nullptr;
  std::string title;
  CTovVar monthShown, yearShown, calendarShown, afterMonth, afterYear;
  std::vector<CTovVar> whileTyping;
  ChooserDriver driver({
      [&] {
        screen = OpenChooser();
        if (!screen)
          return false;
        title = FromWx(screen->GetFrame()->GetTitle());
        guitest::SaveScreenshot(screen->GetFrame(), "maskededit_date_chooser");
        monthShown = gDateChooserMonth->GetValue();
        yearShown = gDateChooserYear->GetValue();
        calendarShown = gDateChooserCalendar->GetValue();
        return true;
      },
      [&] {
        // "Março" chosen in the list, as the list reports a choice.
        gDateChooserMonth->SetSelection(2);
        wxCommandEvent chosen(wxEVT_CHOICE, gDateChooserMonth->GetId());
        chosen.SetEventObject(gDateChooserMonth);
        chosen.SetInt(2);
        gDateChooserMonth->GetEventHandler()->ProcessEvent(chosen);
        afterMonth = gDateChooserCalendar->GetValue();
        gDateChooserYear->SetFocus();
        return true;
      },
      [&] {
        if (wxWindow::FindFocus() != gDateChooserYear)
          return false;
        gDateChooserYear->SetInsertionPoint(0);
        wxUIActionSimulator().Char('1');
        return true;
      },
      [&] {
        if (gDateChooserYear->GetShownText() != "1011")
          return false;
        whileTyping.push_back(gDateChooserCalendar->GetValue());
        gDateChooserYear->SetInsertionPoint(0);
        wxUIActionSimulator().Text("2012");
        return true;
      },
      [&] {
        if (gDateChooserYear->GetShownText() != "2012")
          return false;
        afterYear = gDateChooserCalendar->GetValue();
        // The 15th picked on the calendar by a click.
        int32_t column = 0, row = 0;
        gDateChooserCalendar->DayCell(15, &column, &row);
        wxPoint cell = gDateChooserCalendar->ClientToScreen(gDateChooserCalendar->CellOrigin(column, row));
        wxUIActionSimulator sim;
        sim.MouseMove(cell.x + 6, cell.y + 6);
        sim.MouseClick();
        return true;
      },
      [&] {
        if (gDateChooserCalendar->GetValue().GetDate().day != 15)
          return false;
        screen->Confirm();
        return true;
      },
  });
  ClickSideButton(e);
  // What a step left unset must not be compared with a date.
  ASSERT_TRUE(driver.Finished());
  EXPECT_EQ(title, "Escolha a data");
  EXPECT_EQ(monthShown.ToInt(), 0);
  EXPECT_EQ(yearShown.ToInt(), 2011);
  EXPECT_EQ(calendarShown, Date(10, 1, 2011));
  EXPECT_EQ(afterMonth, Date(1, 3, 2011));
  ASSERT_EQ(whileTyping.size(), 1u);
  EXPECT_EQ(whileTyping[0], Date(1, 3, 1011)) << "the calendar follows each digit typed";
  EXPECT_EQ(afterYear, Date(1, 3, 2012));
  EXPECT_EQ(e->GetShownText(), "15/03/2012");
  EXPECT_TRUE(e->IsEditedSinceFocus());
}

TEST_F(EdiTest, DateChooserStartsTodayAndCancelsWithoutATrace)
{
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  e->SetValue(CTovVar(PackedDate()), false);
  e->SetEditedSinceFocus(false);
  gDateChooserCalendar = nullptr;
  CTovVar monthShown, yearShown, calendarShown;
  ChooserDriver driver({
      [&] {
        CTovPeg* screen = OpenChooser();
        if (!screen)
          return false;
        monthShown = gDateChooserMonth->GetValue();
        yearShown = gDateChooserYear->GetValue();
        calendarShown = gDateChooserCalendar->GetValue();
        gDateChooserCalendar->SetDate(Date(3, 4, 2005));
        screen->GetFrame()->Close();
        return true;
      },
  });
  ClickSideButton(e);
  EXPECT_TRUE(driver.Finished());
  PackedDate today = Today().GetDate();
  EXPECT_EQ(monthShown.ToInt(), today.month - 1);
  EXPECT_EQ(yearShown.ToInt(), today.year);
  EXPECT_EQ(calendarShown, Today());
  EXPECT_EQ(e->GetShownText(), "  /  /    ");
  EXPECT_FALSE(e->IsEditedSinceFocus());
}

TEST_F(EdiTest, ReadOnlyDateFieldOpensTheChooserButTakesNothing)
{
  CTovEdi* e = NewEdi(EDI_DATE, 0, "");
  e->SetValue(Date(10, 1, 2011), false);
  e->SetEditable(false);
  gDateChooserCalendar = nullptr;
  bool opened = false;
  ChooserDriver driver({
      [&] {
        CTovPeg* screen = OpenChooser();
        if (!screen)
          return false;
        opened = true;
        gDateChooserCalendar->SetDate(Date(3, 4, 2005));
        screen->Confirm();
        return true;
      },
  });
  ClickSideButton(e);
  EXPECT_TRUE(opened);
  EXPECT_EQ(e->GetShownText(), "10/01/2011");
  EXPECT_FALSE(e->IsEditedSinceFocus());
}

TEST_F(EdiTest, DateFieldWithAChooserNeverOpensTheDateChooser)
{
  gChooserCalls = 0;
  CTovEdi* e = NewEdi(EDI_DATE, 0, "", CountingChooser);
  gDateChooserCalendar = nullptr;
  ClickSideButton(e);
  EXPECT_EQ(gChooserCalls, 1);
  EXPECT_EQ(gDateChooserCalendar, nullptr);
}

TEST_F(EdiTest, FileAndFolderChoosersFillTheField)
{
  // A file picked in the native selector by typing its path.
  std::string file = "/tmp/vt-escolha-" + std::to_string(getpid()) + ".txt";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  CTovEdi* e = NewEdi(EDI_TEXT, 0, "", ChooseFile);
  int ticks = 0;
  ChooserDriver typePath({
      [&] { return ++ticks > 12; },  // the selector is up and has the keyboard
      [&] {
        wxUIActionSimulator sim;
        sim.Text(file.c_str());
        return true;
      },
      [&] { return ++ticks > 20; },
      [&] {
        wxUIActionSimulator().Char(WXK_RETURN);
        return true;
      },
  });
  ClickSideButton(e);
  std::remove(file.c_str());
  EXPECT_EQ(e->GetShownText(), file);

  // A folder selector left with Escape changes nothing.
  CTovEdi* folder = NewEdi(EDI_TEXT, 0, "", ChooseFolder);
  folder->SetValue(CTovVar("/antes"), false);
  ticks = 0;
  ChooserDriver cancel({
      [&] { return ++ticks > 12; },
      [&] {
        wxUIActionSimulator().Char(WXK_ESCAPE);
        return true;
      },
  });
  ClickSideButton(folder);
  EXPECT_EQ(folder->GetShownText(), "/antes");
}

}  // namespace
