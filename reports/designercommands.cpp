// The report designer's menus, toolbar and commands: saving, export and
// import of form files, the form's property list and options, the
// clipboard, pages, classes, objects, stacking order, fills and alignment.
#include "macro/macrohost.h"  // before any wx header

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "base/bitmaps.h"
#include "base/messages.h"
#include "base/text.h"
#include "grid/celleditors.h"
#include "grid/ctgrid.h"
#include "platform/textconv.h"
#include "reports/designer.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/objectdialogs.h"
#include "reports/objecttypes.h"
#include "screens/choice.h"
#include "screens/config.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

// Name of the clipboard format the designer writes and reads. Paste asks the clipboard for this
// format alone, so data other programs put there is not read as objects.
const char kDesignerClipboardId[] = "application/x-tov-objeto-relatorio";
const char kDesignerClipboardDescription[] = "Objeto de relatório - TOV Software";

using namespace formdialog;

namespace {

// One toolbar button: its command id, the name of the resource bitmap loaded for it, and its
// tooltip text.
struct Tool {
  int32_t id;
  const char* bitmap;
  const char* help;
};

// Buttons in toolbar order. Their ids are the alignment commands, which Command sends to Align
// through the range kCmdAlignCopy to kCmdAlignBottom.
const Tool kTools[] = {
    {kCmdAlignCopy, "bt_alinhar_copiar", "Copiar alinhamento"},
    {kCmdAlignAll, "bt_alinhar_todos", "Alinhar todos os lados"},
    {kCmdAlignWidth, "bt_alinhar_largura", "Alinhar largura"},
    {kCmdAlignHeight, "bt_alinhar_altura", "Alinhar altura"},
    {kCmdAlignLeft, "bt_alinhar_esquerda", "Alinhar esquerda"},
    {kCmdAlignRight, "bt_alinhar_direita", "Alinhar direita"},
    {kCmdAlignTop, "bt_alinhar_superior", "Alinhar superior"},
    {kCmdAlignBottom, "bt_alinhar_inferior", "Alinhar inferior"},
};

// Appends a plain menu item, converting the label to a wxString with ToWx.
void Item(wxMenu* menu, int32_t id, const char* label)
{
  menu->Append(id, ToWx(label));
}

// Built anew on each call from kDesignerClipboardId. CopySelection and Paste must use the same
// format, or a copied block is not found again.
wxDataFormat ClipboardFormat()
{
  return wxDataFormat(wxString::FromAscii(kDesignerClipboardId));
}

void Tell(wxWindow* parent, const std::string& text)
{
  ShowMessage(CTovVar(text.c_str()), MSG_OK_CENTRE, parent);
}

// The id held in the first item of a definition row. A row that is not a list, or is empty, gives
// 0, which BuildMenus turns into kCmdClassFirst itself.
int32_t RowId(const CTovVar& row)
{
  return row.IsList() && row.Count() >= 1 ? int32_t(row.Item(row.Base()).ToInt64()) : 0;
}

}  // namespace

// ---- menus and toolbar -----------------------------------------------------------------------

void CTF_Editor::BuildMenus()
{
  // The whole bar is built fresh on each call, so calling this again (as ImportFrom does after
  // reading a new form) picks up the current classes.
  auto* bar = new wxMenuBar;
  auto* file = new wxMenu;
  Item(file, kCmdSave, "&Salvar");
  Item(file, kCmdExport, "&Exportar");
  Item(file, kCmdImport, "&Importar");
  file->AppendSeparator();
  Item(file, kCmdFormProperties, "&Opções");
  Item(file, kCmdFormOptions, "&Propriedades");
  Item(file, kCmdEditingOptions, "&Configurações");
  file->AppendSeparator();
  Item(file, kCmdExit, "Sai&r");
  bar->Append(file, ToWx("&Arquivo"));

  auto* edit = new wxMenu;
  Item(edit, kCmdDelete, "&Excluir");
  Item(edit, kCmdCopy, "&Copiar");
  Item(edit, kCmdPaste, "Co&lar");
  Item(edit, kCmdCut, "&Recortar");
  bar->Append(edit, ToWx("&Editar"));

  auto* pages = new wxMenu;
  Item(pages, kCmdPreviousPage, "&Anterior");
  Item(pages, kCmdNextPage, "&Próxima");
  Item(pages, kCmdFirstPage, "P&rimeira");
  Item(pages, kCmdLastPage, "&Ultima");
  Item(pages, kCmdNewPage, "&Nova página");
  Item(pages, kCmdNewSubPage, "&Nova sub-página");
  Item(pages, kCmdDeletePage, "&Excluir");
  bar->Append(pages, ToWx("&Página"));

  // The class menu merges the class definitions with the classes of the current page. Definitions
  // come first, so for an id present in both, the definition's name is shown.
  auto* classes = new wxMenu;
  std::vector<int32_t> listed;
  if (classDefinitions && classDefinitions->IsList()) {
    for (int32_t i = 0; i < classDefinitions->Count(); ++i) {
      const CTovVar& row = classDefinitions->Item(classDefinitions->Base() + i);
      // A class id becomes a command id by offset. Ids outside [kCmdClassFirst, kCmdClassOptions)
      // would collide with other commands and are left out, as are ids already listed.
      const int32_t id = kCmdClassFirst + RowId(row);
      if (id < kCmdClassFirst || id >= kCmdClassOptions || std::count(listed.begin(), listed.end(), id))
        continue;
      // The name is the row's second item; a non-text name gets an empty label.
      const CTovVar& name = row.Item(row.Base() + 1);
      Item(classes, id, name.IsText() ? name.GetText() : "");
      listed.push_back(id);
    }
  }
  // No page classes are listed when currentPage is not a valid page index.
  if (currentPage < form->PageCount())
    for (CTF_Class* cls = form->Page(currentPage)->classes; cls; cls = cls->next) {
      const int32_t id = kCmdClassFirst + cls->record.id;
      if (id < kCmdClassFirst || id >= kCmdClassOptions || std::count(listed.begin(), listed.end(), id))
        continue;
      Item(classes, id, cls->record.name);
      listed.push_back(id);
    }
  classes->AppendSeparator();
  Item(classes, kCmdClassOptions, "Propriedades");
  bar->Append(classes, ToWx("&Classe"));

  auto* objects = new wxMenu;
  // position counts entries of gObjectTypes, and InsertObject walks the same list by that count,
  // so menu order and factory lookup stay matched.
  int32_t position = 0;
  for (ObjectTypeEntry* e = gObjectTypes; e; e = e->next, ++position)
    Item(objects, kCmdObjectFirst + position, e->label);
  objects->AppendSeparator();
  Item(objects, kCmdSendToBack, "&Enviar para traz");
  Item(objects, kCmdLevelBack, "&Nível para traz");
  Item(objects, kCmdLevelForward, "N&ível para frente");
  Item(objects, kCmdBringToFront, "En&viar para frente");
  objects->AppendSeparator();
  Item(objects, kCmdObjectOptions, "&Propriedades");
  bar->Append(objects, ToWx("&Objeto"));

  auto* fills = new wxMenu;
  position = 0;
  // Fill types are numbered the same way; ChangeFill walks gFillTypes by the offset from
  // kCmdFillFirst.
  for (FillTypeEntry* e = gFillTypes; e; e = e->next, ++position)
    Item(fills, kCmdFillFirst + position, e->label);
  fills->AppendSeparator();
  Item(fills, kCmdFillOptions, "Propriedades");
  bar->Append(fills, ToWx("&Preenchimento"));

  // The old bar is deleted only after SetMenuBar has installed the new one, since the frame uses
  // it until then.
  wxMenuBar* old = GetMenuBar();
  SetMenuBar(bar);
  delete old;
}

void CTF_Editor::BuildToolbar()
{
  wxToolBar* toolbar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxNO_BORDER, wxID_ANY, wxString::FromAscii("toolbar"));
  toolbar->SetMargins(0, 0);
  wxSize largest(0, 0);
  for (const Tool& tool : kTools) {
    wxBitmap bitmap;
    LoadResourceBitmap(bitmap, tool.bitmap);
    if (!bitmap.IsOk())
      continue;
    // The tool bitmap size grows to the largest bitmap loaded so far and is set before each
    // AddTool. A bitmap that fails to load drops its button instead of adding an empty one.
    largest.IncTo(bitmap.GetSize());
    toolbar->SetToolBitmapSize(largest);
    toolbar->AddTool(tool.id, wxEmptyString, bitmap, ToWx(tool.help));
  }
  // Realize lays out the tools added above; without it they are not shown.
  toolbar->Realize();
}

void CTF_Editor::OnMenu(wxCommandEvent& event)
{
  Command(event.GetId());
}

// Commands with fixed ids are handled in the switch. The rest fall through to the range tests at
// the end, where the id is turned back into a class id, an object type position or a fill
// position.
void CTF_Editor::Command(int32_t id)
{
  switch (id) {
    case kCmdSave:
      Save();
      return;
    case kCmdExit:
      Close(false);
      return;
    case kCmdFormOptions:
      form->OptionsDialog(this);
      // Device offsets follow the margins the dialog may have changed: a left margin of 20 with
      // scaleX 3.5 gives deviceOffsetX 70.
      form->deviceOffsetX = TruncToInt32(form->header.marginLeft * form->scaleX);
      form->deviceOffsetY = TruncToInt32(form->header.marginTop * form->scaleY);
      Redraw();
      return;
    case kCmdEditingOptions:
      EditingOptions();
      return;
    case kCmdExport: {
      wxFileDialog dialog(this, ToWx("Exportar formulário"), wxEmptyString, wxEmptyString,
                          ToWx("Arquivos de formulário (*.MFL)|*.MFL"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                          wxDefaultPosition, wxDefaultSize, wxString::FromAscii("filedlg"));
      // Cancelling the dialog exports nothing.
      if (dialog.ShowModal() == wxID_OK)
        ExportTo(FromWx(dialog.GetPath()).c_str());
      return;
    }
    case kCmdImport: {
      wxFileDialog dialog(this, ToWx("Importar formulário"), wxEmptyString, wxEmptyString, ToWx("*.MFL"),
                          wxFD_OPEN, wxDefaultPosition, wxDefaultSize, wxString::FromAscii("filedlg"));
      if (dialog.ShowModal() == wxID_OK)
        ImportFrom(FromWx(dialog.GetPath()).c_str());
      return;
    }
    case kCmdFormProperties:
      FormPropertyList();
      return;
    case kCmdDelete:
      DeleteSelection();
      Redraw();
      return;
    case kCmdCopy:
      CopySelection();
      return;
    case kCmdPaste:
      Paste();
      return;
    // Cut is a copy followed by a delete. The copy must run first, while the selection still holds
    // the objects.
    case kCmdCut:
      CopySelection();
      DeleteSelection();
      Redraw();
      return;
    // Page commands do nothing when already at the end concerned, so neither a page change nor a
    // redraw happens then.
    case kCmdNextPage:
      if (currentPage < form->PageCount() - 1)
        ChangePage(currentPage + 1);
      return;
    case kCmdPreviousPage:
      if (currentPage >= 1)
        ChangePage(currentPage - 1);
      return;
    case kCmdFirstPage:
      if (currentPage != 0)
        ChangePage(0);
      return;
    case kCmdLastPage:
      if (currentPage != form->PageCount() - 1)
        ChangePage(form->PageCount() - 1);
      return;
    // Sub-pages share the sheet number of their sheet. The new sheet goes after the last sub-page
    // of the current sheet, and every later page number moves up by one: numbers [1,1,2] on page 0
    // give i = 2, the old sheet 2 becomes 3, and the new page numbered 2 goes in at index 2,
    // giving [1,1,2,3].
    case kCmdNewPage: {
      const int32_t number = form->Page(currentPage)->number;
      int32_t i = currentPage + 1;
      while (i < form->PageCount() && form->Page(i)->number == number)
        ++i;
      for (int32_t k = i; k < form->PageCount(); ++k)
        form->Page(k)->number += 1;
      InsertPage(i, number + 1);
      ChangePage(i);
      return;
    }
    case kCmdNewSubPage:
      // A sub-page goes right after the current page with the same sheet number, and no other
      // number changes.
      InsertPage(currentPage + 1, form->Page(currentPage)->number);
      ChangePage(currentPage + 1);
      return;
    case kCmdDeletePage: {
      // A form with a single page keeps it; nothing is deleted.
      if (form->PageCount() < 2)
        return;
      // The pending object and the selection are dropped before the page is deleted, so neither
      // points into it.
      DeletePendingObject();
      selection.clear();
      const int32_t number = form->Page(currentPage)->number;
      std::vector<CTF_Page*> kept;
      for (int32_t k = 0; k < form->PageCount(); ++k)
        if (k != currentPage)
          kept.push_back(form->Page(k));
      CTF_Page* removed = form->Page(currentPage);
      form->pages.Clear();
      for (CTF_Page* page : kept)
        form->pages.Push(page);
      delete removed;
      // A sheet whose number another page still carries (its sub-pages, or
      // the sheet of a sub-page) still exists: the numbers stay. Otherwise
      // the later sheets move up by one.
      bool shared = false;
      for (CTF_Page* page : kept)
        shared = shared || page->number == number;
      // With numbers [1,2,3] and page 0 deleted, [2,3] remain and no page carries 1, so the pages
      // from index 0 on become [1,2]. Deleting one of the two pages numbered 2 in [1,2,2,3] keeps
      // the numbers.
      if (!shared)
        for (int32_t k = currentPage; k < form->PageCount(); ++k)
          form->Page(k)->number -= 1;
      // Positions have shifted, so the page index stored in each class and object is reset to
      // match.
      RenumberPageIndexes();
      form->SetModified(true);
      // After deleting the last page, currentPage equals the page count; the min moves it to the
      // new last page.
      ChangePage(std::min(currentPage, form->PageCount() - 1));
      return;
    }
    case kCmdClassOptions:
      if (currentClass)
        currentClass->OptionsDialog(this);
      Redraw();
      return;
    case kCmdObjectOptions:
      // form->currentPage is set to the editor's page before the dialog, as the other object
      // commands do before working on an object.
      form->currentPage = currentPage;
      if (Head())
        Head()->OptionsDialog(this);
      Redraw();
      return;
    case kCmdFillOptions:
      if (Head() && Head()->fill)
        Head()->fill->OptionsDialog(this);
      Redraw();
      return;
    default:
      break;
  }
  // Id ranges are tested in this order, so an id inside two ranges is handled by the first one.
  if (id >= kCmdAlignCopy && id <= kCmdAlignBottom)
    Align(id);
  else if (id >= kCmdClassFirst && id < kCmdClassOptions)
    SelectClass(id - kCmdClassFirst);
  else if (id >= kCmdObjectFirst && id < kCmdObjectFirst + 3840)
    InsertObject(id - kCmdObjectFirst);
  else if (id >= kCmdBringToFront && id <= kCmdSendToBack)
    ChangeStacking(id);
  else if (id >= kCmdFillFirst && id <= kCmdFillLast)
    ChangeFill(id - kCmdFillFirst);
}

// Delete removes the selection, and Shift+Delete copies it first, making a cut. Shift+Insert
// pastes and Ctrl+Insert copies. Other keys are ignored.
void CTF_Editor::Key(int32_t keyCode, bool shift, bool ctrl)
{
  if (keyCode == WXK_DELETE) {
    if (shift)
      CopySelection();
    DeleteSelection();
    Redraw();
  } else if (keyCode == WXK_INSERT) {
    if (shift)
      Paste();
    else if (ctrl)
      CopySelection();
  }
}

// ---- saving, export, import -----------------------------------------------------------------

bool CTF_Editor::Save()
{
  // Without a stream slot there is nowhere to save, and false is returned.
  if (!streamSlot)
    return false;
  // The stream held in the slot is replaced: the previous one is deleted and a new memory stream
  // receives the whole form.
  delete *streamSlot;
  *streamSlot = new CTovMemOutStream;
  // form->currentPage is saved and restored around Write, so the form's page is left as it was
  // whatever Write does with it.
  const int32_t page = form->currentPage;
  bool ok = form->Write(**streamSlot);
  form->currentPage = page;
  return ok;
}

// True means the caller may go on: the form was unchanged, or the user chose yes and Save was
// called, or the user chose no. Cancel or any other answer gives false.
bool CTF_Editor::AskSave()
{
  if (!form->IsModified())
    return true;
  int32_t answer = ShowMessage("Deseja salvar as alterações ?", wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
  if (answer == ANSWER_YES) {
    Save();
    return true;
  }
  return answer == ANSWER_NO;
}

bool CTF_Editor::ExportTo(const char* path)
{
  const bool wasModified = form->IsModified();
  const int32_t page = form->currentPage;
  CTovFileOutStream out;
  bool ok = out.Open(path);
  ok = ok && form->Write(out);
  // Close sits on the left of the &&, so the file is closed even when opening or writing failed,
  // and a failed close also makes the export fail.
  ok = out.Close() && ok;
  form->currentPage = page;
  // Exporting neither saves the form nor clears its changes.
  form->SetModified(wasModified);
  if (!ok)
    Tell(this, std::string("Não foi possível gravar o formulário no arquivo \"") + path + "\".");
  return ok;
}

bool CTF_Editor::ImportFrom(const char* path)
{
  CTovFileInStream in;
  if (!in.Open(path)) {
    Tell(this, std::string("Não foi possível abrir o arquivo \"") + path + "\".");
    return false;
  }
  // A read replaces the form only when the whole stream was read; a damaged
  // file leaves the open form as it was.
  if (!form->Read(in)) {
    // The form's read error is added after a colon when it is non-empty text.
    std::string why = form->ReadError().IsText() ? form->ReadError().GetText() : "";
    Tell(this, std::string("O arquivo \"") + path + "\" não é um formulário válido" + (why.empty() ? "" : ": " + why) +
                   ".");
    Redraw();
    return false;
  }
  // After a successful read, the form is prepared, menus are rebuilt for its classes, and it is
  // marked modified so that AskSave offers to save the imported form.
  in.Close();
  PrepareForm();
  BuildMenus();
  form->SetModified(true);
  // The old selection held objects of the replaced form and is dropped.
  selection.clear();
  SetPageTitle();
  Redraw();
  return true;
}

// ---- options -------------------------------------------------------------------------------

void CTF_Editor::EditingOptions()
{
  // gridX and gridY are kept in tenths of a millimetre and edited in millimetres: a gridX of 25
  // appears as 2,5.
  CTovVar x(gridX / 10.0), y(gridY / 10.0);
  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(this, "Opções de edição", &page, "Gerais");
  Field(screen, "Dist. grid x", new CTEdi(page, wxID_ANY, 200, EDI_NUMBER, 10, "999,9 mm"), &x);
  screen->NewRow();
  Field(screen, "Dist. grid y", new CTEdi(page, wxID_ANY, 200, EDI_NUMBER, 10, "999,9 mm"), &y);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    // Rounded to a tenth of a millimetre first: 2,5 mm is 25 even when the
    // edit holds 2.4999...
    gridX = int32_t(x.ToDouble() * 10 + 1e-6);
    gridY = int32_t(y.ToDouble() * 10 + 1e-6);
    // The new grid is stored in the configuration only when the dialog is confirmed, that is, when
    // Run returns 1.
    WriteConfigInt(ConfigKey(kConfigGridX), gridX);
    WriteConfigInt(ConfigKey(kConfigGridY), gridY);
  }
}

// ---- clipboard -------------------------------------------------------------------------------------

void CTF_Editor::DeleteSelection()
{
  if (selection.empty())
    return;
  // The selection is emptied before any object is deleted, so it never holds a deleted pointer
  // while the destructors run.
  std::vector<CTF_Graphic*> doomed;
  doomed.swap(selection);
  for (CTF_Graphic* object : doomed)
    delete object;  // unlinks itself from its class
  if (currentClass)
    currentClass->modified = true;
}

void CTF_Editor::CopySelection()
{
  if (selection.empty())
    return;
  // The selected objects are written one after another into one memory stream with
  // form->currentPage set to the editor's page. The form's own page is restored afterwards.
  CTovMemOutStream out;
  const int32_t page = form->currentPage;
  form->currentPage = currentPage;
  for (CTF_Graphic* object : selection)
    object->Write(out);
  form->currentPage = page;
  // The block starts with the byte count as four bytes, least significant first: a stream of 300
  // bytes gives 44, 1, 0, 0. A size that would not fit that count together with the prefix is not
  // copied.
  if (!out.Ok() || out.Size() == 0 || out.Size() > size_t(INT32_MAX) - 4)
    return;
  std::string block(4 + out.Size(), '\0');
  const uint32_t n = uint32_t(out.Size());
  for (int i = 0; i < 4; ++i)
    block[size_t(i)] = char(n >> (8 * i) & 0xFF);
  std::memcpy(&block[4], out.Data(), out.Size());
  // If the clipboard cannot be opened, the copy is dropped without a message.
  if (!wxTheClipboard->Open())
    return;
  wxTheClipboard->Clear();
  // The wxWidgets clipboard takes ownership of the data object passed to SetData, so it is not
  // deleted here.
  auto* data = new wxCustomDataObject(ClipboardFormat());
  data->SetData(block.size(), block.data());
  wxTheClipboard->SetData(data);
  wxTheClipboard->Close();
}

void CTF_Editor::Paste()
{
  // Pasted objects join the current class, so with no current class nothing is pasted.
  if (!currentClass || !wxTheClipboard->Open())
    return;
  wxCustomDataObject data(ClipboardFormat());
  bool have = wxTheClipboard->IsSupported(ClipboardFormat()) && wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  // A block shorter than its four-byte count prefix is ignored.
  if (!have || data.GetSize() < 4)
    return;
  const auto* bytes = static_cast<const unsigned char*>(data.GetData());
  uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  // Never beyond the block, whatever its count says.
  const size_t available = data.GetSize() - 4;
  const size_t size = std::min(size_t(n), available);
  CTovMemInStream in(bytes + 4, size);
  form->currentPage = currentPage;
  std::vector<CTF_Graphic*> pasted;
  // Objects are read until one cannot be read. Each one gets the current class's id and the
  // editor's page.
  while (CTF_Graphic* object = ReadGraphicObject(form, in, currentClass->record.id, currentPage))
    pasted.push_back(object);
  // Any read error left on the form by the attempt that ended the loop is cleared here.
  form->ClearReadError();
  // The selection becomes the pasted objects. An empty paste keeps the old selection but still
  // marks the class modified.
  if (!pasted.empty())
    selection = pasted;
  currentClass->modified = true;
  Redraw();
}

// ---- pages and classes ------------------------------------------------------------------------------

void CTF_Editor::RenumberPageIndexes()
{
  // Each class and each of its objects records its page's position in form->pages. This must run
  // again whenever pages are inserted or removed.
  for (int32_t p = 0; p < form->PageCount(); ++p)
    for (CTF_Class* cls = form->Page(p)->classes; cls; cls = cls->next) {
      cls->record.pageIndex = p;
      for (CTF_Graphic* o = cls->objects; o; o = o->next)
        o->record.pageIndex = p;
    }
}

void CTF_Editor::InsertPage(int32_t index, int32_t number)
{
  // The page list is copied out, the new page inserted, and form->pages rebuilt with Clear and
  // Push. The index is clamped to [0, count], so an index past the end appends.
  std::vector<CTF_Page*> pages;
  for (int32_t k = 0; k < form->PageCount(); ++k)
    pages.push_back(form->Page(k));
  auto* page = new CTF_Page;
  page->number = number;
  pages.insert(pages.begin() + std::clamp<int32_t>(index, 0, int32_t(pages.size())), page);
  form->pages.Clear();
  for (CTF_Page* p : pages)
    form->pages.Push(p);
  RenumberPageIndexes();
  SyncClasses(index);
  form->SetModified(true);
}

void CTF_Editor::ChangePage(int32_t page)
{
  // The page's first class becomes the current class. A page without classes leaves currentClass
  // null, and Paste and InsertObject then do nothing.
  currentPage = page;
  form->currentPage = page;
  currentClass = form->Page(page)->classes;
  DeletePendingObject();
  selection.clear();
  SetPageTitle();
  Redraw();
}

void CTF_Editor::SelectClass(int32_t classId)
{
  CTF_Class* cls = form->FindClass(currentPage, classId);
  if (!cls)
    return;
  currentClass = cls;
  DeletePendingObject();
  selection.clear();
  SetPageTitle();
  Redraw();
}

// Drops the object held in pendingObject by InsertObject. It is removed from the selection before
// deletion, so the selection never points to freed memory.
void CTF_Editor::DeletePendingObject()
{
  if (!pendingObject)
    return;
  selection.erase(std::remove(selection.begin(), selection.end(), pendingObject), selection.end());
  delete pendingObject;
  pendingObject = nullptr;
  inserting = false;
}

// ---- objects ---------------------------------------------------------------------------------------------

void CTF_Editor::InsertObject(int32_t position)
{
  // Any previous pending object is dropped first, so at most one exists. A position past the end
  // of gObjectTypes, or a missing class, creates nothing.
  form->currentPage = currentPage;
  DeletePendingObject();
  ObjectTypeEntry* entry = gObjectTypes;
  for (int32_t k = 0; entry && k < position; ++k)
    entry = entry->next;
  if (!entry || !currentClass)
    return;
  pendingObject = entry->factory(form, currentClass);
}

void CTF_Editor::ChangeStacking(int32_t id)
{
  // Stacking acts on exactly one selected object within the current class; a selection of several
  // does nothing.
  if (selection.size() != 1 || !currentClass)
    return;
  CTF_Graphic* object = selection.front();
  // The class's linked list is copied into a vector, reordered there and then relinked. Bring to
  // front moves the object to the end of the list.
  std::vector<CTF_Graphic*> order;
  for (CTF_Graphic* o = currentClass->objects; o; o = o->next)
    order.push_back(o);
  auto at = std::find(order.begin(), order.end(), object);
  if (at == order.end())
    return;
  // For A B C D with B selected: bring to front gives A C D B, one level forward gives A C B D,
  // and one level back and send to back both give B A C D. A command that cannot move the object
  // returns with nothing changed.
  const bool last = at + 1 == order.end(), first = at == order.begin();
  if (id == kCmdBringToFront && !last)
    std::rotate(at, at + 1, order.end());
  else if (id == kCmdLevelForward && !last)
    std::iter_swap(at, at + 1);
  else if (id == kCmdLevelBack && !first)
    std::iter_swap(at, at - 1);
  else if (id == kCmdSendToBack && !first)
    std::rotate(order.begin(), at, at + 1);
  else
    return;
  // The relink sets each object's next in the new order and ends the list with null.
  currentClass->objects = nullptr;
  CTF_Graphic** link = &currentClass->objects;
  for (CTF_Graphic* o : order) {
    *link = o;
    link = &o->next;
  }
  *link = nullptr;
  currentClass->modified = true;
  Redraw();
}

void CTF_Editor::ChangeFill(int32_t position)
{
  // The fill type at position in gFillTypes is created for the object and replaces its fill
  // through SetFill.
  CTF_Graphic* head = Head();
  if (!head)
    return;
  FillTypeEntry* entry = gFillTypes;
  for (int32_t k = 0; entry && k < position; ++k)
    entry = entry->next;
  if (!entry)
    return;
  head->SetFill(entry->factory(head));
  head->SetModified(true);
  Redraw();
}

void CTF_Editor::Align(int32_t id)
{
  CTF_Graphic* head = Head();
  if (!head)
    return;
  // x, y, w and h are read from alignRef before the switch. kCmdAlignCopy stores the object's
  // current rectangle there, converted to int32_t, and every other command copies from it.
  CTF_ObjectRecord& r = head->record;
  const double x = alignRef[0], y = alignRef[1], w = alignRef[2], h = alignRef[3];
  switch (id) {
    case kCmdAlignCopy:
      alignRef[0] = int32_t(r.x);
      alignRef[1] = int32_t(r.y);
      alignRef[2] = int32_t(r.w);
      alignRef[3] = int32_t(r.h);
      return;
    case kCmdAlignAll:
      r.x = x, r.y = y, r.w = w, r.h = h;
      break;
    case kCmdAlignWidth:
      r.x = x, r.w = w;
      break;
    case kCmdAlignHeight:
      r.y = y, r.h = h;
      break;
    case kCmdAlignLeft:
      r.x = x;
      break;
    case kCmdAlignRight:
      // Right and bottom keep the object's own size and line up its far edge. A reference at x 10
      // with w 50 and an object of width 20 give x 40, so both right edges are at 60.
      r.x = x + w - r.w;
      break;
    case kCmdAlignTop:
      r.y = y;
      break;
    case kCmdAlignBottom:
      r.y = y + h - r.h;
      break;
    default:
      return;
  }
  head->SetModified(true);
  Redraw();
}

// ---- the form's property list ------------------------------------------------------------------------------

namespace {

// Id given to the property grid, so the handler in FormPropertyList can tell its events from
// others reaching the page.
constexpr int32_t kPropertyGridId = 8193;

// Returns the first definition row whose second item, trimmed, equals the trimmed label. Rows that
// are not lists, or have fewer than two items, are passed over. Returns null when nothing matches
// or there are no definitions.
const CTovVar* FindDefinition(const CTovVar* definitions, const CTovVar& label)
{
  if (!definitions || !definitions->IsList())
    return nullptr;
  const CTovVar wanted = Trim(label);
  for (int32_t i = 0; i < definitions->Count(); ++i) {
    const CTovVar& row = definitions->Item(definitions->Base() + i);
    if (row.IsList() && row.Count() >= 2 && Trim(row.Item(row.Base() + 1)).TextView() == wanted.TextView())
      return &row;
  }
  return nullptr;
}

}  // namespace

void CTF_Editor::FormPropertyList()
{
  // The grid's rows hold only each definition's label; a definition too short to have one gets an
  // empty row.
  CTovVar rows(ListDim{0, 1});
  if (propertyDefinitions && propertyDefinitions->IsList())
    for (int32_t i = 0; i < propertyDefinitions->Count(); ++i) {
      const CTovVar& definition = propertyDefinitions->Item(propertyDefinitions->Base() + i);
      CTovVar row(ListDim{0, 1});
      row.Append(definition.IsList() && definition.Count() >= 2 ? definition.Item(definition.Base() + 1)
                                                                 : CTovVar(""));
      rows.Append(row);
    }
  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(this, "Opções", &page);
  CTovVar initial("");
  auto* grid = new CTGrid(page, kPropertyGridId, 450, 150, &rows, 0, kGrdNoInsert | kGrdNoDelete, nullptr, false);
  grid->AddFieldColumn("Opção", &initial, 320, new CTGEdi(grid, wxID_ANY, EDI_TEXT, 500, ""));
  grid->ReloadLines();
  screen->AddControl(nullptr, grid, 0, PLACE_RIGHT, STRETCH_NONE);
  screen->EndSection();
  // The cells only name the properties: a cell edit opens the value's own
  // dialog instead.
  page->Bind(GridCtrlEventTag(), [this, &rows](CTGridEvt& event) {
    if (event.GetId() != kPropertyGridId)
      return;
    if (event.GetCode() != kGrdBeforeEdit) {
      event.SetResult(0);
      return;
    }
    event.SetResult(2);
    const int32_t line = event.GetA();
    if (line >= 0 && line < rows.Count()) {
      const CTovVar& row = rows.Item(rows.Base() + line);
      // The value dialog is opened through CallAfter, after the grid's event handling has
      // returned. The cell text is captured by value for it.
      CallAfter([this, text = row.Item(row.Base())] { EditProperty(text); });
    }
  });
  // Run shows the list without a confirm step. Values change only in the dialogs EditProperty
  // opens.
  screen->Run(true, PEG_RUN_NO_CONFIRM, false);
}

void CTF_Editor::EditProperty(const CTovVar& cellText)
{
  // A definition row reads as id, label, kind and, optionally, what the value offers. A row with
  // fewer than three items leaves the property uneditable.
  const CTovVar* definition = FindDefinition(propertyDefinitions, cellText);
  if (!definition || definition->Count() < 3)
    return;
  const int32_t id = int32_t(definition->Item(definition->Base()).ToInt64());
  const int32_t kind = int32_t(definition->Item(definition->Base() + 2).ToInt64());
  // The fourth item picks the control: a non-empty list becomes a choice of its texts, with the
  // list itself as the item values. A number picks the edit. When the item is absent, 0 is used
  // and the value is edited as text.
  CTovVar offered = definition->Count() >= 4 ? definition->Item(definition->Base() + 3) : CTovVar(int(0));
  CTovVar value = form->GetProperty(id, kind);

  std::string title = std::string("Opção: ") + (cellText.IsText() ? cellText.GetText() : "");
  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(this, title.c_str(), &page);
  CTovCtrl* control;
  if (offered.IsList() && offered.Count() > 0) {
    auto* choice = new CTChoice(page, wxID_ANY, 350, 0);
    for (int32_t i = 0; i < offered.Count(); ++i) {
      const CTovVar& text = offered.Item(offered.Base() + i);
      choice->Append(ToWx(text.IsText() ? text.GetText() : ""));
    }
    choice->SetItemValues(&offered);
    control = choice;
  } else {
    int32_t flags = EDI_TEXT;
    const char* mask = "";
    // Kinds without an edit of their own are edited as text.
    switch (offered.IsList() ? 0 : int32_t(offered.ToInt64())) {
      // Kinds 1, 7 and 8 get number edits, each with its own mask, and kind 2 gets a date edit.
      case 1:
        flags = EDI_NUMBER;
        mask = "%999.999,99";
        break;
      case 2:
        flags = EDI_DATE;
        break;
      case 7:
        flags = EDI_NUMBER;
        mask = "999.999.999.999";
        break;
      case 8:
        flags = EDI_NUMBER;
        mask = "999.999.999.999.999.999.999.999";
        break;
      default:
        break;
    }
    control = new CTEdi(page, wxID_ANY, 350, flags, 500, mask);
  }
  Field(screen, "Valor", control, &value);
  screen->EndSection();
  // The property is written and the form marked modified only when the dialog is confirmed.
  if (screen->Run(true, 0, false) == 1) {
    form->SetProperty(id, value);
    form->SetModified(true);
  }
}
