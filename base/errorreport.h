#pragma once
// The error report: when the program dies, the user is offered to send the
// dated report text and a dump of the process to the maker's web server.
//
// A fatal error (FatalError, FatalSqlError) reaches AskSendErrorReport
// through the report hook of base/messages.h. A crash (a fatal signal) cannot
// ask anything inside its signal handler: the handler writes the report line,
// the signal and the backtrace to this run's crash file, and the next start
// of the program offers that report (OfferPendingCrashReports).

#include <cstddef>
#include <cstdint>

#include "base/tovvar.h"

// Where reports go. The application fills it from its settings; with an empty
// server no report can be sent and the report text is only shown.
struct ErrorReportSettings {
  CTovVar server;     // "name" or "name:port"
  CTovVar proxyHost;  // empty: no proxy
  CTovVar proxyPort;
};
void SetErrorReportSettings(const ErrorReportSettings& settings);
ErrorReportSettings GetErrorReportSettings();

// Installs AskSendErrorReport as the fatal routines' report service.
void InstallErrorReport();

// Asks whether to send the report (the question line is appended to text)
// and sends it, with extra appended, when the user agrees.
void AskSendErrorReport(CTovVar* text, bool dumpNow, const char* extra);

// Writes the dump (dumpNow: of the calling thread now; otherwise the one the
// crash path of this process wrote, or one taken now when there is none),
// posts the report and tells the user when that failed.
void SendErrorReport(CTovVar* text, bool dumpNow);

// The longest answer of the report server that is read. The answer only has
// to say whether the report was stored; a longer one is not read and the
// report counts as not sent.
constexpr int32_t kMaxReportReplyBytes = 4096;

// The form body posted for a report text and dump: "msg=" and the two-part
// MIME text (every line end CR LF), percent-encoded.
CTovVar ErrorReportBody(const CTovVar& text, const CTovVar& dump);

// Crash files. ArmCrashReport opens this run's crash file in the temporary
// folder and hands it to the crash path; DisarmCrashReport removes it at a
// normal end. OfferPendingCrashReports offers, one by one, the reports that
// runs which ended by a crash left, and removes the files of every run that
// is over.
bool ArmCrashReport();
void DisarmCrashReport();
void OfferPendingCrashReports();

// The temporary folder + "TOVTmp_" + the tick count and a random number in
// upper-case hexadecimal + extension, into buffer (size bytes with the NUL;
// an empty text when it does not fit).
void MakeTempFileName(char* buffer, size_t size, const char* extension);

// The file's bytes as a text (any bytes); the empty text when it cannot be
// opened or read, without a message.
CTovVar ReadFileToText(const CTovVar& fileName);
