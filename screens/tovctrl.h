#pragma once
// CTovCtrl: the five operations through which screens, grids and other
// components reach the value of any control, whatever its kind.

#include "base/tovvar.h"

class wxWindow;

class CTovCtrl {
 public:
  virtual ~CTovCtrl() = default;
  virtual void SetValue(const CTovVar& value);
  virtual CTovVar GetValue();
  virtual wxWindow* GetWindow();
  // The user changed the value since it was last set.
  virtual bool IsModified();
  virtual void SetReadOnly(bool readOnly);
};

// The modified test shared by most controls: the current value differs from
// the value last set, taken in the current value's kind. Kinds that cannot
// be compared count as modified.
bool DiffersFromSetValue(const CTovVar& current, const CTovVar& setValue);
