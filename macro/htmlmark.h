#pragma once
// HTML templates. A template is plain HTML in which comment marks
// "<!--NAME-->" name values of a CTForm_Data, a mark followed later by
// "<!--/NAME-->" delimits a section that a child container fills, and
// <TOV:MACRO>code</TOV:MACRO> elements are replaced by what their macro
// prints. HtmlMark is the template object: a named container with child
// containers; Process turns a template and a table into the filled HTML.
//
// Derived containers of an embedding application rewrite texts before they
// are filled (PrepareText) and may replace the lookups.

#include <cstdint>

#include "base/containers.h"
#include "base/tovvar.h"

class CTForm_Data;

// The default given to CTForm_Data::GetValue: a result equal to it means the
// table holds no text of that name.
extern const char* const kHtmlMarkNotSet;  // "<<<NOTSETED>>>"

// Longest mark name; longer names are cut.
constexpr int32_t kHtmlMarkNameMax = 255;

// Template passes stop after this many, even while values keep producing
// new marks (a value holding its own mark would never settle).
constexpr int32_t kHtmlMarkMaxPasses = 64;

class HtmlMark {
 public:
  explicit HtmlMark(const CTovVar& name);
  // Deletes every child added as owned.
  virtual ~HtmlMark();
  HtmlMark(const HtmlMark&) = delete;
  HtmlMark& operator=(const HtmlMark&) = delete;

  // The filled HTML: field marks replaced by the table's texts, sections
  // by their child's processing, macros by their output; repeated until a
  // pass changes nothing. The empty text for an empty or non-text template.
  // A fill whose text would pass 16 MB, whose work passes its bound or whose
  // sections nest deeper than 200 levels says so in a message box and gives
  // the template back unfilled.
  virtual CTovVar Process(const CTovVar& text, CTForm_Data* table);
  // The text as it is; applied first by Process and Compile.
  virtual CTovVar PrepareText(const CTovVar& text);
  // One pass that cuts the template into parts for repeated runs: the empty
  // text, or a list (base 1) alternating text parts and compiled macros
  // (CompileMacro values), first and last a text part. The caller frees the
  // compiled macros with FreeMacro.
  virtual CTovVar Compile(const CTovVar& text, CTForm_Data* table);
  // Compile for a template run again and again while the table's values
  // change (a band per record): each field mark outside the macros is a
  // part of its own instead of the value it has now, a list holding the
  // mark's name, which FillFieldPart fills at every run.
  CTovVar CompileForRuns(const CTovVar& text, CTForm_Data* table);
  // "HtmlMarkContainter": children of this type are inserted as sections.
  virtual CTovVar GetTypeName();
  virtual int32_t GetCount();
  // The child at a 0-based index; outside 0..count-1 is FatalError 16.
  virtual HtmlMark* GetMark(int32_t index);
  // Index of the first child of exactly that name, or -1.
  virtual int32_t FindIndex(const CTovVar& name);
  // The child of that name here, else in the ancestors; null at a root.
  virtual HtmlMark* FindMark(const CTovVar& name);

  // Appends the child (deleted with this container when owned) and makes
  // this container its parent.
  void AddMark(HtmlMark* child, bool owned);
  CTovVar GetName() const { return name_; }
  HtmlMark* GetParent() const { return parent_; }

 private:
  // Process's passes over a prepared template; the empty text once the fill
  // reached a bound.
  CTovVar FillPasses(const CTovVar& text, CTForm_Data* table);
  // One pass of Process; tells whether the pass changed anything. repeated:
  // a pass that only runs because the one before brought new marks.
  bool ProcessPass(const CTovVar& text, CTovVar& out, CTovPtrArray<int32_t>& recorded, CTForm_Data* table,
                   bool repeated);
  // Compile's scan, appending to parts (the last element the current text part).
  void CompileInto(const CTovVar& text, CTForm_Data* table, CTovVar& parts);

  CTovVar name_;
  HtmlMark* parent_ = nullptr;
  CTovPtrArray<HtmlMark*> children_;
  CTovPtrArray<uint8_t> owned_;
};

// A field part of CompileForRuns, and its value now: the table's text of
// the name, or the line that says it is missing.
bool IsFieldPart(const CTovVar& part);
CTovVar FillFieldPart(const CTovVar& part, CTForm_Data* table);

// ---- plain templates without containers -------------------------------------------
// Each builds the marks "<!--NAME-->" and "<!--/NAME-->" from NAME.

// Every field mark replaced by the table's text of that name in one pass (no
// sections, no macros); a mark with no text value is kept.
CTovVar FillMarks(const CTovVar& text, CTForm_Data* table);
// For a mark written "<!--NAME = value-->": the trimmed value; empty when the
// first "<!--NAME" carries no "=".
CTovVar GetMarkParameter(const CTovVar& text, const CTovVar& name);
// The text with its first "<!--NAME-->" replaced by value.
CTovVar ReplaceMark(const CTovVar& text, const CTovVar& name, const CTovVar& value);
bool HasMark(const CTovVar& text, const CTovVar& name);
bool HasSection(const CTovVar& text, const CTovVar& name);
// The bytes between "<!--NAME-->" and "<!--/NAME-->"; empty unless both
// occur in that order.
CTovVar GetSectionContent(const CTovVar& text, const CTovVar& name);
// The text with the section, both marks included, replaced by value.
CTovVar ReplaceSection(const CTovVar& text, const CTovVar& name, const CTovVar& value);
