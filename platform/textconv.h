#pragma once
// The one place where the program's Windows-1252 texts meet the toolkit's
// Unicode strings. Every widget text, file name and argument passes here.
//
// The build defines wxNO_IMPLICIT_WXSTRING_ENCODING, so a narrow literal (in
// this program a CP1252 text) never turns into a wxString by itself: write
// ToWx("Confirmação") for the program's texts, wxS("...") for the toolkit's.

#include <cstddef>
#include <string>

#include <wx/string.h>

// CP1252 bytes to a wxString. len = npos: up to the NUL. The five bytes that
// CP1252 leaves undefined map to the C1 controls of the same value, so every
// byte survives the round trip.
wxString ToWx(const char* cp1252, size_t len = std::string::npos);
inline wxString ToWx(const std::string& cp1252) { return ToWx(cp1252.data(), cp1252.size()); }

// A wxString to CP1252 bytes; characters CP1252 cannot hold become '?'.
std::string FromWx(const wxString& text);

// One character each way (0 when it has no CP1252 form).
wchar_t Cp1252ToUnicode(unsigned char c);
int UnicodeToCp1252(wchar_t c);
