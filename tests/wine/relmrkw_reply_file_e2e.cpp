// The reply file as Notepad saves it, read by RELMRKW.EXE: "UTF-8 with BOM" without its
// mark, "Unicode" (UTF-16, either way round) sent as UTF-8, each said in one log line.
#include <string>

#include <gtest/gtest.h>

#include "support/utf16_bytes.h"

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;

// Runs one check per way of saving the same reply text. Each case carries the raw bytes for
// msgfile.txt and the log line they must cause; the test starts the program with those bytes,
// waits until it listens, and expects the same UTF-8 answer whatever the encoding was.
struct SavedCase {
  const char* name;
  std::string bytes;
  std::string logLine;
};
void PrintTo(const SavedCase& c, std::ostream* out) { *out << c.name; }

class wineReplyFileSaved : public WineTest, public testing::WithParamInterface<SavedCase> {};

TEST_P(wineReplyFileSaved, IsAnsweredAsItsTextInUtf8WithOneLogLine) {
  const SavedCase& c = GetParam();
  WineProgram program(c.bytes);
  ASSERT_TRUE(program.Ready());
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(ListeningWithoutConsole(program, port));
  support::ProgramProcess& process = program.Process();
  const std::string active = ActivePrefix + std::to_string(port) + "]";
  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("6191, 23\r\n"));
  // The o-umlaut must arrive as the two UTF-8 bytes C3 B6 in every case, and no byte order mark
  // may stand between the echoed request and the reply.
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "6191, 23 : USERID : UNIX : J\xC3\xB6rg\r\n\r\n\r\n\r\n\r\n");
  // The length is the case's line, 2 for its CR LF, and the active line, so the output must begin
  // with exactly these two: no other line may come before or between them.
  EXPECT_EQ(process.Output().substr(0, c.logLine.size() + 2 + active.size()), c.logLine + "\r\n" + active)
      << process.Output();
}

using support::Utf16Bytes;

const std::u16string Reply = u" : USERID : UNIX : J\u00f6rg\r\n";

INSTANTIATE_TEST_SUITE_P(
    Notepad, wineReplyFileSaved,
    testing::Values(SavedCase{"Utf8WithBom", "\xEF\xBB\xBF : USERID : UNIX : J\xC3\xB6rg\r\n",
                              "msgfile.txt begins with a UTF-8 byte order mark: it is left out of the answers"},
                    SavedCase{"Unicode", Utf16Bytes(Reply, true),
                              "msgfile.txt is UTF-16 (little-endian): its lines are sent as UTF-8"},
                    SavedCase{"UnicodeBigEndian", Utf16Bytes(Reply, false),
                              "msgfile.txt is UTF-16 (big-endian): its lines are sent as UTF-8"}),
    [](const testing::TestParamInfo<SavedCase>& info) { return std::string(info.param.name); });

}  // namespace
