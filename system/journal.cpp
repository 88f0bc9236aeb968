// The journal's stream as JOURNAL_STREAM names it: the same on every platform.
#include "system/journal.h"

namespace sys::journal {

namespace {

// The decimal number at `text`, up to the first byte that is no digit; false when there
// is no digit or it does not fit.
bool TakeNumber(const char*& text, uint64_t& number) {
  number = 0;
  const char* start = text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  return text != start;
}

}  // namespace

const char* LevelPrefix(Level level) {
  switch (level) {
    case Level::Failure:
      return "<3>";
    case Level::Problem:
      return "<4>";
    case Level::Info:
      break;
  }
  return "<6>";
}

bool NamesFile(const char* variable, uint64_t device, uint64_t inode) {
  if (variable == nullptr) return false;
  uint64_t namedDevice = 0, namedInode = 0;
  if (!TakeNumber(variable, namedDevice) || *variable++ != ':' || !TakeNumber(variable, namedInode)) return false;
  return *variable == '\0' && namedDevice == device && namedInode == inode;
}

}  // namespace sys::journal
