#pragma once
// The crash the fatal-signal handlers are made for, in a child of a death
// test: a write through a null pointer.

// Not checked by UndefinedBehaviorSanitizer (scripts/sanitize.sh): its
// report would end the process before the write raises the signal the test
// is about.
__attribute__((noinline, no_sanitize("null"))) inline void WriteThroughNull()
{
  // The pointer is read as it stands at run time: a null the compiler can
  // see would let it drop the write, or the call, as undefined.
  volatile int* volatile p = nullptr;
  *p = 1;
}
