// STUB, only until reply_file.cpp reads through server/files.h: the reply file's line
// rules over the platform's file services, for the Win32 build.
#include <cstring>

#include "server/files.h"
#include "server/reply_file.h"

namespace server {

text::ShortText ReplyLines[ReplyLineCount];

namespace {

constexpr uint8_t LineFeed = 10;
constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t EndOfText = 26;  // Ctrl-Z

// Reads the file in blocks; a read error counts as the end of the file.
struct FileBytes {
  files::FileHandle file;
  uint8_t block[512];
  int position = 0;
  int count = 0;
  bool ended = false;

  // The next byte without consuming it, or -1 at the end.
  int Peek() {
    if (position == count && !ended) {
      int got = files::ReadBytes(file, block, sizeof block);
      position = 0;
      count = got > 0 ? got : 0;
      ended = got <= 0;
    }
    return position < count ? block[position] : -1;
  }
  void Take() { ++position; }
};

void ReadLine(FileBytes& file, text::ShortText& line) {
  line.length = 0;
  for (int places = 0; places < text::MaxTextLength; ++places) {
    int byte = file.Peek();
    if (byte < 0 || byte == LineFeed || byte == EndOfText) return;
    file.Take();
    if (byte != CarriageReturn) line += static_cast<char>(byte);
  }
}

// Up to and including the next LF, or the next CR with a LF right after it.
void SkipToNextLine(FileBytes& file) {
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

}  // namespace

void LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]) {
  for (text::ShortText& line : lines) line.length = 0;
  char zeroEnded[text::MaxTextLength + 1];
  // A NUL inside the path would name another file: such a path names nothing.
  for (int i = 1; i <= path.Length(); ++i)
    if (path.At(i) == 0) return;
  std::memcpy(zeroEnded, path.bytes, path.length);
  zeroEnded[path.length] = '\0';
  files::FileHandle file = files::OpenForReading(zeroEnded);
  if (file == files::NoFile) return;
  FileBytes bytes{file, {}};
  for (text::ShortText& line : lines) {
    ReadLine(bytes, line);
    SkipToNextLine(bytes);
  }
  files::CloseFile(file);
}

text::ShortText ProgramPath() {
  char path[4096];
  size_t length = files::ProgramPath(path, sizeof path);
  return text::ShortText(path, length);  // cut to its first 255
}

text::ShortText ProgramDirectory() {
  text::ShortText path = ProgramPath();
  for (int i = path.Length(); i >= 1; --i)
    if (path.At(i) == files::DirectorySeparator()) return text::Part(path, 1, i);
  return {};
}

void LoadReplyLines() {
  text::ShortText path = ProgramDirectory();
  path += ReplyFileName;
  LoadReplyLinesFrom(path, ReplyLines);
}

}  // namespace server
