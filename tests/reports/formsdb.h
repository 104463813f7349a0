#pragma once
// The forms tables and the form choice, shared by the tests of stored forms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/choice.h>
#include <wx/frame.h>

#include "../database/fbtest.h"
#include "../database/schema_fixture.h"
#include "database/tovtable.h"
#include "platform/textconv.h"
#include "reports/formchoice.h"

namespace formsdb {

// Users, groups, rights and the forms tables on the open database.
inline void CreateFormTables()
{
  for (const char* file : {"rights_tables.sql", "form_tables.sql"})
    for (const std::string& sql : fbtest::FixtureStatements(file))
      ASSERT_TRUE(schematest::Exec(sql)) << sql;
}

// The names, as shown, of the forms of a class that the form choice offers
// to a user, who stays the current user.
inline std::vector<std::string> OfferedForms(int64_t user, const char* formClass, CTovVar* keysOut = nullptr)
{
  gCurrentUser = user;
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, ToWx("Formulários"));
  auto* choice = new wxChoice(frame, wxID_ANY);
  CTovVar keys(ListDim{0, 1});
  FillFormChoice(choice, keys, CTovVar(formClass));
  std::vector<std::string> names;
  for (unsigned i = 0; i < choice->GetCount(); ++i)
    names.push_back(FromWx(choice->GetString(i)));
  frame->Destroy();
  if (keysOut)
    *keysOut = keys;
  return names;
}

}  // namespace formsdb
