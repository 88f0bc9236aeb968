// Reading the reply file. A missing or unreadable file leaves the lines concerned empty
// and the program goes on; one that is there but cannot be read is said so once.
#include "server/reply_file.h"

#include <cstddef>
#include <cstring>

#include "system/clock.h"

namespace server {

text::ShortText ReplyLines[ReplyLineCount];

namespace {

constexpr uint8_t LineFeed = 10;
constexpr uint8_t CarriageReturn = 13;
constexpr uint8_t EndOfText = 26;  // Ctrl-Z
// Room for the longest path Linux gives (PATH_MAX, 4096 with its NUL); Win32's are shorter.
constexpr size_t ProgramPathRoom = 4096;

// Reads the source in blocks, at most ReplyFileReadLimit bytes; a read error counts as
// the end of the file, and is kept. A byte order mark, as Notepad writes one, is no part
// of the text: after a UTF-8 one the bytes are taken as they are, after a UTF-16 one
// the units are given as UTF-8 (a unit that is no character as U+FFFD), and the line
// rules apply to those bytes.
struct SourceBytes {
  const ByteSource& source;
  uint8_t block[512];
  int position = 0;
  int count = 0;
  int taken = 0;
  bool ended = false;
  int error = 0;
  bool markChecked = false;
  ReplyEncoding encoding = ReplyEncoding::Bytes;
  // Bytes read while looking for a mark that was none, given first.
  uint8_t head[3] = {};
  int headAt = 0, headCount = 0;
  // The UTF-8 bytes of the last UTF-16 character, and a unit read ahead and not used.
  uint8_t decoded[4] = {};
  int decodedAt = 0, decodedCount = 0;
  int32_t unitAhead = -1;

  int RawPeek() {
    if (position == count && !ended) {
      const int room = ReplyFileReadLimit - taken;
      int got = room <= 0 ? 0 : source.read(source.context, block, room < 512 ? room : 512);
      if (got < 0) error = sys::files::LastError();
      position = 0;
      count = got > 0 ? got : 0;
      taken += count;
      ended = got <= 0;
    }
    return position < count ? block[position] : -1;
  }
  // The next byte of the file after the mark, consumed; -1 at the end.
  int NextRaw() {
    if (headAt < headCount) return head[headAt++];
    const int byte = RawPeek();
    if (byte >= 0) ++position;
    return byte;
  }

  void CheckMark() {
    markChecked = true;
    static constexpr uint8_t Utf8Mark[3] = {0xEF, 0xBB, 0xBF};
    // Byte by byte: a short read may give the mark in pieces.
    while (headCount < 3) {
      const int byte = RawPeek();
      if (byte < 0) break;
      const bool utf16 = headCount == 1 && ((head[0] == 0xFF && byte == 0xFE) || (head[0] == 0xFE && byte == 0xFF));
      if (headCount == 0 ? byte != 0xEF && byte != 0xFF && byte != 0xFE
                         : !utf16 && (head[0] != 0xEF || byte != Utf8Mark[headCount]))
        break;
      head[headCount++] = static_cast<uint8_t>(byte);
      ++position;
      if (utf16) {
        encoding = head[0] == 0xFF ? ReplyEncoding::Utf16LittleEndian : ReplyEncoding::Utf16BigEndian;
        headCount = 0;
        return;
      }
    }
    if (headCount == 3) {
      encoding = ReplyEncoding::Utf8Marked;
      headCount = 0;
    }
  }

  // The next UTF-16 unit, or -1 at the end (an odd last byte is a unit that is no character).
  int32_t NextUnit() {
    if (unitAhead >= 0) {
      const int32_t unit = unitAhead;
      unitAhead = -1;
      return unit;
    }
    const int first = NextRaw();
    if (first < 0) return -1;
    const int second = NextRaw();
    if (second < 0) return 0xFFFD;
    return encoding == ReplyEncoding::Utf16LittleEndian ? first | second << 8 : first << 8 | second;
  }

  bool DecodeCharacter() {
    int32_t unit = NextUnit();
    if (unit < 0) return false;
    uint32_t point = static_cast<uint32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = NextUnit();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        point = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
      } else {
        unitAhead = low;
        point = 0xFFFD;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      point = 0xFFFD;
    }
    decodedAt = 0;
    if (point < 0x80) {
      decoded[0] = static_cast<uint8_t>(point);
      decodedCount = 1;
    } else if (point < 0x800) {
      decoded[0] = static_cast<uint8_t>(0xC0 | point >> 6);
      decoded[1] = static_cast<uint8_t>(0x80 | (point & 0x3F));
      decodedCount = 2;
    } else if (point < 0x10000) {
      decoded[0] = static_cast<uint8_t>(0xE0 | point >> 12);
      decoded[1] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
      decoded[2] = static_cast<uint8_t>(0x80 | (point & 0x3F));
      decodedCount = 3;
    } else {
      decoded[0] = static_cast<uint8_t>(0xF0 | point >> 18);
      decoded[1] = static_cast<uint8_t>(0x80 | (point >> 12 & 0x3F));
      decoded[2] = static_cast<uint8_t>(0x80 | (point >> 6 & 0x3F));
      decoded[3] = static_cast<uint8_t>(0x80 | (point & 0x3F));
      decodedCount = 4;
    }
    return true;
  }

  bool Utf16() const {
    return encoding == ReplyEncoding::Utf16LittleEndian || encoding == ReplyEncoding::Utf16BigEndian;
  }

  // The next byte without consuming it, or -1 at the end.
  int Peek() {
    if (!markChecked) CheckMark();
    if (Utf16()) {
      if (decodedAt == decodedCount && !DecodeCharacter()) return -1;
      return decoded[decodedAt];
    }
    if (headAt < headCount) return head[headAt];
    return RawPeek();
  }
  void Take() {
    if (Utf16()) {
      ++decodedAt;
    } else if (headAt < headCount) {
      ++headAt;
    } else {
      ++position;
    }
  }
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

int ReadReplyLines(const ByteSource& source, text::ShortText (&lines)[ReplyLineCount], ReplyEncoding* encoding) {
  SourceBytes bytes{source, {}};
  for (text::ShortText& line : lines) {
    ReadLine(bytes, line);
    SkipToNextLine(bytes);
  }
  if (encoding != nullptr) *encoding = bytes.encoding;
  return bytes.error;
}

int ReadReplyLines(sys::files::FileHandle file, text::ShortText (&lines)[ReplyLineCount], ReplyEncoding* encoding) {
  return ReadReplyLines(ByteSource{ReadFromFile, &file}, lines, encoding);
}

text::ShortText EncodingLine(ReplyEncoding encoding) {
  switch (encoding) {
    case ReplyEncoding::Utf8Marked:
      return "msgfile.txt begins with a UTF-8 byte order mark: it is left out of the answers";
    case ReplyEncoding::Utf16LittleEndian:
      return "msgfile.txt is UTF-16 (little-endian): its lines are sent as UTF-8";
    case ReplyEncoding::Utf16BigEndian:
      return "msgfile.txt is UTF-16 (big-endian): its lines are sent as UTF-8";
    case ReplyEncoding::Bytes:
      break;
  }
  return {};
}

namespace {

// What the last reading found wrong, for the status.
text::ShortText Trouble;

text::ShortText Unreadable(const char* why) {
  Trouble = text::ShortText("msgfile.txt unreadable: ") + why;
  return text::ShortText("Unable to read msgfile.txt: ") + why;
}

// The lines of an opened file (NoFile: `openError` says why), and the log line.
text::ShortText ReadOpened(sys::files::FileHandle file, int openError, text::ShortText (&lines)[ReplyLineCount]) {
  if (file == sys::files::NoFile)
    return sys::files::IsMissing(openError) ? text::ShortText() : Unreadable(sys::files::ErrorText(openError));
  ReplyEncoding encoding = ReplyEncoding::Bytes;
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

// What HoldReplyFile found: the file held, the error of its hold, or why it is not read.
bool ReplyFileHeld = false;
sys::files::FileHandle HeldFile = sys::files::NoFile;
int HeldError = 0;
text::ShortText HeldRefusal;
text::ShortText HeldRefusalNote;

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
    HeldRefusalNote = text::ShortText("msgfile.txt refused: ") + why;
  } else {
    HeldError = sys::files::LastError();
  }
}

text::ShortText ProgramDirectory() {
  char path[ProgramPathRoom];
  long length = ProgramDirectoryLength(path);
  if (length <= 0 || length > text::MaxTextLength) return {};
  return text::ShortText(path, static_cast<size_t>(length));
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
