// Reading the reply file. A missing or unreadable file leaves the lines concerned empty
// and the program goes on; one that is there but cannot be read is said so once. A
// program with privilege holds the file while it has it, and reads it without.
#include "server/reply_file.h"

#include <cstring>

#include "server/program_directory.h"
#include "server/reply_file_texts.h"
#include "system/clock.h"

namespace server {

text::ShortText ReplyLines[ReplyLineCount];

namespace {

// What the last reading found wrong, for the status.
text::ShortText Trouble;

// What HoldReplyFile found: the file held, the error of its hold, or why it is not read.
bool ReplyFileHeld = false;
sys::files::FileHandle HeldFile = sys::files::NoFile;
int HeldError = 0;
text::ShortText HeldRefusal;
text::ShortText HeldRefusalNote;

void ClearLines(text::ShortText (&lines)[ReplyLineCount]) {
  for (text::ShortText& line : lines) line.length = 0;
}

text::ShortText Unreadable(const char* why) {
  Trouble = UnreadableNote(why);
  return UnreadableLine(why);
}

// The lines of an opened file (NoFile: `openError` says why), and the log line.
text::ShortText ReadOpened(sys::files::FileHandle file, int openError, text::ShortText (&lines)[ReplyLineCount]) {
  if (file == sys::files::NoFile)
    return sys::files::IsMissing(openError) ? text::ShortText() : Unreadable(sys::files::ErrorText(openError));
  text::TextEncoding encoding = text::TextEncoding::Bytes;
  const int error = ReadReplyLines(file, lines, &encoding);
  sys::files::CloseFile(file);
  return error == 0 ? EncodingLine(encoding) : Unreadable(sys::files::ErrorText(error));
}

// The path of msgfile.txt beside the program, zero-ended; otherwise the log line that
// says why there is none that can be trusted to name it (the program's folder unknown,
// or the path too long to be kept whole).
bool ReplyFilePath(char (&zeroEnded)[text::MaxTextLength + 1], text::ShortText& why) {
  char path[ProgramPathRoom];
  long directoryLength = ProgramDirectoryLength(path);
  if (directoryLength < 0) {
    why = Unreadable("the program's folder is unknown: ") + sys::files::ErrorText(sys::files::LastError());
    return false;
  }
  constexpr long nameLength = sizeof ReplyFileName - 1;
  // Joined with the name, the path must fit uncut: a cut one could name another file.
  if (directoryLength + nameLength > text::MaxTextLength) {
    why = Unreadable(sys::files::ErrorText(sys::files::NameTooLongError()));
    return false;
  }
  std::memcpy(zeroEnded, path, static_cast<size_t>(directoryLength));
  std::memcpy(zeroEnded + directoryLength, ReplyFileName, sizeof ReplyFileName);
  return true;
}

}  // namespace

text::ShortText LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]) {
  ClearLines(lines);
  Trouble = {};
  char zeroEnded[text::MaxTextLength + 1];
  // A NUL inside the path would name another file: such a path names nothing.
  for (int i = 1; i <= path.Length(); ++i)
    if (path.At(i) == 0) return {};
  std::memcpy(zeroEnded, path.bytes, path.length);
  zeroEnded[path.length] = '\0';
  sys::files::FileHandle file = sys::files::OpenForReading(zeroEnded);
  int error = file == sys::files::NoFile ? sys::files::LastError() : 0;
  // Held by another program at start (a scan, a backup at boot): tried again for a while.
  for (int64_t giveUpAt = sys::NowMs() + SharingRetryMs;
       file == sys::files::NoFile && sys::files::IsSharingViolation(error) && sys::NowMs() < giveUpAt;) {
    sys::SleepMs(SharingRetryPauseMs);
    file = sys::files::OpenForReading(zeroEnded);
    error = file == sys::files::NoFile ? sys::files::LastError() : 0;
  }
  return ReadOpened(file, error, lines);
}

void HoldReplyFile(uint32_t user) {
  ReplyFileHeld = true;
  char path[text::MaxTextLength + 1];
  if (!ReplyFilePath(path, HeldRefusal)) return;
  char why[text::MaxTextLength + 1];
  HeldFile = sys::files::HoldIfTrusted(path, user, why, sizeof why);
  if (HeldFile != sys::files::NoFile) return;
  if (why[0] != '\0') {
    HeldRefusal = Unreadable(why);
    HeldRefusalNote = RefusedNote(why);
  } else {
    HeldError = sys::files::LastError();
  }
}

text::ShortText ReplyFileTrouble() { return Trouble; }

text::ShortText LoadReplyLines() {
  ClearLines(ReplyLines);
  Trouble = HeldRefusalNote;
  if (!ReplyFileHeld) {
    char path[text::MaxTextLength + 1];
    // A path past the limit is read from nowhere: a shortened one could name another file.
    text::ShortText why;
    if (!ReplyFilePath(path, why)) return why;
    return LoadReplyLinesFrom(text::ShortText(path), ReplyLines);
  }
  if (!HeldRefusal.Empty()) return HeldRefusal;
  if (HeldFile == sys::files::NoFile) return HeldError == 0 ? text::ShortText() : ReadOpened(HeldFile, HeldError, ReplyLines);
  return ReadOpened(HeldFile, 0, ReplyLines);
}

}  // namespace server
