#pragma once
// CTovPrinter: the output device of the report renderer.
//
// A print job opens one, sets copies, orientation, paper and duplex, asks it
// for the DC of each page number of each sheet, and ends the job through it.
// Behind the one interface stand three ways of output:
// - printing: each sheet is recorded and, when it ends, drawn onto the job's
//   PDF, whose bytes go on at once to the CUPS queue (or the output file):
//   the queue's job is created with the first sheet that is printed, so a
//   job with no such sheet never reaches the queue, and its document is
//   under way from then on, so the scheduler never times a long job out;
// - recording only: preview pages (kept in memory, shown by CTovPreview at
//   the end of the job) and sheets outside the requested page ranges (thrown
//   away);
// - further page numbers: form pages numbered k >= 1 are recorded beside page
//   number 0 and come out as further physical pages right after the sheet.
// All DCs handed out draw in 600-dpi device units (reports/pagedc.h).
//
// The settings a Windows driver kept in its DEVMODE live in CTovPrintSettings:
// the values, and the bits of the fields in force. A CUPS destination that
// refuses a setting keeps the old one, and the refusal shows for 5 seconds on
// the progress dialog; the job goes on.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>
#include <cups/cups.h>

#include "base/files.h"
#include "base/tovvar.h"
#include "reports/pagedc.h"

// The highest page number a sheet may use for pages of its own (a form's
// pages print on the page of their number): more would be blank pages no
// form asks for.
constexpr int32_t kMaxPageNumber = 9999;

class wxBitmap;
class wxDC;
class wxItemContainer;
class wxWindow;
class wxWindowDisabler;
class CTStatic;
class CTovPrinterDialog;
class SchedulerLink;

// How long, in milliseconds, one request to the print scheduler (connecting,
// its answer, room to write the document) may wait before it fails with
// "tempo esgotado". The windows stay live meanwhile.
extern int32_t gSchedulerWaitMs;

// The name of the default destination, asked with the bound above; empty
// when there is none or the scheduler did not answer.
std::string DefaultDestinationName();
// Every destination (cupsGetDests2) asked with the bound above; 0 and no
// list when the scheduler cannot be reached. Freed with cupsFreeDests.
int SchedulerDestinations(cups_dest_t** dests);

// One range of sheets to print, bounds included; an open end is 2147483647.
// The list belongs to the caller.
struct CTovPageRange {
  int32_t first;
  int32_t last;
  CTovPageRange* next;
};

// Field bits of the settings (the driver's DEVMODE field bits).
enum PrintSettingField : uint32_t {
  PSF_ORIENTATION = 0x1,
  PSF_PAPERSIZE = 0x2,
  PSF_PAPERLENGTH = 0x4,
  PSF_PAPERWIDTH = 0x8,
  PSF_SCALE = 0x10,
  PSF_COPIES = 0x100,
  PSF_DUPLEX = 0x1000,
};

// Orientation and duplex values as the forms store them in the device.
enum : int32_t {
  ORIENT_PORTRAIT = 1,
  ORIENT_LANDSCAPE = 2,
  DUPLEX_SIMPLEX = 1,
  DUPLEX_VERTICAL = 2,    // long edge
  DUPLEX_HORIZONTAL = 3,  // short edge
  PAPER_USER = 256,       // user-defined size
};

struct CTovPrintSettings {
  uint32_t fields = 0;
  int32_t orientation = ORIENT_PORTRAIT;
  int32_t paperSize = 9;     // Windows paper code (9 = A4)
  int32_t paperWidth = 0;    // 0.1 mm
  int32_t paperLength = 0;   // 0.1 mm
  int32_t scale = 100;
  int32_t copies = 1;
  int32_t duplex = DUPLEX_SIMPLEX;
  std::string media;         // PWG media name in force ("" = the queue's default)
};

// Windows paper code -> PWG media name (null for codes without one, and for
// 256, the user size).
const char* PaperCodeToMedia(int32_t code);
// PWG media name -> Windows paper code; 0 when the name has none.
int32_t MediaToPaperCode(const char* media);

// Texts of the driver's refusals.
extern const char* const kRefusedPaper;        // "Este driver não suporta troca de tamanho de papel"
extern const char* const kRefusedOrientation;  // "Este driver não suporta mudanças na orientação"
extern const char* const kRefusedDuplex;       // "Este driver não suporta impressão frente e verso"
extern const char* const kRefusedCopies;       // "Este driver não suporta cópias agrupadas"

class CTovPrinter {
 public:
  // The printer of a logical printer number (0 to 9; others, as -1: the
  // system's default destination). A number with no device set in gConfig
  // ("Printer0" to "Printer9") gives no printer, so printing refuses it.
  CTovPrinter(int32_t logicalPrinter, CTovPageRange* ranges, bool preview);
  // The printer of that CUPS destination (null: the default).
  CTovPrinter(const char* deviceName, CTovPageRange* ranges, bool preview);
  // The default printer, no ranges, no preview.
  CTovPrinter();

  // The 33 operations, in the order of the device's table.
  virtual ~CTovPrinter();
  virtual bool DrawBitmap(wxDC* dc, const wxBitmap& bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                          bool useMask);
  virtual bool Open();
  virtual bool Close();
  virtual bool LoadDevMode();
  virtual bool StartDocument(const char* documentName, const char* outputFile);
  virtual bool StartPage();
  virtual bool EndPage();
  virtual bool EndDocument();
  // Windows moved the printer to another port, a lasting change of the
  // system's settings; a CUPS queue's device is its administrator's business,
  // so this changes nothing and answers true.
  virtual bool SetPort(const char* portName);
  virtual bool AbortDocument();
  virtual bool GetResolution(int32_t& xDpi, int32_t& yDpi);
  virtual bool GetPaperSize(int32_t& width, int32_t& height);
  virtual bool GetPrintableOffset(int32_t& x, int32_t& y);
  virtual bool ApplyDevMode(uint32_t fields, const char* refusal);
  // Polls the job on the queue until it is done (true), fails (false, the job
  // is cancelled) or 30 seconds pass (false, cancelled); every poll is
  // bounded like any request, and no answer is a failure. A failure's cause
  // is in GetDeliveryError.
  virtual bool WaitForJob();
  // The device of page number pageNumber of the sheet (0 the sheet itself).
  // Each number in use has one page, in the order of first use; numbers
  // skipped make no pages, and one above kMaxPageNumber has none (null).
  virtual wxDC* GetPageDC(int32_t pageNumber, bool direct);
  // Windows gave an enhanced-metafile DC; here a page recorded in memory
  // with the current paper (the file name is not used: nothing goes to disk).
  virtual CTovPageDC* CreateMetafileDC(const char* fileName);
  // Whether the queue accepts more than one copy.
  virtual bool SupportsCopies();
  virtual bool ReleaseDCs();
  virtual bool SelectPrinter(const char* deviceName);
  virtual bool SelectLogicalPrinter(int32_t number);
  virtual bool GetPaperList(wxItemContainer* choice, CTovVar& codes, CTovVar& sizes);
  virtual bool SetPaperSize(int32_t width, int32_t length, int32_t paperCode);
  virtual bool SetOrientation(int32_t orientation);
  virtual bool ShowProgress(wxWindow* parent, const char* title);
  virtual bool SetDuplex(int32_t formDuplex);
  virtual bool FinishJob();
  virtual bool SetProgressText(const char* text);
  virtual bool SetCopies(int32_t copies);
  virtual bool IsOpen();
  // The bytes go to the queue whole, as a raw job of their own; only from a
  // sheet that is printed on the device (false, nothing sent, in preview and
  // text-file jobs, when the document goes to a file, on sheets outside the
  // page ranges and after a cancel).
  virtual bool SendRaw(CTovVar value);
  virtual bool ReplayPages(std::vector<CTovVar> pageNames);

  // Runs the pending window events, then whether the job was cancelled.
  bool IsCancelled();
  // Why the last document could not be started, continued or delivered
  // (CP1252); empty when nothing failed.
  const std::string& GetDeliveryError() const { return deliveryError_; }

  // ---- state read by the dialogs, the preview and the tests -------------------
  const char* GetDeviceName() const { return deviceName_.c_str(); }
  const char* GetDocumentName() const { return documentName_.c_str(); }
  const CTovPrintSettings& GetSettings() const { return settings_; }
  bool IsPreview() const { return preview_; }
  int32_t GetPageCounter() const { return pageCounter_; }
  int32_t GetJobId() const { return jobId_; }
  // Names of the finished preview pages, in output order.
  const std::vector<CTovVar>& GetFinishedPages() const { return finishedPages_; }
  // The recorded page of a finished page's name (owned by the printer); null
  // for an unknown name.
  cairo_surface_t* GetFinishedPage(const CTovVar& name) const;
  CTovPrinterDialog* GetProgressDialog() const { return progressDialog_; }
  CTStatic* GetStatusLine() const { return statusLine_; }
  // For the progress dialog: forget it when its frame goes away.
  void DialogClosed() { progressDialog_ = nullptr; statusLine_ = nullptr; }

 protected:
  // A device that never talks to a queue (the PDF printer: web servers have
  // no CUPS).
  struct NoDevice {};
  explicit CTovPrinter(NoDevice);
  // The physical page of the current settings (points) with the printable
  // origin of the queue's media margins.
  PageGeometry PrinterGeometry() const;
  bool IsCancelledFlag() const { return cancelled_; }
  void SetCancelledFlag(bool on) { cancelled_ = on; }

 private:
  bool HasPrinterDC() const { return !deviceDCs_.empty(); }
  CTovPageDC* CreatePrinterDC();
  bool IsSkipped() const { return skip_; }
  void DiscardRecorded();
  // Whether the queue takes the option with that value.
  bool Supports(const char* option, const char* value);
  // The options of the job from the settings in force.
  int BuildOptions(cups_option_t** options) const;
  // The size of the media in force (a default when the queue has none).
  bool CurrentMedia(cups_size_t& size) const;
  void OpenJobPdf();
  // Adds a page to the job's PDF and sends what the PDF has written so far.
  bool ShowPdfPage(cairo_surface_t* recording);
  // Records the first cause of a failed delivery (never an empty text).
  void DeliveryFailed(const std::string& cause);
  bool DeliveryHasFailed() const { return !deliveryError_.empty(); }
  // The same for the output file: what failed, the file's name and the
  // system's text of the error number.
  void OutputFileFailed(const char* what, int error);
  // Opens the queue's job and its document (once), then sends the PDF bytes
  // written so far.
  bool Deliver();
  // Ends the document and checks what became of the job.
  bool FinishDelivery();
  // Gives up the job's delivery: the queue's job is cancelled (or kept for
  // cancelling at the next job to the queue, and the failure says so), what
  // was written for an output file removed.
  void AbandonDelivery();
  // Cancels a job of the queue; true when it is gone.
  bool CancelQueueJob(int jobId);
  // Cancels the jobs of this queue that earlier failed deliveries left.
  void CancelLeftJobs();
  // Closes the progress dialog and enables the other windows again.
  void CloseProgress();
  void CloseJobPdf();
  void FreeDest();

  std::vector<std::unique_ptr<CTovPageDC>> deviceDCs_;
  std::vector<std::unique_ptr<CTovPageDC>> recordedDCs_;
  // Where each page number above 0 has its page in the two lists above.
  std::map<int32_t, size_t> deviceSlots_;
  std::map<int32_t, size_t> recordedSlots_;
  std::vector<CTovVar> finishedPages_;
  std::vector<CTovVar> recordedNames_;
  std::map<std::string, cairo_surface_t*> pageStore_;  // recorded pages by name
  std::string deviceName_;
  std::string documentName_;
  bool outputToFile_ = false;
  int32_t pageFileCounter_ = 0;
  CTovVar outputFile_;
  cups_dest_t* dest_ = nullptr;        // the "printer handle"
  cups_dinfo_t* destInfo_ = nullptr;
  bool haveSettings_ = false;          // a DEVMODE was loaded
  CTovPrintSettings settings_;
  CTovPrintSettings accepted_;         // the settings last accepted by the queue
  int32_t jobId_ = 0;
  CTovPrinterDialog* progressDialog_ = nullptr;
  wxWindowDisabler* disabler_ = nullptr;
  bool preview_ = false;
  CTStatic* statusLine_ = nullptr;
  CTovPageRange* ranges_ = nullptr;
  int32_t pageCounter_ = 0;
  bool skip_ = false;
  bool cancelled_ = false;
  // The job's PDF: pages are drawn onto it as sheets end, and pdf_ holds the
  // bytes not yet delivered.
  cairo_surface_t* jobPdf_ = nullptr;
  std::string pdf_;
  bool pageOpen_ = false;
  int32_t pagesShown_ = 0;             // pages of the job's PDF
  std::unique_ptr<SchedulerLink> jobLink_;  // the connection carrying the job's document
  bool yielding_ = false;              // windows run inside a wait on the scheduler
  bool documentOpen_ = false;          // the queue is receiving the document
  FileBeside output_;                  // the output file's new content, while the job writes it
  std::string deliveryError_;          // empty while nothing failed
};
