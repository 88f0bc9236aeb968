// A program run under a pseudo-terminal whose output is read by a real terminal
// emulator (libvterm): what the screen shows cell by cell, the cursor, the raw bytes,
// the terminal's modes and the program's wait status.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace support {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One cell as a person would see it, colours as PC text colour numbers.
struct TerminalCell {
  std::string glyph;    // UTF-8; an empty cell reads as one blank
  int foreground = 7;   // 0-15; -1 for a colour outside the 16-colour palette
  int background = 0;   // 0-7
  bool blink = false;   // the terminal shows the PC blink bit as a bright background
  bool defaultColours = false;  // a colour the program never set (the terminal's own)
};

class TerminalSession {
 public:
  // Starts `program` with `arguments` (argv[1] on) under a new pseudo-terminal of the
  // given size, TERM=xterm-256color, as leader of its own session with the terminal as
  // its controlling terminal. The session keeps the slave side open too, so no output
  // is lost when the program ends and the terminal's modes can still be read.
  TerminalSession(const std::string& program, const std::vector<std::string>& arguments, int columns = 80,
                  int rows = 25);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  pid_t Pid() const { return pid_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

  // Feeds what the program has written into the emulator, waiting up to `wait` for
  // the first bytes; returns the number of bytes taken.
  size_t Pump(milliseconds wait = milliseconds(0));
  // Pumps until `condition` holds (true) or `timeout` has passed (false).
  bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout);

  // Bytes as typed on the terminal's keyboard.
  void Send(std::string_view bytes);

  // 1-based, as on the console.
  TerminalCell Cell(int column, int row) const;
  // The glyphs of one row from `fromColumn` to `toColumn` (-1: the last column).
  std::string RowText(int row, int fromColumn = 1, int toColumn = -1) const;
  // The row with blanks at its end taken off.
  std::string TrimmedRow(int row, int fromColumn = 1, int toColumn = -1) const;
  // Every row, one per line, for failure messages.
  std::string ScreenText() const;

  int CursorColumn() const;
  int CursorRow() const;
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }

  // Every byte the program wrote, in order.
  const std::string& RawOutput() const { return raw_; }

  // The pseudo-terminal's modes now (read on its slave side), and as they were before
  // the program started.
  struct termios TerminalModes() const;
  const struct termios& InitialModes() const { return initialModes_; }

  // What happens to a terminal from outside the program. Resize sets the size of the
  // pseudo-terminal (the kernel sends SIGWINCH to its foreground) and of the emulator.
  void Resize(int columns, int rows);
  // tcflow on the terminal's output: stopped, the program's writes take nothing.
  void StopOutput(bool stopped);
  // Bytes another program (a shell, say) writes on the same terminal.
  void WriteFromOutside(std::string_view bytes);
  void SetTerminalModes(const struct termios& modes);
  // Closes the terminal's master side, as a terminal window closed: the terminal hangs
  // up (SIGHUP to the program; its reads end, its writes fail). Nothing is pumped after.
  void HangUp();

  // Reaps the program when it has ended: its wait status, or nothing after `timeout`.
  // Output it left behind is pumped until the terminal has been quiet for a moment.
  std::optional<int> WaitForExit(milliseconds timeout);
  bool Running();
  // When the program was seen to have ended (within one pump slice of 20 ms).
  std::optional<Clock::time_point> ExitTime() const { return exitTime_; }

  // Whether the emulator wraps at the right edge now. It writes into the emulator
  // (the last column of the second-last row, the first of the last), so call it only
  // once the program is done.
  bool AutowrapProbe();

 private:
  void Feed(const char* bytes, size_t count);
  friend struct EmulatorCallbacks;

  int columns_;
  int rows_;
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  struct termios initialModes_ {};
  std::string raw_;
  bool cursorVisible_ = true;
  int bells_ = 0;
  std::optional<int> status_;
  std::optional<Clock::time_point> exitTime_;
};

// What a screen should show: per cell a glyph, a background and, where it matters, a
// foreground. Starts as blanks on black.
struct ExpectedCell {
  std::string glyph = " ";
  int foreground = -1;  // -1: any (a blank shows only its background)
  int background = 0;
  bool blink = false;
};

class ExpectedScreen {
 public:
  explicit ExpectedScreen(int columns = 80, int rows = 25);
  ExpectedCell& At(int column, int row) { return cells_[Index(column, row)]; }
  // Blanks in the rectangle; `foreground` -1 leaves their foreground unchecked.
  void Fill(int left, int top, int right, int bottom, int background, int foreground = -1);
  // UTF-8 text from (column, row) on, one glyph per cell, no wrap; returns the column
  // after it. Its blanks only check the background.
  int Put(int column, int row, std::string_view text, int foreground, int background, bool blink = false);
  // Cells of the rectangle (-1: to the edge) that differ, at most `limit`, described;
  // a cell in the terminal's own colours always differs.
  std::vector<std::string> Differences(const TerminalSession& session, int left = 1, int top = 1, int right = -1,
                                       int bottom = -1, size_t limit = 12) const;

 private:
  size_t Index(int column, int row) const { return static_cast<size_t>((row - 1) * columns_ + (column - 1)); }
  int columns_;
  int rows_;
  std::vector<ExpectedCell> cells_;
};

// The glyphs of a UTF-8 text, one string each.
std::vector<std::string> Utf8Glyphs(std::string_view text);

// Everything in `raw` that is neither text (valid UTF-8 without C0 or C1 controls)
// nor one of the few controls the console's renderer sends: absolute cursor moves,
// colour changes with explicit 16-colour numbers, autowrap and cursor visibility,
// BEL and CAN, and a sequence or glyph a cut write left open that CAN ends. Each entry
// names the offset and the bytes.
std::vector<std::string> ForeignControls(std::string_view raw);

// The text one wait status stands for ("exit 0", "signal 2"), for messages.
std::string DescribeStatus(int status);

}  // namespace support
