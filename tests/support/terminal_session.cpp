// The pseudo-terminal session: openpty and fork, libvterm as the terminal, poll to pump.
#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace support {

namespace {

// The PC palette orders blue and red (and cyan and brown) the other way round from
// ANSI; the exchange is its own inverse.
constexpr int AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Each further byte carries six bits, and the lead byte tells the length: U+2588 becomes E2 96 88.
void AppendUtf8(std::string& out, uint32_t codepoint) {
  if (codepoint < 0x80) {
    out += static_cast<char>(codepoint);
  } else if (codepoint < 0x800) {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
}

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// A palette index 0-15 for the colour, or -1. libvterm keeps SGR colours indexed;
// one that arrives as RGB is looked up in the emulator's palette.
int PaletteIndex(const VTermState* state, VTermColor colour) {
  // Indexes from 16 up belong to the 256-colour palette and have no PC counterpart.
  if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx < 16 ? colour.indexed.idx : -1;
  for (int index = 0; index < 16; ++index) {
    VTermColor entry;
    vterm_state_get_palette_color(state, index, &entry);
    // The palette entry may itself be indexed; the conversion makes its rgb fields valid to
    // compare.
    vterm_state_convert_color_to_rgb(state, &entry);
    if (entry.rgb.red == colour.rgb.red && entry.rgb.green == colour.rgb.green &&
        entry.rgb.blue == colour.rgb.blue)
      return index;
  }
  return -1;
}

// ANSI 1 (red) becomes 4, and ANSI 12 (bright blue) becomes 8 + 1 = 9. A colour without an index
// stays -1.
int PcColour(int paletteIndex) {
  if (paletteIndex < 0) return -1;
  return paletteIndex < 8 ? AnsiToPc[paletteIndex] : 8 + AnsiToPc[paletteIndex - 8];
}

}  // namespace

// libvterm is a C library and takes plain functions; `user` is the session pointer handed over
// when they were registered. Returning 1 reports the event as handled.
struct EmulatorCallbacks {
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<TerminalSession*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) session->cursorVisible_ = value->boolean != 0;
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<TerminalSession*>(user)->bells_;
    return 1;
  }
  // The emulator's answers (to a status request, say) go back as the terminal's input.
  static void Output(const char* bytes, size_t count, void* user) {
    auto* session = static_cast<TerminalSession*>(user);
    session->Send(std::string_view(bytes, count));
  }
};

// The order matters: first the pseudo-terminal with its size, then the emulator, then the child's
// arguments and environment, and the fork last. The program can therefore ask for its terminal
// size from its first moment.
TerminalSession::TerminalSession(const std::string& program, const std::vector<std::string>& arguments,
                                 int columns, int rows)
    : columns_(columns), rows_(rows) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  // Neither end reaches the program under its original number; it gets the terminal as descriptors
  // 0 to 2 only. The parent keeps the slave open too, to read and change its modes, and so that
  // the master stays readable after the child has ended.
  SetCloseOnExec(master_);
  SetCloseOnExec(slave_);
  // Non-blocking, so that Send can wait for room in limited steps and a read without data returns
  // at once.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The modes before the program has touched them, to compare with those it leaves behind.
  tcgetattr(slave_, &initialModes_);

  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, EmulatorCallbacks::Output, this);
  state_ = vterm_obtain_state(vterm_);
  screen_ = vterm_obtain_screen(vterm_);
  // The entries are positional, and libvterm keeps the pointer rather than a copy, so the table
  // has to outlive this constructor.
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, nullptr, EmulatorCallbacks::SetTermProp, EmulatorCallbacks::Bell,
      nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The callbacks are registered before the reset, so nothing it reports is missed.
  vterm_screen_reset(screen_, 1);

  // Everything the child needs is built before the fork: after it only async-signal-
  // safe calls are made.
  std::vector<std::string> environment;
  // COLUMNS and LINES would override the terminal's real size in many programs, and after a Resize
  // they would be out of date.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "TERM=", 5) != 0 && std::strncmp(*entry, "COLUMNS=", 8) != 0 &&
        std::strncmp(*entry, "LINES=", 6) != 0)
      environment.emplace_back(*entry);
  environment.emplace_back("TERM=xterm-256color");
  // These pointers lead into the strings of `environment`. Adding an entry after this could move
  // the strings and leave the pointers dangling; the same holds for argv and `argumentCopies`.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argumentCopies;
  argumentCopies.push_back(program);
  for (const std::string& argument : arguments) argumentCopies.push_back(argument);
  std::vector<char*> argv;
  for (std::string& argument : argumentCopies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // A new session has no controlling terminal, and only its leader can acquire one with
    // TIOCSCTTY. With it, Ctrl+C, a size change and a hang-up reach the program as signals.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    // The copies made by dup2 do not inherit close-on-exec, so they survive the execve.
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    dup2(slave_, STDERR_FILENO);
    // A test runner started in the background ignores SIGINT; the program must get the
    // dispositions a login shell gives it.
    for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGHUP})
      signal(signalNumber, SIG_DFL);
    // The signal mask passes through execve, so signals blocked in the test runner would stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // There is no search through PATH: `program` has to be a path. If the execve fails, _exit ends
    // the child without running the test runner's exit handlers or flushing its copied buffers,
    // and 127 is the status the test sees.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

TerminalSession::~TerminalSession() {
  // With status_ set the child has already been reaped, and its number may belong to another
  // process by now, so it must not be killed.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

// raw_ keeps the bytes exactly as written, while the emulator keeps only their effect. Writing to
// the emulator can call Send from within, when it answers a request.
void TerminalSession::Feed(const char* bytes, size_t count) {
  raw_.append(bytes, count);
  vterm_input_write(vterm_, bytes, count);
}

// Waits up to `wait` for the first bytes only, then takes what is there without waiting and
// returns the number of bytes. After HangUp the descriptor is -1, which poll ignores, so the call
// lasts its full wait and gives 0.
size_t TerminalSession::Pump(milliseconds wait) {
  size_t taken = 0;
  int timeout = static_cast<int>(wait.count());
  for (;;) {
    struct pollfd ready {master_, POLLIN, 0};
    int got = poll(&ready, 1, taken == 0 ? timeout : 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !(ready.revents & POLLIN)) return taken;
    char buffer[8192];
    ssize_t count = read(master_, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return taken;
    Feed(buffer, static_cast<size_t>(count));
    taken += static_cast<size_t>(count);
  }
}

// The condition is tested before the deadline, so it is tested at least once, even with a zero
// timeout, and once more after the last output was taken.
bool TerminalSession::WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // Short slices: a condition may also depend on things other than output (an exit).
    auto slice = std::chrono::duration_cast<milliseconds>(deadline - now);
    Pump(slice < milliseconds(20) ? slice : milliseconds(20));
  }
}

void TerminalSession::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(master_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // The terminal's input queue is full: wait up to 100 ms for room, then try again. Any other
      // error drops the remaining bytes silently.
      if (errno == EAGAIN) {
        struct pollfd ready {master_, POLLOUT, 0};
        poll(&ready, 1, 100);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Columns and rows count from 1 here and from 0 in libvterm, which also puts the row first. A
// position outside the screen gives "?".
TerminalCell TerminalSession::Cell(int column, int row) const {
  TerminalCell result;
  VTermScreenCell cell;
  VTermPos position{row - 1, column - 1};
  if (vterm_screen_get_cell(screen_, position, &cell) == 0) {
    result.glyph = "?";
    return result;
  }
  // A cell that was never written holds 0 and looks like a space. Further characters in a cell are
  // combining marks and belong to the same glyph.
  if (cell.chars[0] == 0) {
    result.glyph = " ";
  } else {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(result.glyph, cell.chars[i]);
  }
  // The terminal's own colours are reported as 7 on 0, but flagged, so that a test can tell them
  // from the same colours set explicitly.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
    result.foreground = 7;
    result.defaultColours = true;
  } else {
    result.foreground = PcColour(PaletteIndex(state_, cell.fg));
  }
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
    result.background = 0;
    result.defaultColours = true;
  } else {
    // A PC attribute has three background bits and a blink bit, and a bright background stands for
    // blink: index 12 gives background 1 with blink.
    int index = PaletteIndex(state_, cell.bg);
    result.blink = index >= 8;
    result.background = index < 0 ? -1 : AnsiToPc[index & 7];
  }
  return result;
}

// Both columns are included, and a negative `toColumn` means the right edge. The text can have
// more bytes than columns, since glyphs are UTF-8.
std::string TerminalSession::RowText(int row, int fromColumn, int toColumn) const {
  if (toColumn < 0) toColumn = columns_;
  std::string text;
  for (int column = fromColumn; column <= toColumn; ++column) text += Cell(column, row).glyph;
  return text;
}

std::string TerminalSession::TrimmedRow(int row, int fromColumn, int toColumn) const {
  std::string text = RowText(row, fromColumn, toColumn);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Numbered rows between bars, as in " 1|...|", so that trailing spaces can be seen in a failure
// message.
std::string TerminalSession::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", row);
    text += number + RowText(row) + "|\n";
  }
  return text;
}

int TerminalSession::CursorColumn() const {
  VTermPos position;
  vterm_state_get_cursorpos(state_, &position);
  return position.col + 1;
}

int TerminalSession::CursorRow() const {
  VTermPos position;
  vterm_state_get_cursorpos(state_, &position);
  return position.row + 1;
}

struct termios TerminalSession::TerminalModes() const {
  struct termios modes {};
  tcgetattr(slave_, &modes);
  return modes;
}

// The emulator changes size before the kernel is told. The ioctl sends SIGWINCH to the program,
// and its redraw must meet an emulator of the new size.
void TerminalSession::Resize(int columns, int rows) {
  Pump();  // what was written for the old size is shown at the old size
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_, rows, columns);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

// Like Ctrl+S and Ctrl+Q at the keyboard: while stopped, the program's output is held back.
void TerminalSession::StopOutput(bool stopped) { tcflow(slave_, stopped ? TCOOFF : TCOON); }

// Writes through the slave, as another process on the same terminal would; the bytes reach the
// emulator and raw_ like the program's own.
void TerminalSession::WriteFromOutside(std::string_view bytes) {
  ssize_t ignored = write(slave_, bytes.data(), bytes.size());
  (void)ignored;
}

void TerminalSession::SetTerminalModes(const struct termios& modes) { tcsetattr(slave_, TCSANOW, &modes); }

// Closing the master makes the kernel send SIGHUP to the program, the leader of its session.
// Setting -1 keeps the destructor from closing the number again.
void TerminalSession::HangUp() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// This call also reaps the child, which works only once, so the status is kept. exitTime_ is the
// moment the exit was noticed; within WaitUntil that can be a pump slice of up to 20 ms after the
// exit itself.
bool TerminalSession::Running() {
  if (status_) return false;
  int status = 0;
  pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    status_ = status;
    exitTime_ = Clock::now();
    return false;
  }
  return true;
}

std::optional<int> TerminalSession::WaitForExit(milliseconds timeout) {
  if (!WaitUntil([this] { return !Running(); }, timeout)) return std::nullopt;
  // The pseudo-terminal hands written bytes on a little later; take what is still coming.
  while (Pump(milliseconds(100)) > 0) {
  }
  return status_;
}

// On 80x25 this writes "xy" at column 80 of row 24. With autowrap on, y lands in column 1 of row
// 25; with it off, y overwrites x. The probe goes straight to the emulator, so it is absent from
// raw_ but does change the screen.
bool TerminalSession::AutowrapProbe() {
  char probe[32];
  int length = std::snprintf(probe, sizeof probe, "\x1b[%d;%dHxy", rows_ - 1, columns_);
  vterm_input_write(vterm_, probe, static_cast<size_t>(length));
  return Cell(columns_, rows_ - 1).glyph == "x" && Cell(1, rows_).glyph == "y";
}

ExpectedScreen::ExpectedScreen(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns * rows)) {}

// Both corners are included. Background comes before foreground here, the reverse of Put and of
// ExpectedCell.
void ExpectedScreen::Fill(int left, int top, int right, int bottom, int background, int foreground) {
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) At(column, row) = ExpectedCell{" ", foreground, background};
}

// Text beyond the right edge is cut off. Returns the column after the last glyph: "ab" at column
// 80 of 80 writes only the a and gives 81.
int ExpectedScreen::Put(int column, int row, std::string_view text, int foreground, int background, bool blink) {
  for (const std::string& glyph : Utf8Glyphs(text)) {
    if (column > columns_) break;
    // The foreground of a space cannot be seen, so -1 exempts it from the comparison.
    At(column, row) = ExpectedCell{glyph, glyph == " " ? -1 : foreground, background, blink};
    ++column;
  }
  return column;
}

std::vector<std::string> ExpectedScreen::Differences(const TerminalSession& session, int left, int top, int right,
                                                     int bottom, size_t limit) const {
  if (right < 0) right = columns_;
  if (bottom < 0) bottom = rows_;
  std::vector<std::string> found;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const ExpectedCell& expected = cells_[Index(column, row)];
      TerminalCell shown = session.Cell(column, row);
      // A cell in the terminal's own colours counts as different even when the numbers agree: the
      // program has to set its colours explicitly.
      bool same = shown.glyph == expected.glyph && shown.background == expected.background &&
                  shown.blink == expected.blink && !shown.defaultColours &&
                  (expected.foreground < 0 || shown.foreground == expected.foreground);
      if (same) continue;
      char text[160];
      std::snprintf(text, sizeof text, "column %d row %d: expected '%s' fg %d bg %d%s, shown '%s' fg %d bg %d%s%s",
                    column, row, expected.glyph.c_str(), expected.foreground, expected.background,
                    expected.blink ? " blink" : "", shown.glyph.c_str(), shown.foreground, shown.background,
                    shown.blink ? " blink" : "", shown.defaultColours ? " (terminal's own colours)" : "");
      found.push_back(text);
      if (found.size() >= limit) return found;
    }
  }
  return found;
}

// The lead byte alone decides the length and nothing is validated. A stray continuation byte
// becomes a glyph of its own, and a sequence cut off by the end of the text keeps what is there.
std::vector<std::string> Utf8Glyphs(std::string_view text) {
  std::vector<std::string> glyphs;
  for (size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    glyphs.emplace_back(text.substr(i, length));
    i += length;
  }
  return glyphs;
}

namespace {

// Reset and the 16 foreground and background colours. Bold (1), blink (5) and the extended colours
// (38, 48) are refused.
bool AllowedSgrNumber(long number) {
  return number == 0 || (number >= 30 && number <= 37) || (number >= 40 && number <= 47) ||
         (number >= 90 && number <= 97) || (number >= 100 && number <= 107);
}

// Unprintable bytes become hexadecimal, so a message shows an ESC as \x1B instead of sending it to
// the reader's terminal.
std::string Shown(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    char piece[8];
    if (byte >= 0x20 && byte < 0x7F)
      text += static_cast<char>(byte);
    else {
      std::snprintf(piece, sizeof piece, "\\x%02X", byte);
      text += piece;
    }
  }
  return text;
}

// Length of an allowed CSI sequence at raw[at] (an ESC), or 0.
size_t AllowedSequence(std::string_view raw, size_t at) {
  // For ESC[12;40H the numbers are 12 and 40, the final byte is H and the length is 8. ESC[?25l
  // passes through the question-mark branch with length 6.
  size_t i = at + 1;
  if (i >= raw.size() || raw[i] != '[') return 0;
  ++i;
  bool question = i < raw.size() && raw[i] == '?';
  if (question) ++i;
  std::vector<long> numbers;
  bool inNumber = false;
  for (; i < raw.size(); ++i) {
    char byte = raw[i];
    if (byte >= '0' && byte <= '9') {
      if (!inNumber) numbers.push_back(0);
      inNumber = true;
      numbers.back() = numbers.back() * 10 + (byte - '0');
      // Stops long runs of digits before they could overflow.
      if (numbers.back() > 100000) return 0;
    } else if (byte == ';') {
      if (!inNumber) return 0;
      inNumber = false;
    } else {
      break;
    }
  }
  if (i >= raw.size()) return 0;
  char final = raw[i];
  size_t length = i + 1 - at;
  if (question) {
    if (numbers.size() == 1 && (numbers[0] == 7 || numbers[0] == 25) && (final == 'h' || final == 'l'))
      return length;
    return 0;
  }
  // Cursor positioning must name both row and column, each from 1; the short form ESC[H is
  // refused.
  if (final == 'H') return numbers.size() == 2 && numbers[0] >= 1 && numbers[1] >= 1 ? length : 0;
  if (final == 'm') {
    if (numbers.empty() || numbers.size() > 2) return 0;
    for (long number : numbers)
      if (!AllowedSgrNumber(number)) return 0;
    return length;
  }
  return 0;
}

// The length of a sequence cut short by a write the terminal did not take whole, up to
// the CAN that ends it before the redraw: ESC, "[" and parameters, or the first bytes of
// a UTF-8 glyph. 0 when `raw` has no such thing at `at`.
size_t CutSequence(std::string_view raw, size_t at) {
  size_t end = at + 1;
  if (raw[at] == 0x1B) {
    if (end < raw.size() && raw[end] == '[') ++end;
    while (end < raw.size() && (std::isdigit(static_cast<unsigned char>(raw[end])) || raw[end] == ';' || raw[end] == '?'))
      ++end;
  } else {
    while (end < raw.size() && end < at + 4 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) ++end;
  }
  // The CAN itself is not counted: ESC[31 followed by CAN gives 4. ForeignControls then skips the
  // CAN as an allowed byte.
  return end < raw.size() && raw[end] == 0x18 ? end - at : 0;
}

}  // namespace

// Walks through the output once and describes what is neither text nor an allowed control, with
// its position, stopping at 20 findings. Line feed, carriage return and tab are reported too, so
// the program has to place its text by cursor positioning.
std::vector<std::string> ForeignControls(std::string_view raw) {
  std::vector<std::string> found;
  auto note = [&](size_t at, size_t length) {
    char where[32];
    std::snprintf(where, sizeof where, "at %zu: ", at);
    found.push_back(where + Shown(raw.substr(at, length)));
  };
  size_t i = 0;
  while (i < raw.size() && found.size() < 20) {
    unsigned char byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0x1B) {
      size_t length = AllowedSequence(raw, i);
      if (length == 0) length = CutSequence(raw, i);
      if (length == 0) {
        // Shows up to eight bytes for context but moves on by one, so what follows the ESC is
        // still examined.
        note(i, std::min<size_t>(8, raw.size() - i));
        ++i;
      } else {
        i += length;
      }
      continue;
    }
    if (byte == 0x07 || byte == 0x18) {
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      note(i, 1);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      ++i;
      continue;
    }
    // UTF-8: a well-formed sequence whose code point is no C1 control.
    size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 && byte < 0xE0 ? 2 : 0;
    bool wellFormed = length > 0 && i + length <= raw.size();
    // Keeps the payload bits of the lead byte: five for a two-byte sequence, four for three bytes,
    // three for four bytes.
    uint32_t codepoint = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (size_t k = 1; wellFormed && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(raw[i + k]);
      if ((next & 0xC0) != 0x80) wellFormed = false;
      codepoint = (codepoint << 6) | (next & 0x3F);
    }
    // Refuses code points that fit a shorter form, such as E0 80 80 for 0, and the UTF-16
    // surrogates.
    if (wellFormed && length == 3 && (codepoint < 0x800 || (codepoint >= 0xD800 && codepoint <= 0xDFFF)))
      wellFormed = false;
    if (wellFormed && length == 4 && (codepoint < 0x10000 || codepoint > 0x10FFFF)) wellFormed = false;
    // A glyph cut short before a CAN is accepted: for E2 96 CAN, two bytes are skipped.
    if (!wellFormed && CutSequence(raw, i) > 0) {
      i += CutSequence(raw, i);
      continue;
    }
    // C1 controls are well-formed UTF-8 yet can act as commands: C2 9B is U+009B, which a terminal
    // may take for ESC[. After a malformed byte the scan moves on by one, to find the next valid
    // start.
    if (!wellFormed || (codepoint >= 0x80 && codepoint <= 0x9F)) {
      note(i, wellFormed ? length : 1);
      i += wellFormed ? length : 1;
      continue;
    }
    i += length;
  }
  return found;
}

// Takes a wait status, not an exit code: 256 gives "exit 1" and 9 gives "signal 9".
std::string DescribeStatus(int status) {
  char text[48];
  if (WIFEXITED(status))
    std::snprintf(text, sizeof text, "exit %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    std::snprintf(text, sizeof text, "signal %d", WTERMSIG(status));
  else
    std::snprintf(text, sizeof text, "status 0x%x", status);
  return text;
}

}  // namespace support
