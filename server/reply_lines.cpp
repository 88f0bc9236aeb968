// The reply file's bytes, read in blocks up to the limit, made lines.
#include "server/reply_lines.h"

namespace server {

namespace {

constexpr uint8_t LineFeed = 10;
constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t EndOfText = 26;  // Ctrl-Z

// Reads the source in blocks, at most ReplyFileReadLimit bytes; a read error counts as
// the end of the file, and is kept.
struct SourceBlocks {
  const ByteSource& source;
  uint8_t block[512];
  int position = 0;
  int count = 0;
  int taken = 0;
  bool ended = false;
  int error = 0;

  static int Next(void* context) {
    SourceBlocks& self = *static_cast<SourceBlocks*>(context);
    if (self.position == self.count && !self.ended) {
      const int room = ReplyFileReadLimit - self.taken;
      const int got = room <= 0 ? 0 : self.source.read(self.source.context, self.block, room < 512 ? room : 512);
      if (got < 0) self.error = sys::files::LastError();
      self.position = 0;
      self.count = got > 0 ? got : 0;
      self.taken += self.count;
      self.ended = got <= 0;
    }
    return self.position < self.count ? self.block[self.position++] : -1;
  }
};

void ReadLine(text::MarkedTextReader& file, text::ShortText& line) {
  line.length = 0;
  for (int places = 0; places < text::MaxTextLength; ++places) {
    int byte = file.Peek();
    if (byte < 0 || byte == LineFeed || byte == EndOfText) return;
    file.Take();
    if (byte != CarriageReturn) line += static_cast<char>(byte);
  }
}

// Up to and including the next LF, or the next CR with a LF right after it.
void SkipToNextLine(text::MarkedTextReader& file) {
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

}  // namespace

int ReadReplyLines(const ByteSource& source, text::ShortText (&lines)[ReplyLineCount], text::TextEncoding* encoding) {
  SourceBlocks blocks{source, {}};
  text::MarkedTextReader bytes(SourceBlocks::Next, &blocks);
  for (text::ShortText& line : lines) {
    ReadLine(bytes, line);
    SkipToNextLine(bytes);
  }
  if (encoding != nullptr) *encoding = bytes.Encoding();
  return blocks.error;
}

int ReadReplyLines(sys::files::FileHandle file, text::ShortText (&lines)[ReplyLineCount],
                   text::TextEncoding* encoding) {
  return ReadReplyLines(ByteSource{ReadFromFile, &file}, lines, encoding);
}

}  // namespace server
