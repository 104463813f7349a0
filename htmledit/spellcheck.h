#pragma once
// Spell checking of the HTML editor window.
//
// The window reaches a speller through two small abstract classes: a
// spell-check library and the speller of one open document made on it. The
// adapter to the Aspell C interface loads libaspell at run time when it is
// installed; without it (or without a dictionary) every word counts as
// correct and the editor behaves as if there were no speller at all.
//
// Misspelt words are shown with the engine's custom highlights: the document
// itself is never touched, so nothing of the marks can reach a saved text.

#include <cstdint>
#include <string>

#include "base/tovvar.h"

class CTHtmlEditor;

class CTOrtografia_Biblioteca {
 public:
  virtual ~CTOrtografia_Biblioteca() = default;
  virtual bool IsAvailable() { return false; }
};

class CTOrtografia_Documento {
 public:
  virtual ~CTOrtografia_Documento() = default;
  virtual bool IsAvailable() { return false; }
  // True for a correct word (CP1252 text).
  virtual bool CheckWord(const CTovVar& word);
  // A list (base 1) of suggested spellings.
  virtual CTovVar GetSuggestions(const CTovVar& word);
};

struct AspellConfig;
struct AspellCanHaveError;
struct AspellSpeller;

class CTOrtografia_Biblioteca_Aspell : public CTOrtografia_Biblioteca {
 public:
  // Loads the library file (the installed libaspell by default) and makes a
  // configuration for the Brazilian Portuguese dictionary in ISO-8859-1. A
  // library that cannot be loaded leaves the object unavailable.
  explicit CTOrtografia_Biblioteca_Aspell(const char* libraryFile = "libaspell.so.15");
  ~CTOrtografia_Biblioteca_Aspell() override;
  CTOrtografia_Biblioteca_Aspell(const CTOrtografia_Biblioteca_Aspell&) = delete;
  CTOrtografia_Biblioteca_Aspell& operator=(const CTOrtografia_Biblioteca_Aspell&) = delete;

  bool IsAvailable() override { return config_ != nullptr; }

  // Why the library file could not be loaded, as the dynamic loader told it
  // (empty when it was loaded or none was named).
  std::string loadError_;

  // The entry points of the library the document speller calls.
  void* loaded_ = nullptr;
  AspellConfig* config_ = nullptr;
  void (*deleteConfig_)(AspellConfig*) = nullptr;
  AspellCanHaveError* (*newSpeller_)(AspellConfig*) = nullptr;
  unsigned int (*errorNumber_)(const AspellCanHaveError*) = nullptr;
  const char* (*errorMessage_)(const AspellCanHaveError*) = nullptr;
  AspellSpeller* (*toSpeller_)(AspellCanHaveError*) = nullptr;
  int (*check_)(AspellSpeller*, const char*, int) = nullptr;
  void (*deleteSpeller_)(AspellSpeller*) = nullptr;
  void (*deleteCanHaveError_)(AspellCanHaveError*) = nullptr;
};

class CTOrtografia_Documento_Aspell : public CTOrtografia_Documento {
 public:
  // A creation error of the speller is shown to the user; the document then
  // has no speller. A null library makes an inactive speller.
  explicit CTOrtografia_Documento_Aspell(CTOrtografia_Biblioteca_Aspell* library);
  ~CTOrtografia_Documento_Aspell() override;
  CTOrtografia_Documento_Aspell(const CTOrtografia_Documento_Aspell&) = delete;
  CTOrtografia_Documento_Aspell& operator=(const CTOrtografia_Documento_Aspell&) = delete;

  bool IsAvailable() override;
  bool CheckWord(const CTovVar& word) override;
  CTovVar GetSuggestions(const CTovVar& word) override;
  bool HasSpeller() const { return speller_ != nullptr; }

 private:
  AspellCanHaveError* result_ = nullptr;
  AspellSpeller* speller_ = nullptr;
  CTOrtografia_Biblioteca_Aspell* library_;
};

// The spell-check library of the process (made on the first editor window)
// and the speller of the open editor window.
extern CTOrtografia_Biblioteca* gSpellLibrary;
extern CTOrtografia_Documento* gSpellDocument;

// The dictionary is ISO-8859-1: the CP1252 bytes 0x80 to 0x9F it lacks are
// written with their nearest Latin-1 letters (Œ as OE, ’ as an apostrophe).
std::string MapCp1252ToLatin1(const std::string& word);

// Marks the misspelt words of the editor's document: the words around the
// caret, or (wholeDocument) every word after the old marks were removed.
void MarkMisspelledWords(CTHtmlEditor* editor, bool wholeDocument);
// The words marked now in the editor, in document order (CP1252); for the
// window's commands and tests.
CTovVar MarkedWords(CTHtmlEditor* editor);
