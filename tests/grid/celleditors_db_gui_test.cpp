// The cell editors on the own controls: each one's value goes into a cell as
// bytes and comes back as the same typed value, and the cell shows the text
// its control would. The record picker reads a real table. Display texts
// worked out on workers leave the controls alone and read items that the GUI
// thread may be refilling meanwhile.
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>

#include "base/tovvar.h"
#include "database/fbtest.h"
#include "database/tovdb.h"
#include "grid/celleditors.h"
#include "grid/grideditors.h"
#include "grid/tovgrd.h"
#include "platform/textconv.h"
#include "screens/gui_fixture.h"

namespace {

class CellEditorTest : public FrameGuiTest {
 protected:
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    static std::string path = fbtest::CreateDatabase("celleditors");
    fbtest::RawScript(path, fbtest::FixtureStatements("grid_tables.sql"));
    fbtest::RawScript(path, fbtest::FixtureStatements("form_tables.sql"));
    fbtest::RawScript(path, {"INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (1,'i','Pedido','Aberto')",
                             "INSERT INTO Formularios (RECNO,ACAO,CLASSE,NOME) VALUES (2,'i','Pedido','Fechado')",
                             "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (1,'i',1,0)",
                             "INSERT INTO DirForm (RECNO,ACAO,FORM_NUM,USUARIO) VALUES (2,'i',2,0)"});
    fbtest::OpenDefault(path);
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure())
      return;
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString::FromAscii("editores"), wxPoint(30, 30), wxSize(420, 260));
    grid_ = new TovGrd(new wxPanel(frame_), 710, 400, 220, nullptr, kGrdNoInsert, false);
    frame_->Show();
  }

  static CTovVar& Nothing(CTovVar& out, TovGrd*, int32_t, int32_t, const CTovVar*) { return out; }

  // A column for the editor with one line; returns the column.
  int32_t Column(CTGridCtrl* editor)
  {
    int32_t column = grid_->AddColumn("c", &Nothing, 80, editor);
    if (grid_->GetLineCount() == 0)
      grid_->AddLine(20, "Del.", 0, false);
    return column;
  }
  // Stores the value in the cell, returns what the cell gives back.
  CTovVar RoundTrip(CTGridCtrl* editor, int32_t column, const CTovVar& value, const CTovVar& templ = CTovVar())
  {
    editor->StoreValue(grid_, value, 0, column);
    std::string bytes;
    grid_->CopyCellValue(0, column, bytes);
    grid_->UpdateCellText(0, column);
    CTovVar out;
    editor->ToValue(out, bytes.data(), int32_t(bytes.size()), templ);
    return out;
  }
  std::string Shown(int32_t column) { return grid_->GetCellText(0, column); }

  TovGrd* grid_ = nullptr;
};

TEST_F(CellEditorTest, EditsKeepTheirTypedValues)
{
  auto* text = new CTGEdi(grid_, 1, EDI_TEXT, 20, "");
  int32_t c = Column(text);
  EXPECT_EQ(RoundTrip(text, c, CTovVar("Ação")), CTovVar("Ação"));
  EXPECT_EQ(Shown(c), "Ação");
  // A binary source gets a binary value back.
  CTovVar binary = RoundTrip(text, c, CTovVar("abc"), CTovVar("x").ConvertTo(VAR_BINARY));
  EXPECT_EQ(binary.GetType(), VAR_BINARY);
  EXPECT_EQ(binary.ConvertTo(VAR_TEXT), CTovVar("abc"));
  // An empty cell leaves the template as it is.
  CTovVar out;
  text->ToValue(out, nullptr, 0, CTovVar("antes"));
  EXPECT_EQ(out, CTovVar("antes"));

  auto* number = new CTGEdi(grid_, 2, EDI_NUMBER, 9, "9.999");
  c = Column(number);
  CTovVar n = RoundTrip(number, c, CTovVar(1234));
  EXPECT_EQ(n.ToInt(), 1234);
  EXPECT_EQ(Shown(c), "1.234");
  // The cell's bytes reach the control and come back out of it.
  std::string bytes;
  grid_->CopyCellValue(0, c, bytes);
  number->SetValue(bytes.data(), int32_t(bytes.size()));
  EXPECT_EQ(number->GetShownText(), "1.234");
  std::string again;
  number->GetValue(again);
  CTovVar back;
  number->ToValue(back, again.data(), int32_t(again.size()), CTovVar(0));
  EXPECT_EQ(back.ToInt(), 1234);

  auto* password = new CTGEdi(grid_, 3, EDI_TEXT | EDI_PASSWORD, 20, "");
  c = Column(password);
  EXPECT_EQ(RoundTrip(password, c, CTovVar("segredo")), CTovVar("segredo"));
  EXPECT_EQ(Shown(c), "******************");
}

TEST_F(CellEditorTest, ChoiceMapsItemsThreeWays)
{
  CTovVar values(ListDim{0, 1});
  values.Append(CTovVar("A"));
  values.Append(CTovVar("B"));
  auto* byList = new CTGChoice(grid_, 1, &values);
  byList->Append(wxString::FromAscii("Alfa"));
  byList->Append(wxString::FromAscii("Beta"));
  int32_t c = Column(byList);
  // Surrounding blanks do not hide an item.
  EXPECT_EQ(RoundTrip(byList, c, CTovVar(" B ")), CTovVar("B"));
  // A value that is no item shows as invalid and is not written anywhere;
  // should the user leave it so, the cell gives back the source's own value.
  EXPECT_EQ(RoundTrip(byList, c, CTovVar("C"), CTovVar("C")), CTovVar("C"));
  EXPECT_EQ(Shown(c), " ");

  const char* const items[] = {"Sim", "Não", nullptr};
  auto* byCode = new CTGChoice(grid_, 2, "SN", items);
  c = Column(byCode);
  EXPECT_EQ(RoundTrip(byCode, c, CTovVar("N")), CTovVar("N"));
  EXPECT_EQ(Shown(c), "Não");
  byCode->SetSelection(0);
  std::string bytes;
  byCode->GetValue(bytes);
  CTovVar chosen;
  byCode->ToValue(chosen, bytes.data(), int32_t(bytes.size()), CTovVar(""));
  EXPECT_EQ(chosen, CTovVar("S"));

  const CTChoiceItem pairs[] = {{"A", "Aberto"}, {"F", "Fechado"}, {nullptr, nullptr}};
  auto* byPairs = new CTGChoice(grid_, 3, pairs, "(nenhum)");
  c = Column(byPairs);
  EXPECT_EQ(RoundTrip(byPairs, c, CTovVar("F")), CTovVar("F"));
  EXPECT_EQ(Shown(c), "Fechado");

  auto* byIndex = new CTGChoice(grid_, 4);
  byIndex->Append(wxString::FromAscii("zero"));
  byIndex->Append(wxString::FromAscii("um"));
  c = Column(byIndex);
  EXPECT_EQ(RoundTrip(byIndex, c, CTovVar(1)), CTovVar(1));
  EXPECT_EQ(grid_->GetColumnFormat(c).editHeight, 160);
}

TEST_F(CellEditorTest, CheckAndButtonCells)
{
  auto* check = new CTGCheck(grid_, 1, "");
  int32_t c = Column(check);
  EXPECT_EQ(RoundTrip(check, c, CTovVar("S")), CTovVar("S"));
  EXPECT_EQ(Shown(c), "s");
  EXPECT_EQ(RoundTrip(check, c, CTovVar("x")), CTovVar("N"));
  EXPECT_EQ(Shown(c), "n");

  auto* button = new CTGButton(grid_, 2, "Abrir");
  c = Column(button);
  EXPECT_EQ(RoundTrip(button, c, CTovVar("")), CTovVar("Abrir"));
  EXPECT_EQ(Shown(c), "Abrir");
  EXPECT_EQ(RoundTrip(button, c, CTovVar("Fechar")), CTovVar("Fechar"));
}

TEST_F(CellEditorTest, RecordPickerShowsTheChosenRecord)
{
  auto* picker = new CTGSelCad(grid_, 1, "CIDADES", "NOME", "RECNO");
  int32_t c = Column(picker);
  EXPECT_EQ(RoundTrip(picker, c, CTovVar(int64_t(2)), CTovVar(int64_t(0))).ToInt64(), 2);
  EXPECT_EQ(Shown(c), "Campinas");
  // An empty value becomes the picker's own empty value.
  CTovVar empty = RoundTrip(picker, c, CTovVar(int64_t(0)), CTovVar(int64_t(0)));
  EXPECT_EQ(empty, picker->CTSelCad::GetValue());
}

// A record picker that counts the calls of its control made off the GUI
// thread (GTK's widgets belong to that thread alone).
template <typename Picker>
class Watched : public Picker {
 public:
  using Picker::Picker;
  using Picker::GetValue;
  using Picker::SetValue;
  void SetValue(const CTovVar& value) override
  {
    Note();
    Picker::SetValue(value);
  }
  CTovVar GetValue() override
  {
    Note();
    return Picker::GetValue();
  }
  int GetSelection() const override
  {
    Note();
    return Picker::GetSelection();
  }
  void SetSelection(int n) override
  {
    Note();
    Picker::SetSelection(n);
  }
  unsigned int GetCount() const override
  {
    Note();
    return Picker::GetCount();
  }
  wxString GetString(unsigned int n) const override
  {
    Note();
    return Picker::GetString(n);
  }

  mutable std::atomic<int32_t> offMainCalls{0};

 private:
  void Note() const
  {
    if (!wxIsMainThread())
      ++offMainCalls;
  }
};

// A worker stores record keys (one unknown, one empty, and no value at all)
// in a picker's cell: the texts are the ones the picker shows for them on the
// GUI thread, and the picker's control is neither called nor changed.
TEST_F(CellEditorTest, APickersTextsOnAWorkerLeaveItsControlAlone)
{
  auto* cities = new Watched<CTGSelCad>(grid_, 1, "CIDADES", "NOME", "RECNO");
  auto* forms = new Watched<CTGFormulario>(grid_, 2, CTovVar("Pedido"));
  struct Picked {
    CTSelCad* picker;
    std::atomic<int32_t>* offMain;
    int32_t column;
  };
  std::vector<Picked> pickers = {{cities, &cities->offMainCalls, Column(cities)},
                                 {forms, &forms->offMainCalls, Column(forms)}};
  const std::vector<CTovVar> values = {CTovVar(int64_t(2)), CTovVar(int64_t(1)), CTovVar(int64_t(99)),
                                       CTovVar(int64_t(0)), CTovVar()};
  for (const Picked& p : pickers) {
    SCOPED_TRACE(p.column);
    ASSERT_EQ(p.picker->GetCount(), 2u);
    p.picker->SetSelection(1);
    p.offMain->store(0);
    std::vector<std::string> shown;
    std::thread worker([&] {
      for (const CTovVar& value : values) {
        std::string bytes = value.IsNull() ? std::string() : SerializedCell(value);
        grid_->SetCellValueFromWorker(0, p.column, bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size()));
        shown.push_back(grid_->GetCellText(0, p.column));
      }
    });
    worker.join();
    EXPECT_EQ(p.offMain->load(), 0) << "the picker's control was called from the worker";
    EXPECT_EQ(p.picker->GetSelection(), 1);
    EXPECT_EQ(p.picker->GetCount(), 2u) << "an item was added from the worker";
    // What the control shows once set to each value on the GUI thread (an
    // empty cell is taken as no value: the picker set to a null value).
    ASSERT_EQ(shown.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      p.picker->SetValue(values[i]);
      int selection = p.picker->GetSelection();
      ASSERT_NE(selection, wxNOT_FOUND);
      EXPECT_EQ(shown[i], FromWx(p.picker->GetString(unsigned(selection)))) << i;
    }
  }
}

// Workers store values in a picker column and a choice column while the GUI
// thread refills both again and again (the picker by new fixed items and a
// new condition, the choice by new items read anew). Every text a cell keeps
// is its value's text among the items before a refill or after it: never a
// text of items half read, never one of an emptied list.
TEST_F(CellEditorTest, ItemsRefilledWhileWorkersShowTexts)
{
  auto* picker = new CTGSelCad(grid_, 1, "CIDADES", "NOME", "RECNO");
  auto* choice = new CTGChoice(grid_, 2);
  int32_t pc = Column(picker);
  int32_t cc = Column(choice);
  const int32_t lines = 40;
  while (grid_->GetLineCount() < lines)
    grid_->AddLine(20, "Del.", 0, false);

  struct Set {
    const char* condition;
    std::vector<const char*> fixed;
    std::map<int64_t, std::string> picked;  // key -> text shown
    std::vector<std::string> items;
  };
  const std::string invalid = "<Seleção Inválida>";
  Set sets[2] = {
      {"", {"Dez", "Onze"}, {{10, "Dez"}, {11, "Onze"}, {2, "Campinas"}, {1, "Santos"}, {0, "Dez"}, {99, invalid}}, {}},
      {"RECNO = 1",
       {"Dez novo", "Onze novo"},
       {{10, "Dez novo"}, {11, "Onze novo"}, {2, invalid}, {1, "Santos"}, {0, "Dez novo"}, {99, invalid}},
       {}}};
  // Lists long enough that reading them anew takes a while.
  for (int32_t i = 0; i < 300; ++i)
    sets[0].items.push_back("item " + std::to_string(i));
  for (int32_t i = 0; i < 301; ++i)
    sets[1].items.push_back("Ítem " + std::to_string(i));
  auto apply = [&](const Set& set) {
    CTovVar texts(ListDim{0, 1}), keys(ListDim{0, 1});
    texts.Append(CTovVar(set.fixed[0]));
    texts.Append(CTovVar(set.fixed[1]));
    keys.Append(CTovVar(int64_t(10)));
    keys.Append(CTovVar(int64_t(11)));
    picker->SetFixedItems(CTovVar(set.condition), texts, keys);
    choice->Clear();
    for (const std::string& item : set.items)
      choice->Append(ToWx(item));
    choice->ReadItems();
  };
  auto choiceText = [](const Set& set, int32_t index) {
    return index >= 0 && size_t(index) < set.items.size() ? set.items[size_t(index)] : std::string(" ");
  };
  apply(sets[0]);

  // The bytes each value is stored as, to tell the values apart afterwards.
  const std::vector<int64_t> keys = {10, 11, 2, 1, 0, 99};
  const std::vector<int32_t> indexes = {0, 1, 150, 299, 300, -1};
  std::map<std::string, int64_t> keyOf;
  std::map<std::string, int32_t> indexOf;
  for (int64_t key : keys)
    keyOf[SerializedCell(CTovVar(key))] = key;
  for (int32_t index : indexes)
    indexOf[IndexToBytes(index)] = index;

  // A text is right for the value in a cell if the items before or after a
  // refill show it so.
  auto rightText = [&](const std::string& bytes, const std::string& text) {
    if (keyOf.count(bytes)) {
      int64_t key = keyOf.at(bytes);
      return text == sets[0].picked.at(key) || text == sets[1].picked.at(key);
    }
    int32_t index = indexOf.at(bytes);
    return text == choiceText(sets[0], index) || text == choiceText(sets[1], index);
  };

  // Each worker stores in lines of its own and reads back at once the text
  // the grid keeps for what it stored.
  std::atomic<bool> stop{false};
  std::atomic<int64_t> stored{0};
  std::atomic<int64_t> wrong{0};
  std::string firstWrong;
  auto work = [&](uint32_t worker) {
    std::mt19937 random(worker);
    while (!stop) {
      int32_t line = int32_t(worker + 2 * (random() % uint32_t(lines / 2)));
      std::string bytes = random() % 2 ? SerializedCell(CTovVar(keys[random() % keys.size()]))
                                       : IndexToBytes(indexes[random() % indexes.size()]);
      int32_t column = bytes.size() == 4 ? cc : pc;
      grid_->SetCellValueFromWorker(line, column, bytes.data(), int32_t(bytes.size()));
      std::string text = grid_->GetCellText(line, column);
      if (!rightText(bytes, text) && wrong++ == 0)
        firstWrong = "\"" + text + "\"";
      ++stored;
    }
  };
  std::thread worker1(work, 0u);
  std::thread worker2(work, 1u);
  const int32_t rounds = 120;
  for (int32_t round = 0; round < rounds; ++round) {
    apply(sets[(round + 1) % 2]);
    guitest::Pump(1);
  }
  stop = true;
  worker1.join();
  worker2.join();
  EXPECT_GT(stored.load(), rounds);
  EXPECT_EQ(wrong.load(), 0) << "first wrong text: " << firstWrong;

  // And the texts the grid keeps now, with the values they stand beside.
  int32_t checked = 0;
  for (int32_t line = 0; line < lines; ++line)
    for (int32_t column : {pc, cc}) {
      std::string bytes;
      grid_->CopyCellValue(line, column, bytes);
      if (!keyOf.count(bytes) && !indexOf.count(bytes))
        continue;
      std::string text = grid_->GetCellText(line, column);
      EXPECT_TRUE(rightText(bytes, text)) << "line " << line << ": \"" << text << "\"";
      ++checked;
    }
  EXPECT_GT(checked, lines);

  // Quiet again: on the GUI thread every cell shows its value among the
  // items as they are now.
  const Set& now = sets[rounds % 2];
  for (int32_t line = 0; line < lines; ++line) {
    std::string bytes;
    grid_->CopyCellValue(line, pc, bytes);
    grid_->UpdateCellText(line, pc);
    if (keyOf.count(bytes)) {
      EXPECT_EQ(grid_->GetCellText(line, pc), now.picked.at(keyOf[bytes])) << line;
    }
    grid_->CopyCellValue(line, cc, bytes);
    grid_->UpdateCellText(line, cc);
    if (indexOf.count(bytes)) {
      EXPECT_EQ(grid_->GetCellText(line, cc), choiceText(now, indexOf[bytes])) << line;
    }
  }
}

}  // namespace
