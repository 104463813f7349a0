#pragma once
// New program versions: the update check asks the update web server (or
// reads an update folder) for the newest version number and the checksum of
// the program, fetches the packed program when it is newer than the installed
// one, checks it and stores it in Sistema as an inactive version, which the
// next start activates. Normally the check runs on a thread of its own, tsk1,
// which afterwards waits for the launched program to release the loader
// semaphore and then closes the status window, ending the start-up program.
//
// A download from the server is stored only when its Ed25519 signature,
// fetched beside it as "Vantiro.sig", verifies against the public key of the
// configuration (Update/PublicKey): every workstation will run what is
// stored. The version answer has a signature of its own, "Vantiro.vsg",
// checked before the answer is read; the package is unpacked only after its
// signature verified. A folder given by the operator with "/ATUALIZAR=" is trusted as it
// is.

#include <cstdint>
#include <string>

#include <wx/thread.h>

#include "base/tovvar.h"

struct LoaderContext;
class CTovHook;

class tsk1 : public wxThread {
 public:
  // check: run the update check before the wait; without it the thread is
  // only the waiter that ends the start-up program.
  tsk1(LoaderContext* context, int32_t installed, bool check);
  ExitCode Entry() override;

 private:
  LoaderContext* context_;
  int32_t installed_;
  bool check_;
};

// Where updates come from: the web host ("name" or "name:port"; empty: no
// check at all) and the public key (64 hexadecimal digits). Read from the
// configuration on the main thread before any thread starts.
void LoadUpdateSettings();
void SetUpdateSettings(const CTovVar& server, const CTovVar& publicKey);

// Starts tsk1 unless setting 234 is "S"; with "S" only when no version is
// installed (version 0). True when the thread was started.
bool StartUpdateThread(const CTovVar& installed, LoaderContext* context);
// Starts the thread as a waiter only.
bool StartLoaderWaiter(LoaderContext* context);
// Waits until every thread started here has finished its body; on the main
// thread it keeps handling events meanwhile (a thread may be waiting for a box).
void WaitForLoaderThreads();
// Whether an update server is configured.
bool HasUpdateSource();

// True when a new version was stored. An empty folder means the server.
// failure, when given, receives why a server that answered gave no version
// that could be stored (a missing or wrong signature, no key to check it,
// no package); empty when there was no answer or nothing newer.
bool CheckForUpdate(int32_t installed, LoaderContext* context, const CTovVar& folder,
                    std::string* failure = nullptr);

// The progress callback of the downloads, and the label it shows.
void UpdateProgress(void* context, int64_t total, int64_t received);
CTovVar UpdateProgressText(int64_t total, int64_t received);

// Start-up hook (code 0) for "/ATUALIZA": checks the server without a
// status window. The start-up program never runs hooks of code 0.
int32_t UpdateOnStartHook(CTovHook* hook);

// Lengths of the pauses after the status texts (3000 ms and 5000 ms).
void SetUpdatePauses(int32_t shortMs, int32_t longMs);

// The files of an update, beside the product name.
extern const char* const kUpdatePath;  // "/Atualizacoes-Software/"
