// Standard output and error as the line writer's sinks: WriteFile from its own thread,
// which waits as long as a pipe nobody reads does (Windows has no write that gives up on
// a pipe whose other holders expect it to wait), and, where the output is a file on a
// local disk or the null device, a write at once for whoever offers a line while the
// thread is idle.
#include <windows.h>
#include <winternl.h>

#include "system/line_writer.h"

namespace sys {

namespace {

// The volume's device, as ntdll tells it: kernel32 says "a disk" of a file on a network
// share too. Looked up by name, so that the program imports no ntdll of its own.
using QueryVolume = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS);
constexpr ULONG RemoteDevice = 0x10;      // FILE_REMOTE_DEVICE
constexpr DEVICE_TYPE NullDevice = 0x15;  // FILE_DEVICE_NULL
constexpr DEVICE_TYPE NetworkFileSystem = 0x14;  // FILE_DEVICE_NETWORK_FILE_SYSTEM

struct HandleOutput {
  DWORD standard;  // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
  bool prepared = false;
  // The handle looked at, where its write cannot block: a file on a local disk (it waits
  // for the disk alone, never for a reader or a server) or the null device. Written at
  // once only while it is still the standard one.
  HANDLE atOnce = nullptr;
};

HandleOutput standardOutput{STD_OUTPUT_HANDLE};
HandleOutput standardError{STD_ERROR_HANDLE};

bool WritesWithoutWaiting(HANDLE handle) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  // Through the generic function type: the looked-up address has no type of its own.
  const auto query = reinterpret_cast<QueryVolume>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryVolumeInformationFile")));
  IO_STATUS_BLOCK status{};
  FILE_FS_DEVICE_INFORMATION device{};
  if (query == nullptr || query(handle, &status, &device, sizeof device, FileFsDeviceInformation) < 0) return false;
  if (device.DeviceType == NullDevice) return true;
  return GetFileType(handle) == FILE_TYPE_DISK && (device.Characteristics & RemoteDevice) == 0 &&
         device.DeviceType != NetworkFileSystem;
}

void Prepare(void* context) {
  HandleOutput& output = *static_cast<HandleOutput*>(context);
  if (output.prepared) return;
  output.prepared = true;
  const HANDLE handle = GetStdHandle(output.standard);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && WritesWithoutWaiting(handle)) output.atOnce = handle;
}

long WriteHandle(void* context, const char* bytes, size_t count) {
  const HANDLE output = GetStdHandle(static_cast<HandleOutput*>(context)->standard);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return -1;
  DWORD written = 0;
  if (WriteFile(output, bytes, static_cast<DWORD>(count), &written, nullptr) == FALSE) return -1;
  return static_cast<long>(written);
}

// A fault is left to the thread, which tells it.
long TryWriteHandle(void* context, const char* bytes, size_t count) {
  const HandleOutput& output = *static_cast<HandleOutput*>(context);
  if (output.atOnce == nullptr || GetStdHandle(output.standard) != output.atOnce) return 0;
  DWORD written = 0;
  if (WriteFile(output.atOnce, bytes, static_cast<DWORD>(count), &written, nullptr) == FALSE) return 0;
  return static_cast<long>(written);
}

}  // namespace

// The handle as the process has it at the time of each write.
LineSink StandardOutputSink() { return {WriteHandle, &standardOutput, TryWriteHandle, Prepare}; }
LineSink StandardErrorSink() { return {WriteHandle, &standardError, TryWriteHandle, Prepare}; }

void PrepareStandardSinks() {
  Prepare(&standardOutput);
  Prepare(&standardError);
}

}  // namespace sys
