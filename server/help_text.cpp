#include "server/help_text.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "server/arguments.h"
#include "server/platform_texts.h"
#include "server/program_directory.h"
#include "system/files.h"
#include "system/process.h"
#include "text/short_text.h"

namespace server {

const char* const UsageHead[UsageHeadCount] = {"Relmark - Written on: " RELMARK_WRITTEN_ON ". ", VersionLine, "",
                                               UsageLine};

namespace {

constexpr size_t PathRoom = ProgramPathRoom;

// A line built in fixed storage; `overflowed` turns true once a piece had no room.
struct LineBuffer {
  char text[PathRoom * 4 + 64] = {};
  size_t length = 0;
  bool overflowed = false;
  void Add(std::string_view piece) {
    if (piece.size() > sizeof text - length) overflowed = true;
    if (overflowed) return;
    std::memcpy(text + length, piece.data(), piece.size());
    length += piece.size();
  }
};

// Characters a shell takes as they are; a path with any other is put in single quotes.
bool PlainForShell(std::string_view path) {
  for (char c : path)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("/._+-", c) == nullptr) return false;
  return true;
}

// The manual page beside the program (a build tree puts it there) into `path`; false
// when there is none.
bool ManualPageBeside(char (&path)[PathRoom]) {
  const size_t nameLength = std::strlen(ManualPageBesideProgram);
  if (nameLength == 0) return false;
  const long length = ProgramDirectoryLength(path);
  if (length <= 0 || static_cast<size_t>(length) + nameLength >= sizeof path) return false;
  std::memcpy(path + length, ManualPageBesideProgram, nameLength + 1);
  const sys::files::FileHandle file = sys::files::OpenForReading(path);
  if (file == sys::files::NoFile) return false;
  sys::files::CloseFile(file);
  return true;
}

// "More in the manual page: man -l <the page beside the program>", or the line for the
// installed page.
void WriteManualPageLine() {
  char page[PathRoom];
  if (!ManualPageBeside(page)) {
    sys::process::WriteStandardOutputLine(HelpLine);
    return;
  }
  // On the stack: written once, before the process ends. A static would sit among the
  // program's small variables, and a page of them would be theirs alone.
  LineBuffer line;
  line.Add(HelpLineBesideProgram);
  const std::string_view path(page);
  if (PlainForShell(path)) {
    line.Add(path);
  } else {
    // Within single quotes a quote ends them, goes escaped, and they begin again.
    line.Add("'");
    for (char c : path) line.Add(c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1));
    line.Add("'");
  }
  sys::process::WriteStandardOutputLine(!line.overflowed ? std::string_view(line.text, line.length) : HelpLine);
}

}  // namespace

int WriteHelpText(int argumentCount, char** arguments) {
  const bool refused = IsUnknownSwitch(argumentCount, arguments);
  // The switch that was not known, told first.
  if (refused) sys::process::WriteStandardOutputLine((text::ShortText("Unknown switch: ") + arguments[1]).View());
  for (const char* line : UsageHead) sys::process::WriteStandardOutputLine(line);
  sys::process::WriteStandardOutputLine(ParallelUsageLine);
  for (int i = 0; i < SwitchUsageLineCount; ++i) sys::process::WriteStandardOutputLine(SwitchUsageLines[i]);
  WriteManualPageLine();
  // The version of this very build, which grows with every commit.
  sys::process::WriteStandardOutputLine("Build " RELMARK_VERSION);
  sys::process::WriteStandardOutputLine("");
  return refused ? 1 : 0;
}

}  // namespace server
