#pragma once
// The program's configuration store and default GUI font. Screens, grids and
// printers keep their settings here long before the application object has
// finished starting, so the two globals live at the bottom of the screen
// layer; the application object creates and later deletes what they point to.

#include <cstdint>

#include <wx/string.h>

#include "base/tovvar.h"

class wxConfigBase;
class wxFont;

// The configuration store (a wxFileConfig of vendor "TOV Software", product
// "Vantiro" in the program; tests may put their own store here). Null until
// the application creates it: reads then give their defaults and writes are
// dropped.
extern wxConfigBase* gConfig;

// Copy of the system's default GUI font, made by the application at start-up
// before its first screen (CTovApp::OnInit); controls take their font when
// they are made.
extern wxFont* gDefaultGuiFont;

// The font the controls use: gDefaultGuiFont, or the system's default GUI
// font while the application has not made its copy.
wxFont DefaultGuiFont();

// Key of one value at the root of the store, from a CP1252 text. Window
// titles and column names may hold "/", which the store would take as a
// path separator: it is escaped as "%2F" (and "%" itself as "%25"), so every
// title names exactly one value.
wxString ConfigKey(const CTovVar& part);
wxString ConfigKey(const char* part);

// An integer value of the store; the default when there is no store or no
// such value.
int32_t ReadConfigInt(const wxString& key, int32_t defaultValue);
void WriteConfigInt(const wxString& key, int32_t value);

// A text value of the store (CP1252); the default when there is no store or
// no such value.
CTovVar ReadConfigText(const wxString& key, const CTovVar& defaultValue);
// Writes a text value (other values are written as their text).
void WriteConfigText(const wxString& key, const CTovVar& value);
