// user32, loaded when the console window first needs one of its functions.
#include <windows.h>

#include <atomic>

#include "console/win32/bindings.h"

namespace console::win32 {

namespace {

// No function-local static: its guard would link the C++ runtime's exception support.
// Two threads that both load it only count the DLL twice.
std::atomic<HMODULE> user32{nullptr};

}  // namespace

AnyFunction User32Function(const char* name) {
  HMODULE module = user32.load();
  if (module == nullptr) {
    module = LoadLibraryA("user32.dll");
    if (module == nullptr) return nullptr;
    user32.store(module);
  }
  // Through the generic function type: the looked-up address has no type of its own.
  return reinterpret_cast<AnyFunction>(GetProcAddress(module, name));
}

}  // namespace console::win32
