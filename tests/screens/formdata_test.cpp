// The named-value table: lookups, defaults, used flags, prefixes and the
// field lists through which hosts fill it.
#include <gtest/gtest.h>

#include "screens/config.h"
#include "screens/formdata.h"
#include "platform/textconv.h"

namespace {

// Reads cell column of row i in a table of rows; rows are counted from 1, as GetName(1) naming the
// first entry shows.
CTovVar Row(const CTovVar& table, int32_t i, int32_t column)
{
  return table.Item(i).Item(column);
}

// GetValue returns the stored value only when its type is compatible with the default given, and
// the default otherwise; an absent name always yields the default.
TEST(FormData, DefaultsDecideWhatAReadReturns)
{
  CTForm_Data t;
  t.SetValue(CTovVar("X"), CTovVar("abc"));
  // The stored text "abc" does not fit the number default 5, so 5 comes back, while a null default
  // or an empty-text default lets "abc" through.
  EXPECT_EQ(t.GetValue(CTovVar("X"), CTovVar(5)), CTovVar(5)) << "incompatible with the default";
  EXPECT_EQ(t.GetValue(CTovVar("X"), CTovVar()), CTovVar("abc")) << "a null default takes anything";
  EXPECT_EQ(t.GetValue(CTovVar("X"), CTovVar("")), CTovVar("abc"));
  EXPECT_EQ(t.GetValue(CTovVar("Nunca"), CTovVar(7)), CTovVar(7));

  // An entry made by lookup holds an empty text.
  ASSERT_NE(t.FindEntry(CTovVar("Novo"), true), nullptr);
  // FindEntry with true creates the entry holding empty text, so a number default wins over it,
  // while a null default returns that empty text.
  EXPECT_EQ(t.GetValue(CTovVar("Novo"), CTovVar(0.0)), CTovVar(0.0));
  CTovVar read = t.GetValue(CTovVar("Novo"), CTovVar());
  EXPECT_TRUE(read.IsText());
  EXPECT_EQ(read.Length(), 0);

  // Numbers are compatible with each other.
  t.SetValue(CTovVar("N"), CTovVar(3));
  EXPECT_EQ(t.GetValue(CTovVar("N"), CTovVar(0.0)), CTovVar(3));
  // Names are case-sensitive.
  t.SetValue(CTovVar("Total"), CTovVar(1));
  t.SetValue(CTovVar("TOTAL"), CTovVar(2));
  EXPECT_EQ(t.GetValue(CTovVar("Total")), CTovVar(1));
  EXPECT_EQ(t.GetValue(CTovVar("TOTAL")), CTovVar(2));
}

// A new name is appended as a row with the value, kind -1 and used flag 0, and the returned
// pointer addresses that row.
TEST(FormData, SetValueAppendsANewEntryAndKeysReachTheSameRow)
{
  CTForm_Data t;
  CTovVar* row = t.SetValue(CTovVar("Cliente"), CTovVar("Maria"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(t.GetCount(), 1);
  EXPECT_EQ(Row(t.Rows(), 1, FD_NAME), CTovVar("Cliente"));
  EXPECT_EQ(Row(t.Rows(), 1, FD_VALUE), CTovVar("Maria"));
  EXPECT_EQ(Row(t.Rows(), 1, FD_KIND), CTovVar(-1));
  EXPECT_EQ(Row(t.Rows(), 1, FD_USED), CTovVar(0));

  // By row pointer and by position.
  t.SetValue(CTovVar(static_cast<void*>(row)), CTovVar("Joana"));
  EXPECT_EQ(t.GetValue(CTovVar(1)), CTovVar("Joana"));
  // Position 1 reaches the same row that the pointer key wrote, so a read through the saved
  // pointer sees the later write "Ana".
  t.SetValue(CTovVar(1), CTovVar("Ana"));
  EXPECT_EQ(CTForm_Data::GetRowValue(row), CTovVar("Ana"));
  EXPECT_EQ(t.GetName(1), CTovVar("Cliente"));

  // Row pointers survive appends and sorting.
  for (int i = 0; i < 40; ++i)
    t.SetValue(CTovVar(("A" + std::to_string(i)).c_str()), CTovVar(i));
  // After 40 more appends and a sort, the saved pointer still names "Cliente", and position 1 now
  // holds "A0", which sorts before every other name.
  t.SortByName();
  EXPECT_EQ(CTForm_Data::GetRowName(row), CTovVar("Cliente"));
  EXPECT_EQ(t.GetValue(CTovVar("Cliente")), CTovVar("Ana"));
  EXPECT_EQ(t.GetName(1), CTovVar("A0"));

  // An absent name reads as kind 0, unlike the -1 of a freshly made entry, and SetKind on a new
  // name leaves that kind readable.
  t.SetValueAndKind(CTovVar("Cliente"), CTovVar("Bia"), 12);
  EXPECT_EQ(t.GetKind(CTovVar("Cliente")), 12);
  EXPECT_EQ(t.GetKind(CTovVar("Ausente")), 0);
  t.SetKind(CTovVar("Outro"), 4);
  EXPECT_EQ(t.GetKind(CTovVar("Outro")), 4);
  // A null row pointer reads as an empty name.
  EXPECT_EQ(CTForm_Data::GetRowName(nullptr), CTovVar(""));
}

TEST(FormData, UsedFlagIsSetByEveryLookupByName)
{
  CTForm_Data t;
  t.SetValue(CTovVar("Campo"), CTovVar(1));
  t.SetUsed(CTovVar("Campo"), 0);
  EXPECT_FALSE(t.IsUsed(CTovVar("Campo")));
  // IsUsed by name reports the flag as it was and then sets it, so a second call after a reset to
  // 0 reports true.
  EXPECT_TRUE(t.IsUsed(CTovVar("Campo"))) << "the first lookup marked it";
  // Asking about an absent name does not create it, as the later Exists check shows.
  EXPECT_FALSE(t.IsUsed(CTovVar("Ausente")));
  EXPECT_FALSE(t.Exists(CTovVar("Ausente")));

  bool usedBefore = true;
  t.SetUsed(CTovVar("Campo"), 0);
  // The third argument receives the flag as it stood before this lookup, which then sets it.
  t.FindEntry(CTovVar("Campo"), false, &usedBefore);
  EXPECT_FALSE(usedBefore);
  t.FindEntry(CTovVar("Campo"), false, &usedBefore);
  EXPECT_TRUE(usedBefore);

  // By position or row pointer the flag is read as it is; a null row counts as used.
  t.SetUsed(CTovVar(1), 0);
  // Reads by position or pointer do not mark the row, and a null pointer reports used.
  EXPECT_FALSE(t.IsUsed(CTovVar(1)));
  EXPECT_TRUE(t.IsUsed(CTovVar(static_cast<void*>(nullptr))));

  CTForm_Data other;
  t.SetValue(CTovVar("Outro"), CTovVar(2));
  t.SetUsed(CTovVar(1), 1);
  t.SetUsed(CTovVar(2), 0);
  // Only Campo, with flag 1, reaches the other table; Outro, reset to 0, is left out.
  t.CopyUsedFlags(&other);
  EXPECT_EQ(other.GetCount(), 1);
  EXPECT_EQ(other.GetName(1), CTovVar("Campo"));
}

TEST(FormData, SelectImportDeleteAndClear)
{
  CTForm_Data t;
  t.SetValue(CTovVar("Formulario_Classe_Nova_Pagina"), CTovVar("S"));
  t.SetValue(CTovVar("Relatorio_Pagina_Atual"), CTovVar(3));
  t.SetValue(CTovVar("Formulario_Classe_Linha"), CTovVar(7));
  t.SetValue(CTovVar("Formulario_Classe"), CTovVar(0));
  // Matches keep table order, and "Formulario_Classe", shorter than the prefix, is not matched; an
  // empty prefix matches all four entries.
  CTovVar selected = t.SelectByPrefix(CTovVar("Formulario_Classe_"));
  ASSERT_EQ(selected.Count(), 2);
  EXPECT_EQ(Row(selected, 1, FD_NAME), CTovVar("Formulario_Classe_Nova_Pagina"));
  EXPECT_EQ(Row(selected, 2, FD_NAME), CTovVar("Formulario_Classe_Linha"));
  EXPECT_EQ(t.SelectByPrefix(CTovVar("")).Count(), 4);

  CTovVar source(ListDim{0, 1});
  CTForm_Data src;
  src.SetValue(CTovVar("VAR_Data"), CTovVar("01"));
  src.SetValue(CTovVar("Outro"), CTovVar("02"));
  CTForm_Data into;
  // With false and prefix "VAR_", VAR_Data arrives as Data, while Outro, lacking the prefix, keeps
  // its name; with true the names come unchanged.
  into.ImportEntries(src.Rows(), false, CTovVar("VAR_"), CTovVar(""));
  EXPECT_EQ(into.GetValue(CTovVar("Data")), CTovVar("01"));
  EXPECT_EQ(into.GetValue(CTovVar("Outro")), CTovVar("02"));
  EXPECT_FALSE(into.Exists(CTovVar("VAR_Data")));
  CTForm_Data whole;
  whole.ImportEntries(src.Rows(), true, CTovVar(""), CTovVar(""));
  EXPECT_EQ(whole.GetCount(), 2);
  EXPECT_EQ(whole.GetValue(CTovVar("VAR_Data")), CTovVar("01"));

  t.Delete(CTovVar("Relatorio_Pagina_Atual"));
  EXPECT_EQ(t.GetCount(), 3);
  EXPECT_FALSE(t.Exists(CTovVar("Relatorio_Pagina_Atual")));
  // The index is rebuilt after the delete.
  EXPECT_EQ(t.GetValue(CTovVar("Formulario_Classe_Linha")), CTovVar(7));
  // Position 1 is now Formulario_Classe_Nova_Pagina, so removing it moves Formulario_Classe_Linha
  // to the front; deleting an absent name changes nothing.
  t.Delete(CTovVar(1));
  EXPECT_EQ(t.GetName(1), CTovVar("Formulario_Classe_Linha"));
  t.Delete(CTovVar("Ausente"));
  EXPECT_EQ(t.GetCount(), 2);
  t.Clear();
  EXPECT_EQ(t.GetCount(), 0);
  EXPECT_FALSE(t.Exists(CTovVar("Formulario_Classe_Linha")));
}

// Field list rows: [field or routine, argument, column, -, link, grid link].
CTovVar FieldRow(const CTovVar& field, const CTovVar& argument, const char* column, const CTovVar& link,
                 const CTovVar& gridLink = CTovVar(0))
{
  // The cell between column and link is always set to 0, and the grid link defaults to 0.
  CTovVar row(ListDim{6, 1});
  row.Item(FL_FIELD) = field;
  row.Item(FL_ARGUMENT) = argument;
  row.Item(FL_COLUMN) = CTovVar(column);
  row.Item(4) = CTovVar(0);
  row.Item(FL_LINK) = link;
  row.Item(FL_GRID_LINK) = gridLink;
  return row;
}

// Counts calls of Doubled; reset before LoadFields so the count covers only that call.
int gRoutineCalls = 0;

// Stands in a field list as a routine: it expects the scratch value 0 and the column text, and
// returns twice the argument, so 21 becomes 42.
CTovVar Doubled(CTForm_Data*, CTovTable*, CTovVar&, CTovVar& scratch, CTovVar argument, CTovVar column)
{
  ++gRoutineCalls;
  EXPECT_EQ(scratch, CTovVar(0));
  EXPECT_EQ(column, CTovVar("VALOR"));
  return argument * CTovVar(2);
}

TEST(FormData, FieldListsArePrunedAndLoaded)
{
  CTForm_Data t;
  CTovVar* nome = t.FindEntry(CTovVar("NOME"), true);
  CTovVar* valor = t.FindEntry(CTovVar("VALOR2"), true);
  CTovVar* unused = t.FindEntry(CTovVar("SOBRA"), true);
  t.SetUsed(CTovVar(static_cast<void*>(unused)), 0);
  t.SetUsed(CTovVar(static_cast<void*>(nome)), 1);
  t.SetUsed(CTovVar(static_cast<void*>(valor)), 1);

  CTovVar fields(ListDim{0, 1});
  fields.Append(FieldRow(CTovVar("NOME"), CTovVar(), "NOME", CTovVar(static_cast<void*>(nome))));
  fields.Append(FieldRow(CTovVar(reinterpret_cast<void*>(&Doubled)), CTovVar(21), "VALOR",
                         CTovVar(static_cast<void*>(valor))));
  fields.Append(FieldRow(CTovVar("SOBRA"), CTovVar(), "SOBRA", CTovVar(static_cast<void*>(unused))));
  fields.Append(FieldRow(CTovVar("SEM"), CTovVar(), "SEM", CTovVar(0)));
  fields.Append(FieldRow(CTovVar(reinterpret_cast<void*>(&Doubled)), CTovVar(1), "VALOR",
                         CTovVar(static_cast<void*>(nullptr))));

  // Of five rows, SOBRA goes because its entry is unused and SEM because its link is 0; the row
  // whose link is a null pointer stays third.
  CTForm_Data::PruneFieldList(&t, fields);
  ASSERT_EQ(fields.Count(), 3) << "unused entry and link 0 dropped, null link kept";
  EXPECT_EQ(fields.Item(3).Item(FL_LINK).GetPointer(), nullptr);

  gRoutineCalls = 0;
  // Both routine rows run, the one with a null link too, and VALOR2 receives 42 while its kind
  // stays -1.
  CTForm_Data::LoadFields(&t, fields, nullptr);
  EXPECT_EQ(gRoutineCalls, 2) << "a routine without an entry still runs for its effects";
  EXPECT_EQ(t.GetValue(CTovVar("VALOR2")), CTovVar(42));
  EXPECT_EQ(t.GetKind(CTovVar("VALOR2")), -1);
  EXPECT_EQ(t.GetValue(CTovVar("NOME")), CTovVar(0)) << "without a dataset the value given is stored";

  // The linked name comes from the row's entry pointer; a link of 0 gives an empty name.
  EXPECT_EQ(GetLinkedName(fields.Item(2)), CTovVar("VALOR2"));
  EXPECT_EQ(GetLinkedValue(&t, fields, 2), CTovVar(42));
  EXPECT_EQ(GetLinkedName(FieldRow(CTovVar("X"), CTovVar(), "X", CTovVar(0))), CTovVar(""));

  // Clearing the list's flags resets NOME's entry, and MarkField by field name sets it again.
  t.ClearUsedFlags(fields);
  EXPECT_FALSE(t.IsUsed(CTovVar(static_cast<void*>(nome))));
  t.MarkField(fields, CTovVar("NOME"), 1);
  EXPECT_TRUE(t.IsUsed(CTovVar(static_cast<void*>(nome))));

  // A field without a row pointer keeps the flag in its link.
  CTovVar plain(ListDim{0, 1});
  plain.Append(FieldRow(CTovVar("X"), CTovVar(), "X", CTovVar(0)));
  t.MarkField(plain, CTovVar("X"), 1);
  // Without an entry the flag 1 replaces the 0 kept in the link cell.
  EXPECT_EQ(plain.Item(1).Item(FL_LINK), CTovVar(1));
}

TEST(Config, KeysEscapeTheSeparatorAndTheEscape)
{
  // Only '/' and '%' are escaped, as %2F and %25, so "100%/x" becomes "100%25%2Fx"; spaces and
  // accented letters pass unchanged.
  EXPECT_EQ(ConfigKey("Cadastro de Clientes_W"), wxString(L"Cadastro de Clientes_W"));
  EXPECT_EQ(ConfigKey("Entrada/Saída_H"), ToWx("Entrada%2FSaída_H"));
  EXPECT_EQ(ConfigKey("100%/x"), wxString(L"100%25%2Fx"));
  // Without a store, reads give their default and writes are dropped.
  wxConfigBase* saved = gConfig;
  gConfig = nullptr;
  WriteConfigInt(ConfigKey("X_W"), 5);
  EXPECT_EQ(ReadConfigInt(ConfigKey("X_W"), 9), 9);
  // The store is put back so later tests read and write it again.
  gConfig = saved;
}

}  // namespace
