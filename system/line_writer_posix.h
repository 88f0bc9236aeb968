// Any descriptor as the line writer's sink, as standard output and error are: how it is
// written is decided once, when it is prepared.
#pragma once

#include "system/line_writer.h"

namespace sys {

struct DescriptorOutput {
  int descriptor;
  // Where the process's descriptors open again by number; a folder that is not there (no
  // /proc) leaves a pipe to the thread alone.
  const char* descriptorsFolder = "/proc/self/fd";
  bool prepared = false;
  bool socket = false;  // written with send: a reader that has gone ends no process
  // The write that cannot block: none (a regular file, a terminal, any other device), send
  // without waiting, a write to the pipe opened again without blocking, a plain write (the
  // null device).
  enum class AtOnce { Never, Send, Reopened, Plain } atOnce = AtOnce::Never;
  int nonBlocking = -1;  // the pipe's own description, opened again with O_NONBLOCK
};

// `output` as a sink; it must outlive the writer. Its prepare looks at the descriptor.
LineSink DescriptorSink(DescriptorOutput& output);

}  // namespace sys
