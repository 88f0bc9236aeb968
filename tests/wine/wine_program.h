// RELMRKW.EXE under wine for the end-to-end tests: the program copied into a scratch
// directory of its own (or a folder below it), a msgfile.txt beside it, started under a
// pseudo-terminal on which wine's console draws or with standard output in a pipe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_texts.h"
#include "support/program_process.h"
#include "support/terminal_session.h"

namespace winetest {

using namespace std::chrono_literals;

extern const std::string Win32Program;  // empty: not built
extern const std::string Wine;

// Wine starts slowly on a busy machine: its first start in a prefix takes seconds.
constexpr auto StartBound = 30s;
constexpr auto ReactionBound = 5s;

using support::ActivePrefix;
using support::ClosingLine;
using support::EndedLine;
using support::SendingLine;

class WineProgram {
 public:
  // `folder` is where the program goes, below the scratch directory ("" for the
  // directory itself); `replyFile` is written beside it unless nullopt.
  explicit WineProgram(const std::optional<std::string>& replyFile, const std::string& folder = "");
  ~WineProgram();

  bool Ready() const { return ready_; }
  const std::string& Directory() const { return directory_; }
  const std::string& Folder() const { return folder_; }
  const std::string& Path() const { return path_; }

  support::TerminalSession& Start(const std::vector<std::string>& arguments, int columns = 80, int rows = 25);
  // `cmd /c command` under the pseudo-terminal; CommandLine gives the program's part.
  support::TerminalSession& StartInCmd(const std::string& command);
  std::string CommandLine(const std::vector<std::string>& arguments) const;
  // Standard output the file `file`, the pseudo-terminal wine's console and its input:
  // as a wrapper starts a console program whose output it keeps.
  support::TerminalSession& StartWithOutputTo(const std::string& file, const std::vector<std::string>& arguments);
  // Standard output a pipe, standard input a pipe never written (no console at all).
  support::ProgramProcess& StartWithoutConsole(const std::vector<std::string>& arguments);

  support::TerminalSession& Session() { return *session_; }
  support::ProgramProcess& Process() { return *process_; }
  support::Clock::time_point StartedAt() const { return started_; }

 private:
  std::string directory_;
  std::string folder_;
  std::string path_;
  bool ready_ = false;
  std::unique_ptr<support::TerminalSession> session_;
  std::unique_ptr<support::ProgramProcess> process_;
  support::Clock::time_point started_;
};

// Starts `program` without a console on `port` (after `options`, such as --parallel) and
// waits for its active line and until it listens (on IPv6 too when asked); the process
// is program.Process().
testing::AssertionResult ListeningWithoutConsole(WineProgram& program, uint16_t port, bool ipv6 = false,
                                                 const std::vector<std::string>& options = {});

// The whole file (the log a program writes), empty when there is none.
std::string FileText(const std::string& path);

// A path of this machine as wine names it: drive Z: is the root of its file system.
std::string WindowsPath(const std::string& path);

// Skips without RELMRKW.EXE; points wine at the prefix the test fixture made.
class WineTest : public testing::Test {
 protected:
  void SetUp() override;
};

// The first row whose text contains `needle`, or 0.
int RowWith(const support::TerminalSession& session, const std::string& needle);
bool Shows(support::TerminalSession& session, const std::string& needle, std::chrono::milliseconds timeout);
// Whether something listens on the TCP port on this machine. Wine keeps its sockets in
// the wineserver, so the program's own descriptors do not show them.
bool Listening(uint16_t port, bool ipv6 = false);
// Polls `condition` until it holds (true) or `timeout` has passed (false).
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace winetest
