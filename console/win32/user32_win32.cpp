// user32, loaded when the console window first needs one of its functions.
#include <windows.h>

#include "console/win32/bindings.h"

namespace console::win32 {

void (*User32Function(const char* name))() {
  static HMODULE user32 = LoadLibraryA("user32.dll");
  if (user32 == nullptr) return nullptr;
  // Through the generic function type: the looked-up address has no type of its own.
  return reinterpret_cast<void (*)()>(GetProcAddress(user32, name));
}

}  // namespace console::win32
