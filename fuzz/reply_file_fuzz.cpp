// The reply-file reader on arbitrary file contents: lines never hold a line end or
// Ctrl-Z, never pass 255 characters, and come from the file's text in order (its bytes,
// or after a byte order mark what the mark says they are).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/reply_lines.h"

namespace {

int ReplyFile() {
  static int fileDescriptor = memfd_create("msgfile.txt", MFD_CLOEXEC);
  FUZZ_CHECK(fileDescriptor >= 0);
  return fileDescriptor;
}

void Fill(int fileDescriptor, const uint8_t* data, size_t size) {
  FUZZ_CHECK(ftruncate(fileDescriptor, 0) == 0);
  size_t written = 0;
  while (written < size) {
    ssize_t got = pwrite(fileDescriptor, data + written, size - written, static_cast<off_t>(written));
    FUZZ_CHECK(got > 0);
    written += static_cast<size_t>(got);
  }
  FUZZ_CHECK(lseek(fileDescriptor, 0, SEEK_SET) == 0);
}

void AppendUtf8(std::string& text, uint32_t point) {
  if (point < 0x80) {
    text += static_cast<char>(point);
  } else if (point < 0x800) {
    text += static_cast<char>(0xC0 | point >> 6);
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    text += static_cast<char>(0xE0 | point >> 12);
    text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | point >> 18);
    text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// The text the line rules apply to, worked out apart from the reader: after a UTF-8 byte
// order mark the bytes that follow it; after a UTF-16 one its units as UTF-8, U+FFFD for
// a unit that is no character (a lone surrogate, an odd last byte).
std::string TextOf(const std::string& file) {
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) return file.substr(3);
  const bool little = file.compare(0, 2, "\xFF\xFE") == 0;
  if (!little && file.compare(0, 2, "\xFE\xFF") != 0) return file;
  std::vector<uint32_t> units;
  for (size_t at = 2; at < file.size(); at += 2) {
    if (at + 1 == file.size()) {
      units.push_back(0xFFFD);
      break;
    }
    const uint32_t first = static_cast<uint8_t>(file[at]), second = static_cast<uint8_t>(file[at + 1]);
    units.push_back(little ? first | second << 8 : first << 8 | second);
  }
  std::string text;
  for (size_t at = 0; at < units.size(); ++at) {
    uint32_t point = units[at];
    const bool high = point >= 0xD800 && point <= 0xDBFF;
    if (high && at + 1 < units.size() && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF)
      point = 0x10000 + ((point - 0xD800) << 10) + (units[++at] - 0xDC00);
    else if (point >= 0xD800 && point <= 0xDFFF)
      point = 0xFFFD;
    AppendUtf8(text, point);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fileDescriptor = ReplyFile();
  Fill(fileDescriptor, data, size);
  text::ShortText lines[server::ReplyLineCount];
  for (text::ShortText& line : lines) line = "stale";  // every line must be written
  server::ReadReplyLines(fileDescriptor, lines);

  const std::string file = TextOf(std::string(reinterpret_cast<const char*>(data), size));
  std::string withoutCr;
  for (char c : file)
    if (c != '\r') withoutCr += c;

  size_t from = 0;
  for (const text::ShortText& line : lines) {
    FUZZ_CHECK(line.Length() <= text::MaxTextLength);
    std::string value(line.View());
    FUZZ_CHECK(value.find_first_of("\n\r\x1a") == std::string::npos);
    // CRs are dropped, so a line is a run of the file's other bytes, after the previous one.
    size_t at = withoutCr.find(value, from);
    FUZZ_CHECK(at != std::string::npos);
    from = at + value.size();
  }

  // A plain file (LF ends only, short lines, no Ctrl-Z) reads line k into line k.
  if (file.find_first_of("\r\x1a") == std::string::npos) {
    size_t start = 0;
    for (const text::ShortText& line : lines) {
      size_t end = std::min(file.find('\n', start), file.size());
      if (end - start >= 255) break;
      FUZZ_CHECK(std::string(line.View()) == file.substr(start, end - start));
      start = end < file.size() ? end + 1 : end;
    }
  }
  return 0;
}
