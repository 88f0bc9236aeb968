// The reply-file reader on arbitrary file contents: lines never hold a line end or
// Ctrl-Z, never pass 255 characters, and come from the file in order.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "server/reply_file.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fileDescriptor = ReplyFile();
  Fill(fileDescriptor, data, size);
  text::ShortText lines[server::ReplyLineCount];
  for (text::ShortText& line : lines) line = "stale";  // every line must be written
  server::ReadReplyLines(fileDescriptor, lines);

  const std::string file(reinterpret_cast<const char*>(data), size);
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
