// Where RELMRKW.EXE finds its reply file: beside the program whatever the folder is
// named, or not at all; never in another folder.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/tcp_client.h"
#include "wine/wine_program.h"

namespace {

using namespace winetest;

struct FolderCase {
  const char* name;
  std::string folder;
  std::string expected;  // after the request line "q"
  std::string logLine;   // about the reply file; empty: none
};
void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

const std::string OwnReply = "own\r\nreply\r\n";
const std::string ParentDecoy = "decoy\r\n";

// Two folders whose names fill the path beyond 260 characters; the program's directory
// is then longer than a reply file's path may be.
const std::string OuterLong(200, 'd');
const std::string InnerLong(100, 'e');

class wineFolder : public WineTest, public testing::WithParamInterface<FolderCase> {};

TEST_P(wineFolder, AnswersWithTheReplyFileBesideTheProgramOrNone) {
  const FolderCase& c = GetParam();
  WineProgram program(OwnReply, c.folder);
  ASSERT_TRUE(program.Ready());
  const std::string parent = program.Folder().substr(0, program.Folder().rfind('/'));
  ASSERT_TRUE(support::WriteFileBytes(parent + "/msgfile.txt", ParentDecoy));
  const uint16_t port = support::FreeTcpPort();
  ASSERT_NE(port, 0);
  support::TerminalSession& session = program.Start({std::to_string(port)});
  ASSERT_TRUE(Shows(session, ActivePrefix + std::to_string(port) + "]", StartBound)) << session.ScreenText();
  ASSERT_TRUE(session.WaitUntil([&] { return Listening(port); }, ReactionBound)) << "not listening";

  support::TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_TRUE(client.Send("q\n"));
  EXPECT_EQ(client.ReadUntilClosed(ReactionBound).bytes, "q" + c.expected);
  EXPECT_EQ(RowWith(session, c.logLine.empty() ? "msgfile.txt" : c.logLine) != 0, !c.logLine.empty())
      << session.ScreenText();
}

INSTANTIATE_TEST_SUITE_P(
    Names, wineFolder,
    testing::Values(
        // Characters outside the ANSI code page (1252 here) of a user profile.
        FolderCase{"Cyrillic", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0",
                   OwnReply + "\r\n\r\n\r\n", ""},
        FolderCase{"Chinese", "\xE6\x96\x87\xE4\xBB\xB6\xE5\xA4\xB9", OwnReply + "\r\n\r\n\r\n", ""},
        // Cut at 260 characters, the path would end inside the inner folder and name
        // the outer one's file.
        FolderCase{"LongerThan260", OuterLong + "/" + InnerLong, "\r\n\r\n\r\n\r\n\r\n",
                   "Unable to read msgfile.txt: File name is too long"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
