// The Windows service's log, apart from its files: the date and time each line begins
// with, when the file starts anew, the lines cut from what a pipe gives, and the events
// that standard error's lines become.
#include "system/service_log.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using sys::service::EventKind;

// A stamp is 20 characters: ten for the date, a blank, eight for the time and a closing blank. The
// three cases hold one-digit fields, the last second of a year and midnight.
TEST(ServiceLogStamp, IsTheLocalDateAndTimeWithLeadingZerosAndABlank) {
  const struct {
    sys::service::LocalTime time;
    const char* stamp;
  } cases[] = {{{2027, 1, 3, 6, 51, 36}, "2027-01-03 06:51:36 "},
               {{2027, 12, 31, 23, 59, 59}, "2027-12-31 23:59:59 "},
               {{1999, 10, 10, 0, 0, 0}, "1999-10-10 00:00:00 "}};
  for (const auto& c : cases) {
    char stamp[sys::service::StampLength];
    sys::service::Stamp(c.time, stamp);
    // The array is read by its size and not up to a NUL, so StampLength has to be exactly the 20
    // characters of the expected text; a terminator counted in it would fail here.
    EXPECT_EQ(std::string(stamp, sizeof stamp), c.stamp);
  }
}

TEST(ServiceLogFile, StartsAnewBeforeALineWouldTakeItPastOneMebibyte) {
  constexpr uint64_t cap = 1024 * 1024;
  const struct {
    uint64_t size;
    size_t adding;
    // The edge is exact: 1048476 + 100 is 1048576, the cap itself, and stays in the file, while
    // 101 would pass it. A file already over the cap starts anew for a single byte.
    bool startsAnew;
  } cases[] = {{0, 100, false},       {cap - 100, 100, false}, {cap - 100, 101, true},
               {cap, 1, true},        {cap + 5000, 1, true},
               // A line longer than the cap still goes into an empty file.
               {0, cap + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " + " << c.adding);
    EXPECT_EQ(sys::service::StartsAnew(c.size, c.adding), c.startsAnew);
  }
}

struct Taken {
  // Lines and flushes share one list, so a comparison checks their order too.
  std::vector<std::string> lines;  // "|" marks each flush
};

// The line is copied by its length, so it needs no terminator and outlives the cutter's buffer.
void TakeLine(void* context, const char* bytes, size_t length) {
  static_cast<Taken*>(context)->lines.emplace_back(bytes, length);
}
void TakeFlush(void* context) { static_cast<Taken*>(context)->lines.emplace_back("|"); }

TEST(ServiceLogLines, AreCutAtLineEndsWhereverThePipeCutsThem) {
  const struct {
    const char* name;
    // A piece that holds a NUL is built with its length given, 7 for "a\r\n\0b\r\n"; from the bare
    // literal the string would end at the NUL.
    std::vector<std::string> pieces;  // as the pipe gives them
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF and LF", {"one\r\ntwo\nthree\r\n"}, {"one", "two", "three"}},
      {"a line in pieces", {"Request ", "from: 1", "27.0.0.1\r", "\n"}, {"Request from: 127.0.0.1"}},
      {"empty lines", {"\r\n\n"}, {"", ""}},
      {"a part waits for its end", {"whole\r\npart"}, {"whole"}},
      {"a NUL sends the part that waits", {"whole\r\npart", std::string("\0", 1)}, {"whole", "part", "|"}},
      {"a NUL after whole lines", {std::string("a\r\n\0b\r\n", 7)}, {"a", "|", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys::service::LineCutter cutter;
    Taken taken;
    const sys::service::LineSink sink{TakeLine, TakeFlush, &taken};
    for (const std::string& piece : c.pieces) sys::service::CutLines(cutter, piece.data(), piece.size(), sink);
    EXPECT_EQ(taken.lines, c.lines);
  }
}

TEST(ServiceLogLines, ALineLongerThanTheRoomGoesInParts) {
  const std::string longLine(sys::service::LineCutter::Room + 10, 'x');
  sys::service::LineCutter cutter;
  Taken taken;
  const std::string bytes = longLine + "\r\n";
  sys::service::CutLines(cutter, bytes.data(), bytes.size(), {TakeLine, TakeFlush, &taken});
  // The first Room bytes go out as a line of their own and the other 10 go with the line end. The
  // CR LF must not add a third, empty line.
  ASSERT_EQ(taken.lines.size(), 2u);
  EXPECT_EQ(taken.lines[0].size(), sys::service::LineCutter::Room);
  EXPECT_EQ(taken.lines[1], std::string(10, 'x'));
}

// The program's prefix comes off and the first letter becomes a capital, except where the text
// begins with the file's name: msgfile.txt keeps its small letter. Naming that file is not enough
// to be Information: failing to read it is still a Warning.
TEST(ServiceEvents, StandardErrorsLinesAreProblemsButForWhatTheReplyFileIs) {
  const struct {
    const char* line;
    EventKind kind;
    const char* text;
  } cases[] = {
      {"relmark: cannot bind port 113: the port is held by another program", EventKind::Warning,
       "Cannot bind port 113: the port is held by another program"},
      {"relmark: Unable to read msgfile.txt: Access is denied", EventKind::Warning,
       "Unable to read msgfile.txt: Access is denied"},
      {"relmark: 3 lines to standard error dropped, it was full", EventKind::Warning,
       "3 lines to standard error dropped, it was full"},
      {"relmark: msgfile.txt begins with a UTF-8 byte order mark: it is left out of the answers",
       EventKind::Information, "msgfile.txt begins with a UTF-8 byte order mark: it is left out of the answers"},
      {"relmark: msgfile.txt is UTF-16 (little-endian): its lines are sent as UTF-8", EventKind::Information,
       "msgfile.txt is UTF-16 (little-endian): its lines are sent as UTF-8"},
      // Not in the program's form: as it stands.
      {"something else", EventKind::Warning, "Something else"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    text::ShortText eventText;
    EXPECT_EQ(sys::service::EventOfErrorLine(c.line, std::strlen(c.line), eventText), c.kind);
    EXPECT_EQ(std::string(eventText.View()), c.text);
  }
}

}  // namespace
