#pragma once
// The version loader. The program people work with is not this one: its
// versions are rows of the table Sistema. The loader takes its options,
// checks the other workstations, starts the update check, activates the
// newest stored version, writes it into the private temporary folder and
// starts it with this program's own arguments; the started program lets the
// loader end by releasing the semaphore "Vantiro_Loader_Semaphore".

#include <atomic>
#include <cstdint>
#include <string>

#include "base/tovvar.h"
#include "platform/process.h"
#include "platform/semaphore.h"

struct LoaderContext;

// The semaphore the started program releases, created (count 0) before the
// program starts; and the started program itself.
extern NamedSemaphore gLoaderSemaphore;
extern StartedProcess gLaunchedProcess;
// CAD_VER of the version being started (0 until the loader has chosen it).
extern std::atomic<int32_t> gActiveVersion;

// The field list of the Sistema declaration (CAD_VER, CAD_COD, CAD_ATI,
// CAD_SIS, CAD_PRO).
CTovVar SistemaFields();

// True: a program was started (or, on a database without any version, the
// first download began) and the semaphore exists. False: the start is
// refused; the caller closes the status window.
bool RunLoader(LoaderContext* context);

// Blocks until the started program releases the semaphore or ends; at once
// when nothing was started. It first waits until the loader has decided
// whether it starts anything at all.
void WaitForLaunchedProgram();
// Blocks until the loader has decided whether and what it starts (never call
// it on the main thread before RunLoader has returned); at once when no
// loader run began in this process.
void WaitForLaunchSettled();

// Whether the started program has let this program go (released the
// semaphore, or ended): the update check then gives way at once, since the started
// program waits for this program's end before it opens the database. False
// until a program was started. Any thread.
bool LaunchedProgramLetGo();

// The shut-down's part: one release (a waiter still waiting lets go), and,
// once no thread waits any more, the close (which removes the name).
void ReleaseLoaderSemaphore();
void CloseLoaderSemaphore();
// The stop's part: one release and the name removed, the handle kept, since
// the update thread may be inside its wait on it when the process ends.
void LetGoOfLoaderSemaphore();

// Version numbers: major * 1000000 + minor * 10000 + build.
int32_t VersionMajor(int32_t version);
int32_t VersionMinor(int32_t version);
int32_t VersionBuild(int32_t version);
// "Carregando Vantiro versão 2.5:130"
CTovVar LoadingText(int32_t version);
// "Vantiro_2_5_130.exe"
std::string ExecutableName(int32_t version);
// "Vantiro.dll"
std::string LibraryName();

// The bytes of a text or binary value.
std::string BytesOf(const CTovVar& value);
