#pragma once
// The start the text harnesses share: every message box is answered OK (no
// one is there to click it) and the input bytes become a text.
#include <cstddef>
#include <cstdint>

#include "base/messages.h"
#include "base/text.h"

inline CTovVar FuzzInputText(const uint8_t* data, size_t size)
{
  static bool once = [] {
    SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_OK); });
    return true;
  }();
  (void)once;
  return BytesToText(reinterpret_cast<const char*>(data), int32_t(size));
}
