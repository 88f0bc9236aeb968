// The program-wide console: the cell model, bound to a terminal, to headless lines on
// standard output, or to memory alone.
#include "console/console.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "console/console_platform.h"
#include "console/cp437.h"
#include "console/key_decoder.h"
#include "console/terminal_render.h"

namespace console {

namespace {

enum class Binding { Memory, Terminal, Headless };

Binding binding = Binding::Memory;
Screen screen;
TerminalView view;
char renderBuffer[64 * 1024];

// Headless: the text written since the last line end, waiting for it.
uint8_t pendingLine[1024];
size_t pendingLineLength = 0;

// Only the remembered cursor shape is per thread. A terminal has one shape of its own,
// so "a shape is remembered" is all there is to keep.
thread_local bool cursorShapeRemembered = false;

uint8_t waitingScanCode = 0;
uint8_t inputBytes[64];
int inputCount = 0;
int64_t inputArrivalMs = 0;  // when the first byte still in inputBytes arrived
int64_t lastReadMs = 0;
bool inputEnded = false;

// A terminal that takes nothing for this long (stopped output, a reader gone quiet) is
// left behind: the view is forgotten and the whole screen drawn once it takes bytes again.
constexpr int TerminalWaitMs = 1000;
bool outputStalled = false;
bool wholeRedrawDue = false;
bool renderCut = false;  // a flush of this render did not all go out
bool released = false;
std::mutex* callerLock = nullptr;

// Headless lines that standard output could not take at once, not yet reported.
unsigned long droppedLines = 0;
bool headlessLineCut = false;  // a line went out in part: the next one starts afresh

void FlushRender(ByteSink& sink) {
  if (!renderCut && platform::WriteOutput(sink.buffer, sink.size, TerminalWaitMs) < sink.size) renderCut = true;
  sink.size = 0;
}

void ForgetView() {
  InvalidateView(view);
  wholeRedrawDue = true;
}

void SetStalled(bool stalled) {
  outputStalled = stalled;
  platform::SetOutputStalled(stalled);
}

void PresentOnTerminal() {
  int events = platform::TakeTerminalEvents();
  if (events & platform::Continued) platform::ReEnterTerminalModes();
  if (events & platform::Resized) {
    int columns = 0, rows = 0;
    if (platform::ReadScreenSize(columns, rows)) {
      view.terminalColumns = columns;
      view.terminalRows = rows;
    }
  }
  // Stopped or resized, the terminal may show anything: what it shows is drawn afresh.
  if (events != 0) ForgetView();
  if (outputStalled) {
    if (!platform::OutputReady()) {
      ClearDamage(screen);
      screen.bellsPending = 0;
      return;
    }
    SetStalled(false);
  }
  ByteSink sink{renderBuffer, sizeof renderBuffer};
  sink.flush = FlushRender;
  renderCut = false;
  if (wholeRedrawDue) {
    wholeRedrawDue = false;
    sink.Put("\x18");  // CAN ends any sequence a cut write left open
    for (int row = 1; row <= screen.rows; ++row) MarkDamaged(screen, row, 1, screen.columns);
  }
  RenderChanges(screen, view, sink);
  if (sink.size > 0) FlushRender(sink);
  if (renderCut) {
    ForgetView();
    SetStalled(true);
  }
}

// The end of every statement: what changed goes to the terminal in one write.
void Present() {
  if (binding == Binding::Terminal) {
    PresentOnTerminal();
    return;
  }
  if (binding == Binding::Headless) {
    if (platform::TakeTerminalEvents() & platform::Continued) platform::ReEnterTerminalModes();
    ClearDamage(screen);
    screen.bellsPending = 0;
  }
}

// Runs on the terminal watcher's thread, under the callers' lock like any statement.
void RepaintFromWatcher() {
  if (callerLock == nullptr) return;
  std::lock_guard<std::mutex> hold(*callerLock);
  if (!released) Present();
}

// A line standard output cannot take at once is dropped, never waited for: whoever
// reads it must not be able to stall the server. The count goes out before the next
// line that does.
void OfferHeadlessLine(const char* line, size_t length) {
  char out[64 + sizeof pendingLine * 3 + 1];
  size_t size = 0;
  if (headlessLineCut) out[size++] = '\n';
  if (droppedLines > 0)
    size += static_cast<size_t>(std::snprintf(out + size, 64, "... %lu log lines dropped\n", droppedLines));
  std::memcpy(out + size, line, length);
  size += length;
  size_t written = platform::WriteOutput(out, size, 0);
  if (written == size) {
    headlessLineCut = false;
    droppedLines = 0;
    return;
  }
  if (written > 0) headlessLineCut = true;
  ++droppedLines;
}

void EmitHeadlessLine() {
  // Every byte as its glyph: nothing from a line can act on whatever reads the output.
  char line[sizeof pendingLine * 3 + 1];
  size_t length = 0;
  for (size_t i = 0; i < pendingLineLength; ++i) {
    const char* glyph = Cp437Glyphs[pendingLine[i]];
    size_t glyphLength = std::strlen(glyph);
    std::memcpy(line + length, glyph, glyphLength);
    length += glyphLength;
  }
  line[length++] = '\n';
  pendingLineLength = 0;
  OfferHeadlessLine(line, length);
}

void KeepForHeadlessLine(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (pendingLineLength == sizeof pendingLine) EmitHeadlessLine();
    pendingLine[pendingLineLength++] = bytes[i];
  }
}

void Write(const uint8_t* bytes, size_t count) {
  WriteBytes(screen, bytes, count);
  if (binding == Binding::Headless) KeepForHeadlessLine(bytes, count);
}

void WriteLine(const uint8_t* bytes, size_t count) {
  Write(bytes, count);
  WriteLineEnd(screen);
  if (binding == Binding::Headless) EmitHeadlessLine();
  Present();
}

}  // namespace

void ConsoleStartup() {
  bool outputIsTerminal = platform::OutputIsTerminal();
  int columns = 80, rows = 25;  // when the terminal does not say, or there is none
  if (outputIsTerminal) platform::ReadScreenSize(columns, rows);
  if (columns > MaxColumns) columns = MaxColumns;
  if (rows > MaxRows) rows = MaxRows;
  // A terminal cannot report the attribute under its cursor: start light grey on black.
  ResetScreen(screen, columns, rows, 0x07);
  if (outputIsTerminal) InvalidateView(view);
  binding = outputIsTerminal ? Binding::Terminal : Binding::Headless;
  bool inputIsTerminal = platform::InputIsTerminal();
  platform::EnterTerminalModes(outputIsTerminal, inputIsTerminal);
  if (outputIsTerminal || inputIsTerminal) platform::WatchTerminal(RepaintFromWatcher);
}

void ShareCallerLock(std::mutex& lock) { callerLock = &lock; }

void StartMemoryConsole(int columns, int rows, uint8_t attribute) {
  binding = Binding::Memory;
  ResetScreen(screen, columns, rows, attribute);
  InvalidateView(view);
  pendingLineLength = 0;
  cursorShapeRemembered = false;
  waitingScanCode = 0;
}

bool ShowsScreen() { return binding != Binding::Headless; }

void ReleaseTerminal() {
  released = true;
  if (binding == Binding::Terminal || platform::InputIsTerminal()) platform::LeaveTerminalModes();
}

void SetOutputWindow(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
  console::SetOutputWindow(screen, left, top, right, bottom);
  Present();
}

void ClearOutputWindow() {
  console::ClearOutputWindow(screen);
  Present();
}

void MoveCursorTo(uint8_t column, uint8_t row) {
  console::MoveCursorTo(screen, column, row);
  Present();
}

void SetForeground(uint8_t colour) { console::SetForeground(screen, colour); }
void SetBackground(uint8_t colour) { console::SetBackground(screen, colour); }

void ConsoleWrite(const text::ShortText& piece) {
  Write(piece.bytes, piece.length);
  Present();
}

void ConsoleWriteLine(const text::ShortText& line) { WriteLine(line.bytes, line.length); }

void HideCursor() {
  if (screen.cursorVisible) cursorShapeRemembered = true;
  screen.cursorVisible = false;
  Present();
}

void RestoreCursor() {
  if (screen.cursorVisible) return;
  screen.cursorVisible = true;
  Present();
}

uint8_t ReadKeyChar() {
  if (waitingScanCode != 0) {
    uint8_t code = waitingScanCode;
    waitingScanCode = 0;
    return code;
  }
  for (;;) {
    if (inputCount == 0) {
      if (inputEnded || binding == Binding::Memory || !platform::InputIsTerminal()) platform::WaitForever();
      int got = platform::ReadInput(inputBytes, sizeof inputBytes, -1);
      if (got < 0) {
        inputEnded = true;
        continue;
      }
      inputCount = got;
      inputArrivalMs = lastReadMs = platform::NowMs();
    }
    int elapsed = inputEnded ? EscapeSettleMs : static_cast<int>(platform::NowMs() - inputArrivalMs);
    DecodedKey key = DecodeKey(inputBytes, inputCount, elapsed);
    if (key.status == KeyStatus::Partial) {
      int wait = EscapeSettleMs - elapsed;
      int room = static_cast<int>(sizeof inputBytes) - inputCount;
      if (room == 0) {  // a sequence longer than any key: drop it
        inputCount = 0;
        continue;
      }
      int got = platform::ReadInput(inputBytes + inputCount, room, wait > 0 ? wait : 0);
      if (got < 0) inputEnded = true;
      if (got > 0) {
        inputCount += got;
        lastReadMs = platform::NowMs();
      }
      continue;
    }
    inputCount -= key.consumed;
    std::memmove(inputBytes, inputBytes + key.consumed, static_cast<size_t>(inputCount));
    // What is left came with the latest read at the earliest: an ESC among it gets its
    // full settling time from then on.
    if (inputCount > 0) inputArrivalMs = lastReadMs;
    if (key.codeCount == 0) continue;
    if (key.codeCount == 2) waitingScanCode = key.codes[1];
    return key.codes[0];
  }
}

const Screen& ConsoleScreen() { return screen; }
uint8_t TextAttribute() { return screen.attribute; }

}  // namespace console
