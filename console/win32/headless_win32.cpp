// The Win32 build without a console window: standard output redirected to a file or a
// pipe, or no console at all (a service wrapper's detached process). No screen is drawn;
// every line written goes to standard output as UTF-8 text, each byte as its glyph, with
// CR LF as Windows' text files end their lines.
//
// Windows has no write that gives up when a pipe is full, so the lines go through a
// queue that a thread of their own writes out: whoever reads the output cannot stall the
// server. A line the queue cannot take is dropped and counted, and the count goes out
// before the next line that fits.
#include <windows.h>

#include "console/console_binding.h"
#include "console/headless_line.h"
#include "console/win32/bindings.h"

namespace console::win32 {

namespace {

constexpr size_t QueueRoom = 16384;
// Release waits so long for the queue to be written: the closing lines and the usage
// text reach a reader that reads, and output that does not flow holds up no exit.
constexpr DWORD DrainWaitMs = 1000;

HANDLE output = INVALID_HANDLE_VALUE;

HeadlessLine line;

// The queue: bytes from `first` on, `queued` of them, wrapping at the end.
SRWLOCK queueLock = SRWLOCK_INIT;
CONDITION_VARIABLE queueChanged = CONDITION_VARIABLE_INIT;
char queue[QueueRoom];
size_t first = 0;
size_t queued = 0;
bool writing = false;       // the writer holds bytes it took from the queue
bool writerStarted = false;
bool outputBroken = false;  // a write failed: standard output takes nothing more
unsigned long droppedLines = 0;

void Enqueue(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) queue[(first + queued + i) % QueueRoom] = bytes[i];
  queued += count;
}

// Under queueLock.
void OfferLine(const char* line, size_t length) {
  if (outputBroken) return;
  char note[DroppedNoteRoom];
  const size_t noteLength = droppedLines > 0 ? DroppedLinesNote(droppedLines, "\r\n", note) : 0;
  if (QueueRoom - queued < noteLength + length) {
    ++droppedLines;
    return;
  }
  Enqueue(note, noteLength);
  Enqueue(line, length);
  droppedLines = 0;
  WakeAllConditionVariable(&queueChanged);
}

DWORD WINAPI WriteQueue(void*) {
  AcquireSRWLockExclusive(&queueLock);
  for (;;) {
    while (queued == 0) SleepConditionVariableSRW(&queueChanged, &queueLock, INFINITE, 0);
    // The bytes up to the end of the queue's storage, or all of them.
    const size_t count = first + queued <= QueueRoom ? queued : QueueRoom - first;
    writing = true;
    ReleaseSRWLockExclusive(&queueLock);
    DWORD written = 0;
    const bool wrote = WriteFile(output, queue + first, static_cast<DWORD>(count), &written, nullptr) != FALSE;
    AcquireSRWLockExclusive(&queueLock);
    writing = false;
    if (!wrote || written == 0) {
      outputBroken = true;
      queued = 0;
    } else {
      first = (first + written) % QueueRoom;
      queued -= written;
    }
    WakeAllConditionVariable(&queueChanged);
  }
}

// Without its thread nothing is written: a WriteFile here, under the statement, could
// wait for ever on a pipe that is not read.
void EmitLine() {
  char text[LineTextRoom];
  const size_t length = TakeLineText(line, "\r\n", text);
  if (!writerStarted) return;
  AcquireSRWLockExclusive(&queueLock);
  OfferLine(text, length);
  ReleaseSRWLockExclusive(&queueLock);
}

void Written(const uint8_t* bytes, size_t count) { AddToLine(line, bytes, count, EmitLine); }

// Nothing is shown: the model's changes and bells are dropped.
void Present(Screen& screen) {
  ClearDamage(screen);
  screen.bellsPending = 0;
}

// What is queued goes out before the process ends, unless output does not flow.
void Release() {
  if (!writerStarted) return;
  const ULONGLONG giveUpAt = GetTickCount64() + DrainWaitMs;
  AcquireSRWLockExclusive(&queueLock);
  for (ULONGLONG now = GetTickCount64(); (queued > 0 || writing) && now < giveUpAt; now = GetTickCount64())
    SleepConditionVariableSRW(&queueChanged, &queueLock, static_cast<DWORD>(giveUpAt - now), 0);
  ReleaseSRWLockExclusive(&queueLock);
}

const ConsoleBinding headlessBinding{Present, Written, EmitLine, NextConsoleEvent, ApplyNothing, Release, false};

}  // namespace

const ConsoleBinding& StartHeadlessBinding(ConsoleFacts& facts) {
  facts.showsScreen = false;  // the size stays the 80 x 25 the layout is made for
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) {
    // A small stack: the thread only copies bytes out of the queue.
    HANDLE writer = CreateThread(nullptr, 64 * 1024, WriteQueue, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    writerStarted = writer != nullptr;
    if (writer != nullptr) CloseHandle(writer);
  }
  return headlessBinding;
}

}  // namespace console::win32
