// What each line becomes on each stream: the level in front where standard output or
// error is the journal's stream, a problem's copy on standard error left out where that
// stream is the journal that has the log line, and everything else as it always was.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server/log_line.h"
#include "system/journal.h"

namespace {

using server::Level;
using server::OutputStreams;

struct StreamsCase {
  const char* name;
  OutputStreams streams;
  // For an information line, a problem and a failure told with their standard error copy:
  // what goes before the log line, and the standard error line (empty: none).
  const char* infoPrefix;
  const char* problemPrefix;
  const char* problemError;
  const char* failurePrefix;
  const char* failureError;
};
void PrintTo(const StreamsCase& c, std::ostream* os) { *os << c.name; }

class LogLineForms : public testing::TestWithParam<StreamsCase> {};

TEST_P(LogLineForms, CarryTheLevelOnlyWhereTheJournalReadsThem) {
  const StreamsCase& c = GetParam();
  const text::ShortText problem("cannot bind port 113: Address already in use");
  const server::LineForms info = server::FormLines(c.streams, Level::Info, {});
  EXPECT_STREQ(info.logPrefix, c.infoPrefix);
  EXPECT_EQ(info.standardError.View(), "");
  const server::LineForms warning = server::FormLines(c.streams, Level::Problem, problem);
  EXPECT_STREQ(warning.logPrefix, c.problemPrefix);
  EXPECT_EQ(warning.standardError.View(), c.problemError);
  const server::LineForms failure = server::FormLines(c.streams, Level::Failure, problem);
  EXPECT_STREQ(failure.logPrefix, c.failurePrefix);
  EXPECT_EQ(failure.standardError.View(), c.failureError);
}

constexpr char Unix[] = "relmark: cannot bind port 113: Address already in use";
constexpr char AtWarning[] = "<4>relmark: cannot bind port 113: Address already in use";
constexpr char AtError[] = "<3>relmark: cannot bind port 113: Address already in use";

INSTANTIATE_TEST_SUITE_P(
    Streams, LogLineForms,
    testing::Values(
        // A terminal: the screen has the log; standard error is the terminal itself.
        StreamsCase{"Screen", {true, false, false}, "", "", "", "", ""},
        // Redirected or piped, as by hand: the lines as they have always been.
        StreamsCase{"HeadlessNoJournal", {false, false, false}, "", "", Unix, "", Unix},
        // The units: both streams are the one journal stream; each problem once.
        StreamsCase{"BothTheJournal", {false, true, true}, "<6>", "<4>", "", "<3>", ""},
        // StandardError=file:...: the journal has the log, the file the Unix copy.
        StreamsCase{"OutputTheJournalErrorAFile", {false, true, false}, "<6>", "<4>", Unix, "<3>", Unix},
        // StandardOutput=file:...: the log as ever, the problems in the journal at their level.
        StreamsCase{"ErrorTheJournalOutputAFile", {false, false, true}, "", "", AtWarning, "", AtError}),
    [](const testing::TestParamInfo<StreamsCase>& info) { return std::string(info.param.name); });

struct StreamVariableCase {
  const char* value;
  bool names;  // the file of device 2049, inode 131
};

// The value systemd writes is "device:inode" in decimal; nothing else names the stream.
TEST(JournalStream, IsNamedOnlyByItsOwnDeviceAndInode) {
  const StreamVariableCase cases[] = {
      {"2049:131", true},    {"2049:132", false}, {"2048:131", false}, {"2049:131x", false}, {"2049 :131", false},
      {":131", false},       {"2049:", false},    {"", false},         {"2049", false},      {"-2049:131", false},
      {"2049:131:7", false}, {"99999999999999999999:131", false},
  };
  for (const StreamVariableCase& c : cases) EXPECT_EQ(sys::journal::NamesFile(c.value, 2049, 131), c.names) << c.value;
  EXPECT_FALSE(sys::journal::NamesFile(nullptr, 2049, 131));
  EXPECT_TRUE(sys::journal::NamesFile("18446744073709551615:1", UINT64_MAX, 1));
}

}  // namespace
