#include "screens/tovctrl.h"

void CTovCtrl::SetValue(const CTovVar&) {}

CTovVar CTovCtrl::GetValue()
{
  return CTovVar(0);
}

wxWindow* CTovCtrl::GetWindow()
{
  return nullptr;
}

bool CTovCtrl::IsModified()
{
  return false;
}

void CTovCtrl::SetReadOnly(bool) {}

bool DiffersFromSetValue(const CTovVar& current, const CTovVar& setValue)
{
  CTovVar converted = setValue.ConvertTo(current.GetType());
  // A kind the conversion cannot reach (a list against a pointer, say)
  // cannot be equal; comparing it would end the process.
  if (!IsCompatible(current, converted))
    return true;
  return current != converted;
}
