// Class occurrences: steps, columns, the end-of-sheet test and what a class
// macro changes, on a form built in code and drawn on a 600-dpi page.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "printtest.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/pagedc.h"
#include "screens/formdata.h"

namespace {

struct Detail {
  Detail()
  {
    printtest::StartToolkit("reports_classlayout_test");
    // The scale turns tenths of a millimetre into device dots: an inch is 254 tenths, so each unit
    // is kDeviceDpi / 254 dots.
    form.scaleX = form.scaleY = kDeviceDpi / 254.0;
    form.AddPage(1);
    cls = new CTF_Class("Detalhe", 7, -1, true, true, &form, 0);
    cls->record.nextY = 50;
    cls->record.nextX = 900;
    cls->record.maxY = 1000;
    cls->record.maxX = 2000;
    // A class without objects neither draws nor advances, so this ready line is what makes each
    // occurrence take its step.
    auto* line = new CTFG_Line(&form, cls);
    line->ready = true;
  }
  std::pair<int32_t, int32_t> Offsets() const { return {cls->offsetX, cls->offsetY}; }
  CTForm_Data values;
  CTF_Form form{&values, nullptr};
  CTF_Class* cls;
  CTovPageDC page{PageGeometry()};
  wxDC* dc = page.GetDC();
};

TEST(ClassLayout, PrepareEndsTheSheetWherePrintAloneWrapsToColumns)
{
  // One column: the sheet ends once the next step passes the maximum.
  Detail d;
  // With no horizontal step there is a single column, so only the vertical offset moves.
  d.cls->record.nextX = 0;
  int32_t printed = 0;
  while (d.form.PrepareClass(d.dc, 7, -1)) {
    EXPECT_EQ(d.Offsets(), std::make_pair(0, 50 * printed));
    d.form.PrintClass(d.dc, CTovVar(), 7, -1);
    ++printed;
  }
  EXPECT_EQ(printed, 20);  // 0 .. 950; at 1000 the next step passes 1000
  EXPECT_TRUE(d.cls->finished);
  EXPECT_FALSE(d.form.PrepareClass(d.dc, 7, -1)) << "finished until the offsets are reset";
  // The reset clears the finished state, so the next prepare succeeds again.
  d.form.ResetClassOffsets();
  EXPECT_TRUE(d.form.PrepareClass(d.dc, 7, -1));

  // With a column step the print wraps first; the sheet ends where the next
  // column would pass the horizontal maximum.
  Detail c;
  printed = 0;
  while (c.form.PrepareClass(c.dc, 7, -1)) {
    // The first column holds 20 occurrences at X 0 and the second 20 at X 900. A third column
    // would start at 1800 and end at 2700, past the maximum of 2000, so the prepare stops at 40.
    EXPECT_EQ(c.Offsets(), std::make_pair(printed < 20 ? 0 : 900, 50 * (printed % 20)));
    c.form.PrintClass(c.dc, CTovVar(), 7, -1);
    ++printed;
  }
  EXPECT_EQ(printed, 40);

  Detail alone;
  std::vector<std::pair<int32_t, int32_t>> seen;
  // Printing without a prepare never ends the sheet. After the columns at 0 and 900 fill, the
  // third column at 1800 keeps growing downward. Occurrence 64 is the 24th in that column, so it
  // sits at 23 × 50 = 1150.
  for (int i = 0; i < 70; ++i) {
    alone.form.PrintClass(alone.dc, CTovVar(), 7, -1);
    seen.push_back(alone.Offsets());
  }
  // seen[i] is where occurrence i + 2 goes.
  EXPECT_EQ(seen[18], std::make_pair(0, 950));
  EXPECT_EQ(seen[19], std::make_pair(900, 0));
  EXPECT_EQ(seen[39], std::make_pair(1800, 0));
  EXPECT_EQ(seen[62], std::make_pair(1800, 1150)) << "1800 + 900 passes 2000: no further column";
}

TEST(ClassLayout, MacroStepIsWholeWhenPrintingAndExactWhenPreparing)
{
  Detail d;
  d.cls->macro = CTovVar("Formulario_Classe_Tamanho_Y = 12.7;");
  ASSERT_TRUE(d.form.PrepareClass(d.dc, 7, -1));
  EXPECT_DOUBLE_EQ(d.cls->record.nextY, 12.7);
  d.form.PrintClass(d.dc, CTovVar(), 7, -1);  // uses what the prepare left
  // The offset is an integer, so the 12.7 step the prepare computed lands as 12.
  EXPECT_EQ(d.cls->offsetY, 12);
  d.form.PrintClass(d.dc, CTovVar(), 7, -1);  // runs the macro itself
  EXPECT_DOUBLE_EQ(d.cls->record.nextY, 12.0);
}

TEST(ClassLayout, MacroValuesSuppressAndKeepThePosition)
{
  struct Case {
    const char* macro;
    std::pair<int32_t, int32_t> after;
  };
  // Each case prints one occurrence from the origin. The plain step moves to (0, 50). Suppressed
  // cases keep (0, 0), and the page switch only counts for page 0, the form's only page.
  const std::vector<Case> cases = {
      {"", {0, 50}},
      {"Formulario_Classe_Saltar = \"N\";", {0, 0}},
      {"Formulario_Classe_Imprimir_Pagina_0 = \"N\";", {0, 0}},
      {"Formulario_Classe_Imprimir_Pagina_1 = \"N\";", {0, 50}},  // another page's switch
      {"Formulario_Classe_Deslocamento_X = 30;", {30, 50}},
  };
  for (const Case& c : cases) {
    Detail d;
    d.cls->macro = CTovVar(c.macro);
    d.form.PrintClass(d.dc, CTovVar(), 7, -1);
    EXPECT_EQ(d.Offsets(), c.after) << c.macro;
  }
}

TEST(ClassLayout, FinishAndNewPageEndTheSheet)
{
  Detail d;
  d.cls->macro = CTovVar("Formulario_Classe_Finalizar_Pagina = \"S\";");
  // Finishing the page ends the sheet before anything is placed.
  EXPECT_FALSE(d.form.PrepareClass(d.dc, 7, -1));

  Detail n;
  n.cls->record.newPage = 1;
  EXPECT_TRUE(n.form.PrepareClass(n.dc, 7, -1)) << "at the top of the sheet";
  n.form.PrintClass(n.dc, CTovVar(), 7, -1);
  EXPECT_FALSE(n.form.PrepareClass(n.dc, 7, -1));
}

TEST(ClassLayout, RestartWithSkipBeginsTheNextColumn)
{
  Detail d;
  d.cls->record.restartY = 1;
  d.cls->record.skipY = 1;
  // The restart together with the skip and the suppressed print moves this occurrence to the next
  // column. That column starts at the page's lastSizeX of 400, with Y back to 0.
  d.cls->offsetY = 300;
  d.form.Page(0)->lastSizeX = 400;
  d.cls->macro = CTovVar("Formulario_Classe_Saltar = \"N\";");
  d.form.PrintClass(d.dc, CTovVar(), 7, -1);
  EXPECT_EQ(d.Offsets(), std::make_pair(400, 0));
}

TEST(ClassLayout, ClassWithoutObjectsRunsItsMacroButNeitherDrawsNorAdvances)
{
  Detail d;
  auto* empty = new CTF_Class("Vazia", 8, -1, false, false, &d.form, 0);
  empty->record.nextY = 50;
  empty->macro = CTovVar("Formulario_Classe_Deslocamento_X = 7;");
  d.form.Page(0)->lastSizeY = 3;
  d.form.PrintClass(d.dc, CTovVar(), 8, -1);
  EXPECT_EQ(empty->offsetX, 7);
  EXPECT_EQ(empty->offsetY, 0);
  // The unchanged size shows that the empty class drew nothing on the page.
  EXPECT_EQ(d.form.Page(0)->lastSizeY, 3);
}

}  // namespace
