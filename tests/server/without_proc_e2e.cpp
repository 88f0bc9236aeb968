// The real program, headless, in a mount namespace without /proc (a container or a
// sandbox that has none): it finds its folder from the path it was started by, and reads
// msgfile.txt there; when that path says nothing (a start through a descriptor), a line
// names msgfile.txt and why. Started by root and, given up before the start, as nobody.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/program_process.h"
#include "support/server_under_test.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

const std::string Tool = std::string(RELMARK_TOOLS_DIR) + "/without_proc_tool";

enum class StartedBy { RelativePath, AbsolutePath, LinkElsewhere, Descriptor };

struct WithoutProcCase {
  const char* name;
  StartedBy startedBy;
  bool asNobody;
  std::string expected;  // the answer to "R\n"
  std::string line;      // the line before the active line; empty: none
};
void PrintTo(const WithoutProcCase& c, std::ostream* os) { *os << c.name; }

class wireWithoutProc : public testing::TestWithParam<WithoutProcCase> {};

TEST_P(wireWithoutProc, ReadsTheReplyFileBesideTheProgramOrSaysWhyNot) {
  const WithoutProcCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a mount namespace";
  ServerUnderTest server;
  server.directory = MakeScratchDirectory("relmark-noproc");
  ASSERT_FALSE(server.directory.empty());
  ASSERT_EQ(chmod(server.directory.c_str(), 0755), 0);  // nobody reaches the program too
  const std::string program = server.directory + "/relmark";
  ASSERT_TRUE(CopyExecutable(RELMARK_BINARY, program));
  ASSERT_TRUE(WriteFileBytes(server.directory + "/msgfile.txt", ReplyAB));
  std::string startedAs = program;
  if (c.startedBy == StartedBy::RelativePath) startedAs = "./relmark";
  if (c.startedBy == StartedBy::LinkElsewhere) {
    // A link in another folder: the reply file is the one beside the program itself.
    ASSERT_EQ(mkdir((server.directory + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../relmark", (server.directory + "/bin/relmark").c_str()), 0);
    startedAs = server.directory + "/bin/relmark";
  }
  server.argument = std::to_string(FreeTcpPort());
  ASSERT_TRUE(server.process.Start(Tool,
                                   {c.startedBy == StartedBy::Descriptor ? "descriptor" : "path",
                                    c.asNobody ? "nobody" : "root", startedAs, server.argument},
                                   server.directory));
  std::optional<uint16_t> port = server.process.WaitForListeningPort(5000ms);
  if (!port) {
    std::optional<int> status = server.process.WaitForExit(1000ms);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 77)
      GTEST_SKIP() << "no mount namespace without /proc here: " << server.Log();
  }
  ASSERT_TRUE(port) << server.Log();
  TcpClient client;
  ASSERT_TRUE(client.Connect(*port));
  ASSERT_TRUE(client.Send("R\n"));
  EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, c.expected);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  const std::vector<std::string> lines = server.LogLines();
  ASSERT_GE(lines.size(), 2u) << server.Log();
  if (c.line.empty()) {
    EXPECT_EQ(lines.front().rfind(ActivePrefix, 0), 0u) << server.Log();
  } else {
    EXPECT_EQ(lines.front(), c.line);
    EXPECT_EQ(lines.at(1).rfind(ActivePrefix, 0), 0u) << server.Log();
  }
}

const std::string Unknown = "Unable to read msgfile.txt: the program's folder is unknown: No such file or directory";
const std::string Empty = "R\r\n\r\n\r\n\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Starts, wireWithoutProc,
    testing::Values(WithoutProcCase{"RootByARelativePath", StartedBy::RelativePath, false, "R" + AnswerTailAB, ""},
                    WithoutProcCase{"RootThroughALinkElsewhere", StartedBy::LinkElsewhere, false, "R" + AnswerTailAB, ""},
                    WithoutProcCase{"NobodyByItsPath", StartedBy::AbsolutePath, true, "R" + AnswerTailAB, ""},
                    WithoutProcCase{"NobodyByARelativePath", StartedBy::RelativePath, true, "R" + AnswerTailAB, ""},
                    // The path it was started by names /proc/self/fd, which is not there.
                    WithoutProcCase{"RootByADescriptor", StartedBy::Descriptor, false, Empty, Unknown},
                    WithoutProcCase{"NobodyByADescriptor", StartedBy::Descriptor, true, Empty, Unknown}),
    [](const testing::TestParamInfo<WithoutProcCase>& info) { return std::string(info.param.name); });

}  // namespace
