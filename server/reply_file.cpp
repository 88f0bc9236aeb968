// Reading the reply file. Nothing here is reported: a missing or unreadable file leaves
// the lines concerned empty and the program goes on.
#include "server/reply_file.h"

#include <cstddef>
#include <cstring>

namespace server {

text::ShortText ReplyLines[ReplyLineCount];

namespace {

constexpr uint8_t LineFeed = 10;
constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t EndOfText = 26;  // Ctrl-Z
// Room for the longest path Linux gives (PATH_MAX, 4096 with its NUL); Win32's are shorter.
constexpr size_t ProgramPathRoom = 4096;

// Reads the source in blocks; a read error counts as the end of the file.
struct SourceBytes {
  const ByteSource& source;
  uint8_t block[512];
  int position = 0;
  int count = 0;
  bool ended = false;

  // The next byte without consuming it, or -1 at the end.
  int Peek() {
    if (position == count && !ended) {
      int got = source.read(source.context, block, static_cast<int>(sizeof block));
      position = 0;
      count = got > 0 ? got : 0;
      ended = got <= 0;
    }
    return position < count ? block[position] : -1;
  }
  void Take() { ++position; }
};

void ReadLine(SourceBytes& file, text::ShortText& line) {
  line.length = 0;
  for (int places = 0; places < text::MaxTextLength; ++places) {
    int byte = file.Peek();
    if (byte < 0 || byte == LineFeed || byte == EndOfText) return;
    file.Take();
    if (byte != CarriageReturn) line += static_cast<char>(byte);
  }
}

// Up to and including the next LF, or the next CR with a LF right after it.
void SkipToNextLine(SourceBytes& file) {
  for (;;) {
    int byte = file.Peek();
    if (byte < 0 || byte == EndOfText) return;
    file.Take();
    if (byte == LineFeed) return;
    if (byte == CarriageReturn) {
      if (file.Peek() == LineFeed) file.Take();
      return;
    }
  }
}

int ReadFromFile(void* context, uint8_t* buffer, int size) {
  return sys::files::ReadBytes(*static_cast<sys::files::FileHandle*>(context), buffer, size);
}

void ClearLines(text::ShortText (&lines)[ReplyLineCount]) {
  for (text::ShortText& line : lines) line.length = 0;
}

// The program's whole path into `path`; the length of its directory with the last
// separator (0 without a separator), or -1 when the path is unknown. The separator is
// looked for in the whole path, so a long path never yields a parent directory.
long ProgramDirectoryLength(char (&path)[ProgramPathRoom]) {
  size_t length = sys::files::ProgramPath(path, sizeof path);
  if (length == 0) return -1;
  const char separator = sys::files::DirectorySeparator();
  for (size_t i = length; i > 0; --i)
    if (path[i - 1] == separator) return static_cast<long>(i);
  return 0;
}

}  // namespace

void ReadReplyLines(const ByteSource& source, text::ShortText (&lines)[ReplyLineCount]) {
  SourceBytes bytes{source, {}};
  for (text::ShortText& line : lines) {
    ReadLine(bytes, line);
    SkipToNextLine(bytes);
  }
}

void ReadReplyLines(sys::files::FileHandle file, text::ShortText (&lines)[ReplyLineCount]) {
  ReadReplyLines(ByteSource{ReadFromFile, &file}, lines);
}

void LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]) {
  ClearLines(lines);
  char zeroEnded[text::MaxTextLength + 1];
  // A NUL inside the path would name another file: such a path names nothing.
  for (int i = 1; i <= path.Length(); ++i)
    if (path.At(i) == 0) return;
  std::memcpy(zeroEnded, path.bytes, path.length);
  zeroEnded[path.length] = '\0';
  sys::files::FileHandle file = sys::files::OpenForReading(zeroEnded);
  if (file == sys::files::NoFile) return;
  ReadReplyLines(file, lines);
  sys::files::CloseFile(file);
}

text::ShortText ProgramDirectory() {
  char path[ProgramPathRoom];
  long length = ProgramDirectoryLength(path);
  if (length <= 0 || length > text::MaxTextLength) return {};
  return text::ShortText(path, static_cast<size_t>(length));
}

void LoadReplyLines() {
  char path[ProgramPathRoom];
  long directoryLength = ProgramDirectoryLength(path);
  constexpr long nameLength = sizeof ReplyFileName - 1;
  // Joined with the name, the path must fit uncut: a cut one could name another file.
  if (directoryLength < 0 || directoryLength + nameLength > text::MaxTextLength) {
    ClearLines(ReplyLines);
    return;
  }
  text::ShortText file(path, static_cast<size_t>(directoryLength));
  file += ReplyFileName;
  LoadReplyLinesFrom(file, ReplyLines);
}

}  // namespace server
