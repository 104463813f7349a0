#pragma once
// A list of item texts with the toolkit's item-container interface, for the
// routines that fill or copy the items of a choice without a window.

#include <wx/ctrlsub.h>

#include <vector>

class ItemList : public wxItemContainer {
 public:
  unsigned int GetCount() const override { return unsigned(items_.size()); }
  wxString GetString(unsigned int n) const override { return items_.at(n); }
  void SetString(unsigned int n, const wxString& s) override { items_.at(n) = s; }
  void SetSelection(int n) override { selection_ = n; }
  int GetSelection() const override { return selection_; }

 protected:
  int DoInsertItems(const wxArrayStringsAdapter& items, unsigned int pos, void**, wxClientDataType) override
  {
    for (unsigned int i = 0; i < items.GetCount(); ++i)
      items_.insert(items_.begin() + pos + i, items[i]);
    return int(pos + items.GetCount() - 1);
  }
  void DoSetItemClientData(unsigned int, void*) override {}
  void* DoGetItemClientData(unsigned int) const override { return nullptr; }
  void DoClear() override
  {
    items_.clear();
    selection_ = wxNOT_FOUND;
  }
  void DoDeleteOneItem(unsigned int pos) override { items_.erase(items_.begin() + pos); }

 private:
  std::vector<wxString> items_;
  int selection_ = wxNOT_FOUND;
};
