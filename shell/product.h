#pragma once
// The product's name, from which every file, download, semaphore and
// configuration name of the shell is built, and the folders of this user
// where its files live. Nothing here holds the start-up program's
// application object or connection: an application that takes parts of the
// shell (the replication set-up) gets these without them.

#include <string>

extern const char* const kProductName;  // "Vantiro"

// The user's configuration folder of the program ($XDG_CONFIG_HOME/Vantiro,
// ~/.config/Vantiro by default); empty when the user's home is not known.
std::string UserConfigFolder();
// The user's home folder: HOME, or the password database's entry when HOME
// is unset (never a shared folder); empty when neither names one.
std::string UserHomeFolder();
