// Choice, combo box and the typing search of the lists, on a real display.
// (The record pickers over real tables are in selcad_db_gui_test.)
#include <vector>

#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/choice.h"
#include "screens/peg.h"
#include "screens/selcad.h"

namespace {

// Points at the running test's selections_ only between SetUp and TearDown. The handler bound in
// WatchSelections captures nothing, so it reaches the vector through this pointer.
std::vector<int>* gSelections = nullptr;

// Each test gets a fresh screen titled "Listas". Every control a test makes is created with new as
// a child of the screen's panel and is never deleted by the test; it goes when TearDown destroys
// the frame.
class ChoiceTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    // When the base fixture skipped or failed, no screen is made; screen_ stays null, and TearDown
    // checks for that.
    if (IsSkipped() || HasFailure())
      return;
    screen_ = new CTovPeg(nullptr, "Listas", false, nullptr, wxDEFAULT_FRAME_STYLE);
    gSelections = &selections_;
  }
  void TearDown() override
  {
    if (screen_)
      screen_->GetFrame()->Destroy();
    screen_ = nullptr;
    // Cleared after the frame is destroyed, so the pointer never outlives the selections_ of the
    // finished test.
    gSelections = nullptr;
    GuiTest::TearDown();
  }
  wxPanel* Panel() { return screen_->GetPanel(); }
  // Records the selections the list reports to the screen.
  void WatchSelections(int id)
  {
    // Only wxEVT_CHOICE events from the given id are recorded. The integer each one carries is the
    // selection index, so a list of indexes builds up in the order the screen heard them.
    screen_->Bind(wxEVT_CHOICE, [](CTovJan*, wxEvent* e) {
      gSelections->push_back(static_cast<wxCommandEvent*>(e)->GetInt());
    }, id, -1);
  }
  CTovPeg* screen_ = nullptr;
  std::vector<int> selections_;
};

// Delivers a synthetic character event straight to the target's own handler, synchronously,
// without the display. Codes below 256 also carry their Unicode character; larger codes such as
// function keys carry WXK_NONE, so a control can tell them from letters.
void Type(wxWindow* target, int code)
{
  wxKeyEvent key(wxEVT_CHAR);
  key.m_keyCode = code;
  key.m_uniChar = code < 256 ? wxChar(code) : wxChar(WXK_NONE);
  key.SetEventObject(target);
  target->GetEventHandler()->ProcessEvent(key);
}

TEST_F(ChoiceTest, CodesStandForTheItems)
{
  // The item texts follow the codes and end at nullptr. Each item takes the code at its position:
  // "Todas" is 'T', "Atual" is 'A', "Selecionadas" is 'S'.
  CTChoice* choice = new CTChoice(Panel(), 10, 150, 0, "TAS", "Todas", "Atual", "Selecionadas", nullptr);
  ASSERT_EQ(choice->GetCount(), 3u);
  EXPECT_EQ(choice->GetSize().y, GetMenuBarHeight());
  EXPECT_EQ(choice->GetName(), wxString(L"choice"));
  EXPECT_EQ(choice->GetValue(), CTovVar("T")) << "nothing selected gives the first code";
  choice->SetValue(CTovVar("A"));
  EXPECT_EQ(choice->GetStringSelection(), wxString(L"Atual"));
  EXPECT_EQ(choice->GetValue(), CTovVar("A"));
  // A value set through SetValue is not a change by the user. Only the wx-level SetSelection below
  // makes IsModified true.
  EXPECT_FALSE(choice->IsModified());
  // "X" is no code of any item, so the first item is selected.
  choice->SetValue(CTovVar("X"));
  EXPECT_EQ(choice->GetStringSelection(), wxString(L"Todas"));
  // A number is a zero-based position: 2 selects the third item, "Selecionadas", which answers
  // with code "S".
  choice->SetValue(CTovVar(2));
  EXPECT_EQ(choice->GetValue(), CTovVar("S")) << "a number selects by position";
  choice->SetSelection(1);
  EXPECT_TRUE(choice->IsModified());

  // Fewer items than codes: the items stop at the null.
  CTChoice* shorter = new CTChoice(Panel(), 11, 150, 0, "ABC", "Um", nullptr);
  // "ABC" names three codes, but the item list stops at its first null, so only "Um" exists.
  EXPECT_EQ(shorter->GetCount(), 1u);
  const char* codes = "XY";
  // The returned pointer lies just past the terminator of the codes read. "XY" is two codes plus
  // its null, so codes + 3, and GetCodes keeps both even though there is only one item.
  EXPECT_EQ(shorter->SetCodes(codes), codes + 3);
  EXPECT_EQ(shorter->GetCodes(), "XY");
}

TEST_F(ChoiceTest, PairsAndCountedItems)
{
  // The table ends at its {nullptr, nullptr} entry. "E" has no text, so its item shows an empty
  // string.
  static const CTChoiceItem pairs[] = {{"F", "Física"}, {"J", "Jurídica"}, {"E", nullptr}, {nullptr, nullptr}};
  // A non-empty first text adds a leading item with the code ' '. That gives four items and the
  // codes " FJE".
  CTChoice* withFirst = new CTChoice(Panel(), 12, 150, 0, pairs, CTovVar("Nenhuma"));
  ASSERT_EQ(withFirst->GetCount(), 4u);
  EXPECT_EQ(withFirst->GetCodes(), " FJE");
  EXPECT_EQ(withFirst->GetString(1), ToWx("Física"));
  EXPECT_EQ(withFirst->GetString(3), wxString());
  withFirst->SetValue(CTovVar("J"));
  // "J" is at index 2 because the leading "Nenhuma" item takes index 0.
  EXPECT_EQ(withFirst->GetSelection(), 2);
  withFirst->SetValue(CTovVar(""));
  EXPECT_EQ(withFirst->GetSelection(), 0);
  EXPECT_EQ(withFirst->GetValue(), CTovVar(" "));

  // An empty first text adds no leading item, so only the three pairs remain.
  CTChoice* plain = new CTChoice(Panel(), 13, 150, 0, pairs, CTovVar(""));
  EXPECT_EQ(plain->GetCount(), 3u);
  EXPECT_EQ(plain->GetCodes(), "FJE");

  // The count 2 takes only the first two texts, and no terminator is needed. A count of 0 (below)
  // reads the texts up to the null instead.
  CTChoice* counted = new CTChoice(Panel(), 14, 150, 0, 2, "Um", "Dois", "Três");
  EXPECT_EQ(counted->GetCount(), 2u);
  CTChoice* unlimited = new CTChoice(Panel(), 15, 150, 0, 0, "Um", "Dois", "Três", nullptr);
  EXPECT_EQ(unlimited->GetCount(), 3u);
  // Without codes the value is the index itself. The text "1" is read as index 1.
  unlimited->SetValue(CTovVar(2));
  EXPECT_EQ(unlimited->GetValue(), CTovVar(2));
  unlimited->SetValue(CTovVar("1"));
  EXPECT_EQ(unlimited->GetValue(), CTovVar(1));
  unlimited->SetValue(CTovVar(7));
  EXPECT_EQ(unlimited->GetValue(), CTovVar(-1)) << "an index past the items selects nothing";
}

TEST_F(ChoiceTest, ItemValuesStandForTheItems)
{
  // The three appended values line up, in order, with the three items made below.
  CTovVar values(ListDim{0, 1});
  values.Append(CTovVar(10));
  values.Append(CTovVar(20));
  values.Append(CTovVar(30));
  CTChoice* choice = new CTChoice(Panel(), 16, 150, 0, 0, "Dez", "Vinte", "Trinta", nullptr);
  choice->SetItemValues(&values);
  EXPECT_EQ(choice->GetValue(), CTovVar(10)) << "nothing selected gives element 1";
  choice->SetValue(CTovVar(20));
  EXPECT_EQ(choice->GetSelection(), 1);
  EXPECT_EQ(choice->GetValue(), CTovVar(20));
  // 40 matches no element: the first item is selected, and IsModified now reports true.
  choice->SetValue(CTovVar(40));
  EXPECT_EQ(choice->GetSelection(), 0);
  EXPECT_EQ(choice->GetValue(), CTovVar(10));
  EXPECT_TRUE(choice->IsModified());
  // A text matches no element either, so the first item is selected again.
  choice->SetValue(CTovVar("texto"));
  EXPECT_EQ(choice->GetSelection(), 0);
}

TEST_F(ChoiceTest, TypingFindsItemsWithoutRegardToCase)
{
  CTChoice* choice = new CTChoice(Panel(), 20, 150, 0, 0, "Todas", "Atual", "Ação", nullptr);
  screen_->PlaceControl(choice, PLACE_RIGHT);
  WatchSelections(20);
  // This selection, made through SetValue, is not among those the screen hears: the list checked
  // at the end holds only 1 and 2.
  choice->SetValue(CTovVar(0));
  // The search ignores case: "Todas" does not start with A, "Atual" does, so index 1 is selected
  // and reported.
  Type(choice, 'a');
  EXPECT_EQ(choice->GetStringSelection(), wxString(L"Atual"));
  // "AT" still fits "Atual". The selection does not change, so no second event is reported.
  Type(choice, 't');
  EXPECT_EQ(choice->GetStringSelection(), wxString(L"Atual"));
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar("AT"));
  Type(choice, 'z');
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar("AT")) << "a letter that matches nothing is dropped";
  EXPECT_EQ(choice->GetStringSelection(), wxString(L"Atual"));
  // Each backspace drops one letter of the prefix, so two of them leave it empty.
  Type(choice, WXK_BACK);
  Type(choice, WXK_BACK);
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar(""));
  // Accented letters arrive as Unicode and compare through the case table.
  Type(choice, 'a');
  {
    // Built by hand rather than through Type: the key code is WXK_NONE and only the Unicode
    // character is set, as a letter outside ASCII arrives.
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = WXK_NONE;
    key.m_uniChar = L'\u00e7';
    choice->GetEventHandler()->ProcessEvent(key);
  }
  EXPECT_EQ(choice->GetStringSelection(), ToWx("Ação"));
  // Pumped before selections_ is read, so any queued notification reaches the handler first.
  guitest::Pump(50);
  // The screen heard of each change of selection, once.
  EXPECT_EQ(selections_, (std::vector<int>{1, 2}));

  // A function key is no letter (F5 taken as a byte would be 'T').
  Type(choice, WXK_F5);
  // F5 changes neither the selection nor the prefix built so far.
  EXPECT_EQ(choice->GetStringSelection(), ToWx("Ação"));
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar("A\xC7"));

  // Tab and arrows pass; losing the focus forgets the prefix.
  Type(choice, WXK_TAB);
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar("A\xC7"));
  // A kill-focus event sent directly to the choice clears the prefix. A later SetValue leaves it
  // empty too.
  wxFocusEvent lost(wxEVT_KILL_FOCUS, choice->GetId());
  choice->GetEventHandler()->ProcessEvent(lost);
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar(""));
  choice->SetValue(CTovVar(0));
  EXPECT_EQ(choice->GetTypedPrefix(), CTovVar(""));
}

TEST_F(ChoiceTest, PickerComparesTypedTextThroughTheUpperCaseTable)
{
  // The texts and keys are parallel lists: "Atual" is key 1, "ATIVO" is key 2, "Antigo" is key 3.
  CTovVar texts(ListDim{0, 1});
  texts.Append(CTovVar("Atual"));
  texts.Append(CTovVar("ATIVO"));
  texts.Append(CTovVar("Antigo"));
  CTovVar keys(ListDim{0, 1});
  keys.Append(CTovVar(1));
  keys.Append(CTovVar(2));
  keys.Append(CTovVar(3));
  // Without a database the picker holds its fixed items only.
  CTSelCad* picker = new CTSelCad(Panel(), 30, 150, "Clientes", "NOME", "RECNO", nullptr, 0, texts, keys,
                                  CTovVar(""), CTovVar(""));
  ASSERT_EQ(picker->GetCount(), 3u);
  // The picker's value is the key, not the text: 3 selects "Antigo".
  picker->SetValue(CTovVar(3));
  // Typing 'a' selects the first text starting with A, "Atual", whose key is 1.
  Type(picker, 'a');
  EXPECT_EQ(picker->GetValue(), CTovVar(1));
  Type(picker, 't');
  EXPECT_EQ(picker->GetValue(), CTovVar(1)) << "'AT' is the start of 'Atual' in any letter case";
  EXPECT_EQ(picker->GetTypedPrefix(), CTovVar("AT"));
  // "ATI" no longer fits "Atual" but does fit "ATIVO", whatever the case of either, so key 2 is
  // selected.
  Type(picker, 'i');
  EXPECT_EQ(picker->GetValue(), CTovVar(2));
  Type(picker, WXK_F12);
  EXPECT_EQ(picker->GetTypedPrefix(), CTovVar("")) << "F12 reloads and forgets the prefix";
}

TEST_F(ChoiceTest, RealTypingReachesTheChoice)
{
  CTChoice* choice = new CTChoice(Panel(), 21, 150, 0, "TAS", "Todas", "Atual", "Selecionadas", nullptr);
  screen_->PlaceControl(choice, PLACE_RIGHT);
  // The screen is laid out before keys are sent through the display.
  screen_->EndSection();
  screen_->Fit(true);
  choice->SetValue(CTovVar("T"));
  choice->SetFocus();
  // keys holds what TextWhenFocused sets up and stays in scope through the wait below.
  std::unique_ptr<guitest::WhenFocused> keys;
  guitest::TextWhenFocused(keys, screen_->GetFrame(), "s");
  // The typed lower-case "s" selects "Selecionadas", the item whose code is "S".
  EXPECT_TRUE(guitest::PumpUntil([&] { return choice->GetValue() == CTovVar("S"); }));
}

TEST_F(ChoiceTest, ComboBoxValueIsItsText)
{
  // The height is passed explicitly here, unlike CTChoice, which takes its height itself.
  CTCombo* combo = new CTCombo(Panel(), 40, 200, GetMenuBarHeight());
  EXPECT_EQ(combo->GetName(), wxString(L"comboBox"));
  combo->SetValue(CTovVar("São Paulo"));
  EXPECT_EQ(combo->GetValue(), CTovVar("São Paulo"));
  EXPECT_FALSE(combo->IsModified());
  // The qualified call bypasses CTCombo's own SetValue, as a user edit would. This is the only
  // change here that marks the combo modified.
  combo->wxComboBox::SetValue(wxString(L"Campinas"));
  EXPECT_TRUE(combo->IsModified());
  // The date is day 5 of month 1. Its text form puts the month first: "01-05-2024".
  combo->SetValue(CTovVar(PackedDate{5, 1, 2024}));
  EXPECT_EQ(combo->GetValue(), CTovVar("01-05-2024")) << "a date shows its text form";
  EXPECT_FALSE(combo->IsModified());
  // Read-only is carried out by disabling the combo.
  combo->SetReadOnly(true);
  EXPECT_FALSE(combo->IsEnabled());
}

}  // namespace
