#pragma once
// The program's temporary folder: a private folder of this user, so that
// files extracted or written there cannot be planted, replaced or read by
// another account.

#include <string>

// Where temporary folders go: $TMPDIR when it names an existing folder by an
// absolute path, else /tmp.
std::string TempParentFolder();

// <parent>/vantiro-<uid>, created 0700 when missing and accepted only when it
// is a real folder (not a link) owned by this user; its permissions are set
// to 0700 when they are anything else. When that name is taken by someone
// else, a folder of this process made by mkdtemp stands in for it. Returned
// with a trailing '/'; "" when no private folder can be had.
std::string PrivateTempFolder(const std::string& parent);
