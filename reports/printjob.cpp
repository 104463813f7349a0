#include "reports/printjob.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <wx/filedlg.h>

#include "base/files.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/tovtable.h"
#include "macro/macrohost.h"
#include "macro/macrooutput.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "reports/formchoice.h"
#include "screens/formdata.h"

std::mutex gPrintLock;
CTovVar gFormMessages("");
int32_t gMaxPrintSheets = 100000;

namespace {

const char kWebTitle[] = "TOV Software - Impressão WWW";

std::atomic<std::thread::id> gPrintOwner{};

void Tell(const char* text, const char* caption = kMessageCaption)
{
  MessageBoxArgs args;
  args.message = CTovVar(text);
  args.caption = CTovVar(caption);
  args.style = MSG_OK_CENTRE;
  ShowMessage(args);
}

// The macros' "Mensagem" reaches the job's buffer through this hook; the
// built-in ends each text with its line break.
void TakeFormMessage(const CTovVar& text) { gFormMessages += text; }

struct InstallFormMessageHook {
  InstallFormMessageHook() { SetMacroFormMessageHook(&TakeFormMessage); }
} gInstallFormMessageHook;

// Everything a job acquired, released on every way out.
struct Job {
  ~Job()
  {
    SetMacroPrinter(nullptr, nullptr);
    delete form;
    if (ownPrinter)
      delete printer;
    FreePageRanges(ranges);
    gPrintOwner.store(std::thread::id());
    gPrintLock.unlock();
  }
  CTovPrinter* printer = nullptr;
  bool ownPrinter = false;
  CTF_Form* form = nullptr;
  PageRange* ranges = nullptr;
  FileBeside textFile;  // abandoned unless the job ended well
};

void PublishUserName(CTForm_Data* values)
{
  CTovVar name("");
  CTovTable users;
  if (gCurrentUser > 0 && users.Open("CadUsu", false, false, nullptr, gCurrentUser) && !users.IsEof())
    name = CTovVar(users.GetField(CTovVar("CAD_NOM")));
  users.Close();
  values->SetValue(CTovVar("Relatorio_Usuario_Atual"), name);
}

void AskVariables(wxWindow* parent, const CTovVar& formKey, const char* title, CTForm_Data* values)
{
  const int64_t recno = formKey.ToInt64();
  std::string key = VarBytes(Trim(CTovVar(title))) + "_";
  CTovTable forms;
  CTovVar params(ListDim{1, 1});
  params.Item(1) = CTovVar(recno);
  if (forms.Open("Formularios") &&
      forms.QueryWithParams(CTovVar("SELECT * FROM Formularios WHERE RECNO = ?"), params) && !forms.IsEof())
    key += VarBytes(Trim(CTovVar(forms.GetField(CTovVar("NOME"))))) + "_";
  forms.Close();
  AskFormVariables(parent, recno, values, CTovVar(key.c_str()), "CadVrf", std::strcmp(title, kWebTitle) == 0);
}

// The name of the text file the report goes to; empty when none was chosen.
std::string TextFileName(wxWindow* parent, CTF_Form* form)
{
  std::string file = VarBytes(Trim(form->GetProperty(kFormPropertyOutputName, 0)));
  if (!file.empty())
    return file;
  wxString chosen = wxFileSelector(ToWx("Salvar relatório em arquivo texto"), wxString(), wxString(), wxString(),
                                   ToWx("*.*"), wxFD_SAVE, parent);
  file = VarBytes(Trim(CTovVar(FromWx(chosen).c_str())));
  if (file.empty())
    return file;
  std::string ext = VarBytes(Trim(form->GetProperty(kFormPropertyOutputExtension, 0)));
  if (ext.empty()) {
    if (file.find('.') == std::string::npos)
      file += ".txt";
  } else {
    file += (ext[0] == '.' ? "" : ".") + ext;
  }
  return file;
}

// The report's text file. A file the user already has is kept until the job
// ends well: the text takes its place only at the end of the job.
FILE* CreateTextFile(const std::string& name, FileBeside& beside)
{
  if (!beside.Open(NativeFileName(CTovVar(name.c_str()))))
    return nullptr;
  const int fd = fcntl(beside.Fd(), F_DUPFD_CLOEXEC, 0);
  FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    const int error = errno;
    if (fd >= 0)
      close(fd);
    beside.Abandon();
    errno = error;
  }
  return f;
}

}  // namespace

void TellPrinterFailure(const char* text, CTovPrinter* printer)
{
  std::string message(text);
  if (!printer->GetDeliveryError().empty())
    message += ":\n" + printer->GetDeliveryError();
  Tell(message.c_str());
}

void AddFormMessage(const CTovVar& text)
{
  if (!text.IsNull())
    gFormMessages += text.IsText() ? text : text.ConvertTo(VAR_TEXT);
  gFormMessages += CTovVar("\n");
}

PageRange* ParsePageRanges(const CTovVar& text)
{
  // A null value, like the empty text, means every page; a number is the
  // text it reads as.
  const std::string s = VarBytes(Trim(text.IsText() ? text : CTovVar(ValueText(text).c_str())));
  if (s.empty())
    return nullptr;
  PageRange* head = new PageRange{0, 0, nullptr};
  PageRange* node = head;
  int64_t number = 0;
  bool firstPending = true;
  auto finish = [&] {
    if (firstPending)
      node->first = int32_t(number);
    node->last = number == 0 ? kOpenPageRange : int32_t(number);
  };
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > kOpenPageRange)
        number = kOpenPageRange;  // beyond every sheet a job can print
    } else if (c == '-') {
      if (firstPending)
        node->first = int32_t(number);
      firstPending = false;
      number = 0;
    } else if (c == ',') {
      finish();
      node->next = new PageRange{0, 0, nullptr};
      node = node->next;
      firstPending = true;
      number = 0;
    }
  }
  finish();
  return head;
}

void FreePageRanges(PageRange* ranges)
{
  while (ranges) {
    PageRange* next = ranges->next;
    delete ranges;
    ranges = next;
  }
}

void PrintRawCallback(void* printer, CTovVar value)
{
  if (printer)
    static_cast<CTovPrinter*>(printer)->SendRaw(value);
}

bool PrintForm(wxWindow* parent, CTovVar printerSelection, CTovVar& formKey, PageCallback pageCallback,
               const char* title, CTForm_Data* values, bool preview, int32_t, int32_t copies, CTovVar pageRanges,
               bool toTextFile, int32_t* pageNumber, HtmlMark* marks, const char* outputFile)
{
  // A macro box pumps events: a second job asked for meanwhile on this
  // thread would wait for itself.
  if (gPrintOwner.load() == std::this_thread::get_id()) {
    Tell("Já há uma impressão em andamento; aguarde o fim dela para imprimir outro relatório.");
    return false;
  }
  gPrintLock.lock();
  gPrintOwner.store(std::this_thread::get_id());
  gFormMessages = CTovVar("");
  Job job;
  if (!title)
    title = "";

  PublishUserName(values);
  values->SetValue(CTovVar("Relatorio_Novo_Formulario"), CTovVar("N"));
  if (formKey.IsNumeric())
    AskVariables(parent, formKey, title, values);
  // Asked for on the screen, not only kept from the device (text file output).
  const bool previewAsked = preview && !toTextFile;
  if (toTextFile)
    preview = true;

  const bool given = printerSelection.GetType() == VAR_POINTER;
  if (!given)
    job.ranges = ParsePageRanges(pageRanges);
  if (printerSelection.IsText()) {
    job.printer = new CTovPrinter(printerSelection.GetText(), job.ranges, preview);
    job.ownPrinter = true;
  } else if (printerSelection.IsNumeric()) {
    job.printer = new CTovPrinter(printerSelection.ToInt(), job.ranges, preview);
    job.ownPrinter = true;
  } else if (given) {
    job.printer = static_cast<CTovPrinter*>(printerSelection.GetPointer());
  }
  if (!job.printer || !job.printer->IsOpen()) {
    // The default destination of a machine that has none: the user can mend
    // that, told how.
    const bool wantedDefault =
        job.ownPrinter && printerSelection.IsNumeric() && (printerSelection.ToInt() < 0 || printerSelection.ToInt() > 9);
    if (wantedDefault && job.printer->GetDeviceName()[0] == 0)
      Tell("Não há impressora padrão neste computador.\n"
           "Escolha uma impressora padrão no CUPS (lpstat -p lista as impressoras; lpoptions -d NOME escolhe a "
           "padrão, ou nas configurações de impressoras do sistema) ou escolha uma impressora para o relatório.");
    else
      Tell("Impressora inválida", "");
    return false;
  }
  // A device the caller made prints (or writes its PDF) as it was made: it
  // shows nothing on the screen, and a job that asked for the preview would
  // end well with nothing shown.
  if (given && previewAsked && !job.printer->IsPreview()) {
    Tell("Visualização impossível: o relatório foi pedido a uma impressora criada pelo programa (um PDF ou "
         "uma impressora sem visualização), que não mostra as páginas na tela.\n"
         "Para visualizar, peça o relatório pelo nome ou pelo número da impressora; para gravar o PDF, "
         "peça-o sem visualização.");
    return false;
  }
  CTovPrinter* printer = job.printer;
  printer->SetCopies(copies);

  job.form = new CTF_Form(values, printer);
  CTF_Form* form = job.form;
  if (!LoadFormProperties(form, formKey))
    return false;

  if (toTextFile) {
    const std::string file = TextFileName(parent, form);
    if (file.empty()) {
      Tell("Erro na inicialização da impressora");
      return false;
    }
    form->textOutput = CreateTextFile(file, job.textFile);
    if (!form->textOutput) {
      Tell(("Não foi possível criar o arquivo texto " + file + ": " + VarBytes(FileErrorText(errno)) + ".").c_str());
      return false;
    }
  }

  const CTF_FormHeader& h = form->header;
  printer->ShowProgress(parent, title);
  printer->SetOrientation(h.orientation);
  if (h.orientation == 2)
    printer->SetPaperSize(int32_t(h.paperHeight), int32_t(h.paperWidth), h.paperCode);
  else
    printer->SetPaperSize(int32_t(h.paperWidth), int32_t(h.paperHeight), h.paperCode);
  printer->SetDuplex(h.duplex);

  if (!printer->GetPageDC(0, false)) {
    printer->FinishJob();
    Tell("Erro na inicialização da impressora");
    return false;
  }
  int32_t dpiX = 0, dpiY = 0;
  printer->GetResolution(dpiX, dpiY);
  const bool landscape = h.orientation == 2;
  form->scaleX = (landscape ? dpiY : dpiX) / 254.0;
  form->scaleY = (landscape ? dpiX : dpiY) / 254.0;

  // The whole form replaces what the header read left; the text file stays.
  FILE* textOutput = form->textOutput;
  form->textOutput = nullptr;
  const bool loaded = LoadForm(form, formKey);
  form->textOutput = textOutput;
  if (!loaded) {
    printer->FinishJob();
    // The reader's own cause (pictures beyond the budget, a damaged stream)
    // tells the user why.
    const std::string cause(form->ReadError().TextView());
    Tell(cause.empty() ? "Erro na carga do formulário" : ("Erro na carga do formulário:\n" + cause).c_str());
    return false;
  }
  form->marks = marks;
  int32_t offX = 0, offY = 0;
  printer->GetPrintableOffset(offX, offY);
  form->deviceOffsetX = int32_t(form->header.marginLeft * form->scaleX - offX);
  form->deviceOffsetY = int32_t(form->header.marginTop * form->scaleY - offY);

  if (!printer->StartDocument(title, outputFile)) {
    printer->FinishJob();
    TellPrinterFailure("Erro na inicialização do trabalho de impressão", printer);
    return false;
  }

  int32_t page = pageNumber ? *pageNumber : 1;
  const int32_t firstPage = page;
  SetMacroPrinter(&PrintRawCallback, printer);
  PrintJobState state;
  std::memset(&state, 0, sizeof(state));
  bool more = false;
  do {
    char progress[64];
    std::snprintf(progress, sizeof(progress), "Imprimindo página %d", page);
    printer->SetProgressText(progress);
    if (!printer->IsCancelled()) {
      if (!printer->StartPage()) {
        printer->FinishJob();
        TellPrinterFailure("Erro na abertura de uma nova página de impressão", printer);
        return false;
      }
      wxDC* dc = printer->GetPageDC(0, false);
      form->ResetClassOffsets();
      values->SetValue(CTovVar("Relatorio_Pagina_Atual"), CTovVar(page));
      values->SetValue(CTovVar("Relatorio_Nova_Pagina"), CTovVar("N"));
      more = pageCallback(printer, form, page, &state, dc, formKey);
      printer->EndPage();
    }
    ++page;
    if (more && page - firstPage >= gMaxPrintSheets) {
      char text[160];
      std::snprintf(text, sizeof(text), "O relatório passou de %d páginas; a impressão foi interrompida.",
                    gMaxPrintSheets);
      AddFormMessage(CTovVar(text));
      more = false;
    }
  } while (!printer->IsCancelled() && more);

  if (pageNumber)
    *pageNumber = page;
  SetMacroPrinter(nullptr, nullptr);
  printer->SetProgressText("Finalizando impressão");
  // The text file takes the place of the one the user had only when all of
  // it was written and the job was not cancelled.
  if (form->textOutput &&
      (std::fflush(form->textOutput) != 0 || std::ferror(form->textOutput) ||
       (job.textFile.IsOpen() && !printer->IsCancelled() && !job.textFile.Commit()))) {
    const int error = errno;
    AddFormMessage(CTovVar((std::string("Erro na gravação do arquivo texto: ") + VarBytes(FileErrorText(error)) +
                            (job.textFile.OldContentLost()
                                 ? ". O conteúdo anterior do arquivo não pôde ser restaurado."
                                 : ". Nenhum arquivo existente foi alterado.")).c_str()));
  }
  if (!VarBytes(gFormMessages).empty())
    Tell(gFormMessages.GetText(), "TOV Software - Mensagens do Formulário");
  if (printer->IsCancelled()) {
    printer->ReleaseDCs();
    printer->FinishJob();
    return false;
  }
  // A document that did not reach the printer or its file is a failed job.
  const bool delivered = printer->EndDocument();
  printer->FinishJob();
  // "Cancelar" pressed while the end of the document waited for the queue
  // ends the job as a cancel: without a box.
  if (!delivered && !printer->IsCancelled())
    TellPrinterFailure("Erro na finalização do trabalho de impressão", printer);
  return delivered;
}
