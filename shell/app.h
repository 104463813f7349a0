#pragma once
// CTovApp: the start-up program. It has no main window: it shows the status
// window, opens (or creates) the product database, lets the database layer
// bring accounts and schema up to date, and hands over to the version loader,
// which launches the stored program. The main loop then runs with only the
// status window until the launched program lets the loader go.

#include <cstdint>
#include <string>
#include <vector>

#include <wx/app.h>

#include "base/tovvar.h"
#include "database/tovdb.h"
#include "shell/loadercontext.h"
#include "shell/product.h"

class CTovSta;
class CTStatic;

const int32_t kProductCode = 9;

// Values of the configuration store (gConfig) read by the shell.
extern const char* const kConfigServer;             // "Servidor": server part of the database path
extern const char* const kConfigUpdateServer;       // "Update/Server": update web host; empty: no check
extern const char* const kConfigUpdatePublicKey;    // "Update/PublicKey": key that signs downloads (hex)
extern const char* const kConfigErrorReportServer;  // "ErrorReport/Server": error-report web host

extern CTovSta* gSplash;
extern CTStatic* gSplashText;
extern LoaderContext gLoaderContext;

// The application's connection; the default connection of the program.
// Never destroyed: the shut-down closes it, and a process that ends on a
// fatal error leaves the attachment to the system.
extern CTovDb& gMainDatabase;
extern char gDatabasePath[260];

// HTTP proxy: host (empty: direct), "user:password" and port (0: 3128).
extern CTovVar gProxyHost;
extern CTovVar gProxyUser;
extern CTovVar gProxyPort;

class CTovApp : public wxApp {
 public:
  bool OnInit() override;
  int OnExit() override;
  int OnRun() override;
  // An exception that escapes the program's code is reported like a crash.
  void OnUnhandledException() override;
  bool OnExceptionInMainLoop() override;
};

// Creates gConfig once (later calls do nothing). A configuration folder or
// file that is not the user's own, or that others may change, is not used:
// ConfigRefusal then says why (empty when the store is usable).
void CreateConfig();
const std::string& ConfigRefusal();
// A text value of gConfig; the empty text when there is none.
CTovVar ConfigText(const char* key);
void WriteConfigText(const char* key, const CTovVar& value);
// The database layer reads its built-in secrets from gConfig.
void InstallLocalConfigReader();

// The product name; stores the product code in gProductCode.
const char* GetProductName();

// The "Servidor" value: the configuration's, replaced (and saved) by a first
// argument that is not an option, asked in a dialog when it is still empty.
CTovVar GetServerSetting(const CTovVar& defaultText);
// The server part followed by "/TOV_Software/Dados/Vantiro.bdt".
const char* GetDatabasePath();
// Whether an argument is an option: "/" followed by the name of an option
// the program or its hooks know (RegisterOptionName), alone or before "=",
// in any letter case. Anything else, "/home/ana/dados" included, is a path.
bool IsOptionArgument(const char* argument);
// Whether the argument begins with the option's name (byte for byte).
bool ArgumentStartsWith(const char* argument, const char* name);
// The text after name ("/PORTA=") when the argument begins with it, else null.
const char* OptionValueOf(const char* argument, const char* name);
// An option's value as a number (text-to-number conversion; 0 when the text
// is no number).
int32_t OptionNumber(const char* value);
// The server part a first argument names: "host:folder" and absolute folders
// as they are, a relative folder made absolute from the working folder.
CTovVar ServerFromArgument(const char* argument);

// The program's arguments exactly as the system gave them (not converted),
// for the program the loader launches.
void SetNativeArguments(int argc, char** argv);
const std::vector<std::string>& NativeArguments();

// The start was refused after OnInit (no usable version, launch failed,
// exclusive access elsewhere): the program ends with a non-zero code.
void MarkStartFailed();
bool StartFailed();

// Where a start's time goes, for the start-up benchmark: with the
// environment variable VANTIRO_STARTUP_TIMES naming a file, each phase
// appends a line "phase nanoseconds" (monotonic clock) to it; without it
// nothing happens.
void MarkStartupPhase(const char* phase);

// The master word that creates the database. The administrator password the
// schema upkeep asks is AskAdminPasswordScreen (screens/passwordscreen.h).
bool AskMasterWord(CTovVar& word);

// What the start-up program lets go of when a stop signal ends it, before
// the database layer's own release (database/stopsignals.h): the loader
// semaphore and the configuration.
void AddShellStopSteps();

// Reports an exception nothing caught and ends the process.
[[noreturn]] void ReportUnhandledException(const char* what);
// The end of main: this workstation's row and the attachment let go of, when
// the shut-down did not (a start refused after the database was opened).
void LetGoOfDatabaseAtEnd();
