// RELMRKW.EXE copied, started and cleaned up after under wine.
#include "wine/wine_program.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/machine_probes.h"

namespace winetest {

const std::string Win32Program = RELMARK_WIN32_PROGRAM;
const std::string Wine = RELMARK_WINE64;


// No step throws or reports: a failure leaves ready_ false, so a test asks Ready() before it uses
// the program.
WineProgram::WineProgram(const std::optional<std::string>& replyFile, const std::string& folder) {
  directory_ = support::MakeScratchDirectory("relmark-wine");
  if (directory_.empty()) return;
  folder_ = folder.empty() ? directory_ : directory_ + "/" + folder;
  std::error_code error;
  // An existing directory makes this return false without an error, as when `folder` is empty, so
  // the error code decides and not the result.
  std::filesystem::create_directories(folder_, error);
  if (error) return;
  path_ = folder_ + "/RELMRKW.EXE";
  // The reply file is written only after the copy succeeded. An empty string still makes an empty
  // msgfile.txt; nullopt makes none.
  ready_ = support::CopyExecutable(Win32Program, path_) &&
           (!replyFile || support::WriteFileBytes(folder_ + "/msgfile.txt", *replyFile));
}

WineProgram::~WineProgram() {
  // Members are destroyed after the destructor's body, so without these resets the session and the
  // process would outlive the directory they run from.
  session_.reset();
  process_.reset();
  support::RemoveDirectory(directory_);
}

support::TerminalSession& WineProgram::Start(const std::vector<std::string>& arguments, int columns, int rows) {
  std::vector<std::string> wineArguments{path_};
  wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
  // Taken before the launch, so that times measured from StartedAt() include wine's own start.
  started_ = support::Clock::now();
  // A second start replaces the session, and references returned earlier then dangle.
  session_ = std::make_unique<support::TerminalSession>(Wine, wineArguments, columns, rows);
  return *session_;
}

support::TerminalSession& WineProgram::StartInCmd(const std::string& command) {
  started_ = support::Clock::now();
  session_ = std::make_unique<support::TerminalSession>(Wine, std::vector<std::string>{"cmd", "/c", command});
  return *session_;
}

support::TerminalSession& WineProgram::StartWithOutputTo(const std::string& file,
                                                            const std::vector<std::string>& arguments) {
  // With exec the shell becomes wine instead of waiting as its parent. The single quotes keep
  // spaces together, so no path or argument may hold a single quote itself.
  std::string command = "exec '" + Wine + "' '" + path_ + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  started_ = support::Clock::now();
  session_ = std::make_unique<support::TerminalSession>("/bin/sh",
                                                            std::vector<std::string>{"-c", command + " > '" + file + "'"});
  return *session_;
}

std::string WineProgram::CommandLine(const std::vector<std::string>& arguments) const {
  // Nothing is quoted here: a space in the path or in an argument separates words for cmd.
  std::string command = WindowsPath(path_);
  for (const std::string& argument : arguments) command += " " + argument;
  return command;
}

support::ProgramProcess& WineProgram::StartWithoutConsole(const std::vector<std::string>& arguments) {
  std::vector<std::string> wineArguments{path_};
  wineArguments.insert(wineArguments.end(), arguments.begin(), arguments.end());
  started_ = support::Clock::now();
  process_ = std::make_unique<support::ProgramProcess>();
  process_->Start(Wine, wineArguments, folder_);
  return *process_;
}

testing::AssertionResult ListeningWithoutConsole(WineProgram& program, uint16_t port, bool ipv6,
                                                 const std::vector<std::string>& options) {
  std::vector<std::string> arguments = options;
  arguments.push_back(std::to_string(port));
  support::ProgramProcess& process = program.StartWithoutConsole(arguments);
  // The printed line comes first, within StartBound; the socket table is then polled for up to
  // ReactionBound more, as the line alone does not show a listening socket.
  if (!process.WaitForLine(ActivePrefix + std::to_string(port) + "]", StartBound))
    return testing::AssertionFailure() << "no active line\n" << process.Output();
  if (!Eventually([&] { return Listening(port) && (!ipv6 || Listening(port, true)); }, ReactionBound))
    return testing::AssertionFailure() << "not listening\n" << process.Output();
  return testing::AssertionSuccess();
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // For a missing file this inserts nothing and sets only the stream's fail state, so the result
  // is "".
  text << file.rdbuf();
  return text.str();
}

std::string WindowsPath(const std::string& path) {
  // The path must be absolute: /tmp/a becomes Z:\tmp\a, while tmp/a would give Z:tmp\a, relative
  // to the drive's current directory.
  std::string windows = "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

// A skip returns from this function alone, so an overriding SetUp checks IsSkipped() after calling
// it. One that wants another prefix sets WINEPREFIX afterwards, as wineService does.
void WineTest::SetUp() {
  if (Win32Program.empty())
    GTEST_SKIP() << "RELMRKW.EXE not given to this build: configure it with "
                    "-DRELMARK_WIN32_PROGRAM=<build-win32>/RELMRKW.EXE";
  if (std::string why = support::WineUnavailable(Wine); !why.empty()) GTEST_SKIP() << why;
  // The prefix the test fixture made; wine's own messages stay out of the terminal.
  setenv("WINEPREFIX", RELMARK_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
}

int RowWith(const support::TerminalSession& session, const std::string& needle) {
  // Rows count from 1, which leaves 0 for "not found". Text wrapped over two rows is not matched.
  for (int row = 1; row <= session.Rows(); ++row)
    if (session.RowText(row).find(needle) != std::string::npos) return row;
  return 0;
}

bool Shows(support::TerminalSession& session, const std::string& needle, std::chrono::milliseconds timeout) {
  return session.WaitUntil([&] { return RowWith(session, needle) != 0; }, timeout);
}

bool Listening(uint16_t port, bool ipv6) {
  std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    size_t colon = local.find(':');
    // State 0A is LISTEN and the port is in hexadecimal: 0100007F:1F90 is port 8080. The address
    // is not compared, so a listener on loopback alone counts.
    if (colon != std::string::npos && state == "0A" && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
      return true;
  }
  return false;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto giveUpAt = support::Clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so the condition runs at least once, even with a zero timeout, and
    // once more after a sleep that passes the deadline.
    if (condition()) return true;
    if (support::Clock::now() >= giveUpAt) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace winetest
