// The terminal's output: the tail of what the terminal has not taken, and the view.
// Every byte the binding draws goes through WriteToTerminal; only putting the terminal
// back (tty_modes_posix.cpp), which takes no lock, writes past it.
#include "console/posix/terminal_output.h"

#include <cstring>

namespace console::posix {

namespace {

void Gone(TerminalOutput& output) {
  output.gone = true;
  output.tailSize = 0;
  output.port.watchForRoom(output.port.context, false, 0);
}

// What the terminal takes at once; 0 once it is gone.
size_t WriteToTerminal(TerminalOutput& output, const char* bytes, size_t count) {
  size_t written = 0;
  if (output.port.write(output.port.context, bytes, count, &written) == Output::Gone) {
    Gone(output);
    return 0;
  }
  return written;
}

// As much of the tail as the terminal takes now; the rest is watched for room.
void Drain(TerminalOutput& output) {
  if (output.tailSize == 0 || output.gone) return;
  const size_t written = WriteToTerminal(output, output.tail, output.tailSize);
  if (output.gone) return;
  output.tailSize -= written;
  std::memmove(output.tail, output.tail + written, output.tailSize);
  output.port.watchForRoom(output.port.context, output.tailSize > 0, 0);
}

// After an overflow, whether the terminal takes bytes again. What it shows then is
// unknown: the tail was cut, and the view holds cells of the render that overflowed.
void LookForRoom(TerminalOutput& output) {
  if (Output room = output.port.room(output.port.context); room == Output::Gone) {
    Gone(output);
  } else if (room == Output::Taken) {
    output.overflowed = false;
    output.port.watchForRoom(output.port.context, false, 0);
    MakeUnknown(output);
  } else {
    output.port.watchForRoom(output.port.context, true, TerminalOutput::OverflowRetryMs);
  }
}

void Flush(ByteSink& sink) {
  Send(*static_cast<TerminalOutput*>(sink.context), sink.buffer, sink.size);
  sink.size = 0;
}

Output WriteStandardOutput(void*, const char* bytes, size_t count, size_t* written) {
  return WriteOutput(bytes, count, written);
}
Output StandardOutputRoom(void*) { return OutputRoom(); }
void WatchStandardOutput(void*, bool watch, int afterMs) { WatchForRoom(watch, afterMs); }

}  // namespace

TerminalPort StandardOutputPort() { return {WriteStandardOutput, StandardOutputRoom, WatchStandardOutput, nullptr}; }

void Send(TerminalOutput& output, const char* bytes, size_t count) {
  if (output.gone || output.overflowed) return;
  Drain(output);
  if (output.tailSize == 0) {
    const size_t written = WriteToTerminal(output, bytes, count);
    bytes += written;
    count -= written;
  }
  if (count == 0 || output.gone) return;
  if (output.tailSize + count > TerminalOutput::TailRoom) {
    output.overflowed = true;
    output.port.watchForRoom(output.port.context, true, TerminalOutput::OverflowRetryMs);
    return;
  }
  std::memcpy(output.tail + output.tailSize, bytes, count);
  output.tailSize += count;
  output.port.watchForRoom(output.port.context, true, 0);
}

void PresentOn(TerminalOutput& output, Screen& screen) {
  if (output.overflowed && !output.gone) LookForRoom(output);
  if (output.gone || output.overflowed) {
    ClearDamage(screen);
    screen.bellsPending = 0;
    return;
  }
  ByteSink sink{output.renderBuffer, sizeof output.renderBuffer};
  sink.flush = Flush;
  sink.context = &output;
  const bool whole = output.unknown;
  if (whole) sink.Put(RedrawPrefix);
  RenderChanges(screen, output.view, sink, whole);
  output.unknown = false;
  if (sink.size > 0) Flush(sink);
}

void RoomAgain(TerminalOutput& output) {
  if (output.overflowed) return LookForRoom(output);
  Drain(output);
}

void Resize(TerminalOutput& output, int columns, int rows) {
  if (columns > 0 && rows > 0) {
    output.view.terminalColumns = columns;
    output.view.terminalRows = rows;
  }
  MakeUnknown(output);
}

void MakeUnknown(TerminalOutput& output) {
  output.tailSize = 0;
  InvalidateView(output.view);
  output.unknown = true;
}

}  // namespace console::posix
