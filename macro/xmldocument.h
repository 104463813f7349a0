#pragma once
// An XML document as a tree of value lists, built element by element by the
// macro built-ins and written out as text, or read back from text.
//
// An element is a list (base 1) of four values: name, attribute text (written
// inside the start tag), children (a list of elements) and the element's own
// character data.

#include <cstdint>

#include "base/tovvar.h"

class XmlDocument {
 public:
  // Limits of the reader, so that hostile input is refused instead of
  // exhausting the stack or memory.
  static constexpr int32_t kMaxDepth = 256;
  static constexpr int32_t kMaxAttributeBytes = 65536;
  // The dotted path of names from the root to an element ("XML.a.b.") that
  // ForEachElement hands out: a document whose path would be longer is
  // refused as nested too deeply.
  static constexpr int32_t kMaxPathBytes = 65536;

  // A document to write: its root has no name and carries the header (the
  // declaration without its angle brackets) as attribute text.
  explicit XmlDocument(const CTovVar& header);
  // A document for the reader: a root named "XML".
  XmlDocument();

  void OpenElement(const CTovVar& name, const CTovVar& attributes);
  // Empty name: the text joins the open element's own text. Otherwise a new
  // leaf with that text is added to the open element, which stays open.
  void AddText(const CTovVar& text, const CTovVar& name, const CTovVar& attributes = CTovVar(""));
  void CloseElement();
  // The MD5 digest of all element texts in document order, as the macro
  // wrote them (before escaping), in the document's own encoding (UTF-8 when
  // its header declares it), added as <inner>digest</inner> inside an
  // element named outer.
  void AddDigest(const CTovVar& outer, const CTovVar& inner);
  // No signing is available: logs so and returns false.
  bool Sign();

  // The document as text. Element texts and quoted attribute values are
  // escaped (an entity already written is kept); a document declared UTF-8
  // is written in UTF-8.
  CTovVar GetXmlText() const;

  // Replaces the tree by the one read from the text; false with the reason
  // in error. Entities are decoded and a text declared UTF-8 is read into
  // the program's code page.
  bool Parse(const CTovVar& text, CTovVar& error);

  // For every element whose name equals name (compared in lower case; name
  // is lowered in place), the callback receives the dotted path of names
  // from the root, a list of [name, text] pairs of the children, and user.
  // The path is the walk's own text, valid during the call only (a callback
  // that keeps it copies it). Elements whose path would pass kMaxPathBytes
  // (only a tree built by hand has them) are not reported.
  using ElementCallback = void (*)(const CTovVar& path, const CTovVar& children, void* user);
  void ForEachElement(CTovVar& name, ElementCallback callback, void* user) const;

  const CTovVar& Root() const { return root_; }

 private:
  CTovVar& Current();
  bool DeclaresUtf8() const;
  // pathBytes: the length of the dotted path of the element the node goes into.
  bool ParseNode(const char*& p, CTovVar& error, int32_t depth, size_t pathBytes);

  CTovVar root_;
  CTovVar path_;
};

// The 32 upper-case hexadecimal digits of the MD5 digest of the bytes.
CTovVar Md5Hex(const void* bytes, size_t length);
