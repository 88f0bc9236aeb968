// The command line as the start-up reads it: --parallel before the port taken off, so
// that argument 1 is the port (or what asks for the usage text) with or without it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/arguments.h"
#include "server/server_state.h"

namespace {

struct OptionsCase {
  const char* name;
  std::vector<std::string> commandLine;  // the program's name first, as main has it
  bool parallel;
  std::vector<std::string> left;  // argv after TakeOptions
  bool asksForHelp;
};

TEST(TakeOptions, LeavesThePortAsArgumentOne) {
  const OptionsCase cases[] = {
      {"no argument", {"relmark"}, false, {"relmark"}, false},
      {"port alone", {"relmark", "113"}, false, {"relmark", "113"}, false},
      {"option before the port", {"relmark", "--parallel", "4113"}, true, {"relmark", "4113"}, false},
      // Nothing after it: as without an argument, the usage text.
      {"option alone", {"relmark", "--parallel"}, true, {"relmark"}, false},
      {"option before --help", {"relmark", "--parallel", "--help"}, true, {"relmark", "--help"}, true},
      {"--help before the option", {"relmark", "--help", "--parallel"}, false, {"relmark", "--help", "--parallel"}, true},
      // After the port it is one of the arguments that are ignored.
      {"option after the port", {"relmark", "113", "--parallel"}, false, {"relmark", "113", "--parallel"}, false},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> storage = c.commandLine;
    std::vector<char*> pointers;
    for (std::string& argument : storage) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    char** argv = pointers.data();
    server::Command.servingInParallel = !c.parallel;  // whatever a run before left
    server::TakeOptions(argc, argv);
    EXPECT_EQ(server::Command.servingInParallel, c.parallel);
    ASSERT_EQ(argc, static_cast<int>(c.left.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(std::string(argv[i]), c.left[static_cast<size_t>(i)]) << "argument " << i;
    EXPECT_EQ(argv[argc], nullptr);
    EXPECT_EQ(server::AsksForHelp(argc - 1, argv), c.asksForHelp);
  }
}

// Windows' switches are its own: /?, /h and /help in any case ask for the usage text, and
// any other word after a '/' is refused, never taken for a port. Elsewhere every one of
// them is a text that is no number, which lets the system choose the port.
TEST(AsksForHelp, TakesThePlatformsSwitches) {
  const struct {
    const char* argument;
    bool help;     // on Win32: help, or a switch refused with the usage text
    bool refused;  // on Win32
    bool posixHelp;
  } cases[] = {
      {"-h", true, false, true},        {"--help", true, false, true},   {"-?", true, false, false},
      {"/?", true, false, false},       {"/h", true, false, false},      {"/H", true, false, false},
      {"/help", true, false, false},    {"/HELP", true, false, false},   {"/Help", true, false, false},
      {"/instal", true, true, false},   {"/install", true, true, false}, {"/", true, true, false},
      {"/113", true, true, false},      {"113", false, false, false},    {"-1", false, false, false},
      {"-H", false, false, false},      {"--HELP", false, false, false}, {"abc", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string storage = c.argument;
    char name[] = "relmark";
    char* argv[] = {name, storage.data(), nullptr};
#if defined(_WIN32)
    EXPECT_EQ(server::AsksForHelp(1, argv), c.help);
    EXPECT_EQ(server::IsUnknownSwitch(1, argv), c.refused);
#else
    EXPECT_EQ(server::AsksForHelp(1, argv), c.posixHelp);
    EXPECT_FALSE(server::IsUnknownSwitch(1, argv));
#endif
  }
}

}  // namespace
