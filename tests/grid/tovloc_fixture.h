#pragma once
// Search windows and record lists over the 10,000 customers of
// search_tables.sql, on the embedded engine and the test display.

#include <string>
#include <vector>

#include "base/messages.h"
#include "database/fbtest.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "grid/tovgrid.h"
#include "platform/textconv.h"
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>
#include "screens/events.h"
#include "screens/gui_fixture.h"
#include "screens/valueedit.h"

namespace loctest {

// Keys of the customer list built by SearchDbTest::Build.
enum : int32_t { KEY_NOME = 0, KEY_CODIGO = 1, KEY_CIDADE = 2, KEY_EXCETO = 3 };
// Its result columns.
enum : int32_t { COL_CODIGO = 0, COL_NOME = 1, COL_VALOR = 2, COL_NASCIMENTO = 3, COL_CPF = 4 };

}  // namespace loctest

class SearchDbTest : public GuiTest {
 protected:
  static std::string& Path()
  {
    static std::string path;
    return path;
  }

  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    Path() = fbtest::CreateDatabase("search");
    fbtest::RawScript(Path(), fbtest::FixtureStatements("search_tables.sql"));
    fbtest::OpenDefault(Path());
  }

  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFailure() || !guitest::Started())
      return;
    // An unexpected box fails the test instead of waiting for a user.
    SetMessageAnswerHook([](const char* message, const char*, int32_t) {
      ADD_FAILURE() << "unexpected message: " << message;
      return int32_t(ANSWER_CANCEL);
    });
    table_ = new CTovTable("CLIENTES");
    ASSERT_TRUE(table_->IsOpen());
  }

  void TearDown() override
  {
    if (list_ && list_->GetFrame()) {
      list_->GetFrame()->Destroy();
      guitest::Pump(30);
    }
    list_ = nullptr;
    delete table_;
    table_ = nullptr;
    GuiTest::TearDown();
  }

  // The customer list: keys "Nome" (NOME, prefix), "Código" (CODIGO,
  // mandatory), "Cidade" (CIDADE prefix and VALOR >=) and "Exceto cidade"
  // (CIDADE <>); columns code, name, amount, birth date and CPF.
  template <class Window>
  Window* Build(const char* title = "Clientes")
  {
    auto* w = new Window(nullptr, title, table_);
    list_ = w;
    w->AddSearchKey("Nome");
    w->AddSearchField("Nome", Edit(w, 30), &nome_, "NOME", PEG_EDITABLE, 60, PLACE_NEW_ROW);
    w->AddSearchKey("Código");
    w->AddSearchField("Código", Edit(w, 6), &codigo_, "CODIGO", PEG_EDITABLE, 60, PLACE_NEW_ROW, "==");
    w->AddSearchKey("Cidade");
    w->AddSearchField("Cidade", Edit(w, 30), &cidade_, "CIDADE", PEG_EDITABLE, 60, PLACE_NEW_ROW);
    w->AddSearchField("Valor mínimo", Edit(w, 10, EDI_NUMBER), &valor_, "VALOR", PEG_EDITABLE, 60, PLACE_NEW_ROW,
                      ">=");
    w->AddSearchKey("Exceto cidade");
    w->AddSearchField("Cidade", Edit(w, 30), &exceto_, "CIDADE", PEG_EDITABLE, 60, PLACE_NEW_ROW, "<>");
    w->AddResultColumn("Código", 60, LOC_SORT_TEXT, "CODIGO");
    w->AddResultColumn("Nome", 150, LOC_SORT_TEXT, "NOME");
    w->AddResultColumn("Valor", 80, LOC_SORT_NUMBER, "VALOR", "%9.999,99");
    w->AddResultColumn("Nascimento", 90, LOC_SORT_DATE, "NASCIMENTO");
    w->AddResultColumn("CPF", 110, LOC_SORT_NUMBER, "CPF", "99999999999");
    return w;
  }

  static CTEdi* Edit(CTovLoc* w, int32_t width, int32_t kind = EDI_TEXT)
  {
    return new CTEdi(w->GetCurrentPage(), wxID_ANY, width * 6 + 30, kind, width, "");
  }

  // Chooses the key, searches and waits until the thread has ended and what
  // it posted has been shown.
  static void SearchWith(CTovLoc* w, int32_t key)
  {
    w->GetKeyChoice()->SetSelection(key);
    w->ShowKeyFields();
    w->Search();
    WaitForSearch(w);
  }

  static void WaitForSearch(CTovLoc* w)
  {
    EXPECT_TRUE(guitest::PumpUntil([w] { return !w->IsSearching(); }, 30000));
    guitest::Pump(60);
  }

  static std::string StatusOf(CTovLoc* w) { return FromWx(w->GetStatusLabel()->GetLabel()); }

  static std::vector<std::string> ColumnTexts(CTovLoc* w, int32_t column)
  {
    std::vector<std::string> out;
    for (int32_t l = 0; l < w->GetGrid()->GetLineCount(); ++l)
      out.push_back(w->GetGrid()->GetCellText(l, column));
    return out;
  }

  // The committed value of a column of one customer, through its own attachment.
  static std::string Committed(int64_t recno, const char* column)
  {
    std::string out = "<none>";
    bool read = fbtest::ReadElsewhere(Path(), "CLIENTES", recno, [&](CTovTable& t) {
      if (t.IsOpen() && !t.IsEof() && t.GetRecno() == recno) {
        CTovVar v(t.GetField(column));
        out = v.IsText() ? std::string(v.TextView()) : v.IsNull() ? "" : std::to_string(v.ToInt64());
      }
    });
    return read ? out : "no connection";
  }

  CTovTable* table_ = nullptr;
  CTovLoc* list_ = nullptr;
  CTovVar nome_{""};
  CTovVar codigo_{""};
  CTovVar cidade_{""};
  CTovVar valor_{""};
  CTovVar exceto_{""};
};
