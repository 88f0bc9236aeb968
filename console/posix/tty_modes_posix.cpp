// The terminal's modes: key input without echo or line editing, autowrap off, and the
// terminal put back as it was found, from a statement or from whoever ends the process.
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/posix/tty.h"
#include "console/posix/tty_posix.h"

namespace console::posix {

std::atomic<bool> inputIsTerminal{false};

namespace {

struct termios savedInputModes;
struct termios keyModes;
volatile sig_atomic_t inputModesSaved = 0;
volatile sig_atomic_t outputModesSet = 0;
// Set once the terminal is put back for good: key modes are not entered again. No lock:
// LeaveTerminalModes runs from whoever ends the process, whatever another thread holds.
std::atomic<bool> leaving{false};

// The terminal's modes are put back within this bound, whatever the output does.
constexpr int LeaveWaitMs = 250;

// CAN first ends any escape sequence a write may have been cut off in, then colours
// back to the terminal's own, autowrap on, cursor shown.
constexpr char LeaveOutputSequence[] = "\x18\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char EnterOutputSequence[] = "\x1b[0m\x1b[?7l";

// The first time in the foreground the terminal's own modes are saved; then the key
// modes are set. Only from the thread that starts the console or waits for keys.
void SetKeyModes() {
  if (!inputModesSaved) {
    if (tcgetattr(STDIN_FILENO, &savedInputModes) != 0) return;
    keyModes = savedInputModes;
    // Single keys, no echo, Enter gives 13; Ctrl-S and Ctrl-Q are keys, not flow control,
    // so no one can stall the output (and the server with it) by accident; Ctrl-Z is a
    // key too, not a suspend. Ctrl-C and Ctrl-\ stay signals: the break keys.
    keyModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    keyModes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    keyModes.c_cc[VMIN] = 1;
    keyModes.c_cc[VTIME] = 0;
    keyModes.c_cc[VSUSP] = _POSIX_VDISABLE;
    inputModesSaved = 1;
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &keyModes);
  // Put back meanwhile: the terminal stays as it was found.
  if (leaving.load()) tcsetattr(STDIN_FILENO, TCSANOW, &savedInputModes);
}

}  // namespace

// Only async-signal-safe calls: it runs in signal handlers.
void PutModesBack() {
  if (outputModesSet) WriteNonBlocking(LeaveOutputSequence, sizeof LeaveOutputSequence - 1, LeaveWaitMs);
  // TCSANOW: TCSAFLUSH would wait for output that may never drain. Keys typed but not
  // read are dropped, as TCSAFLUSH would, so they do not reach the shell.
  if (inputModesSaved && InForeground(STDIN_FILENO)) {
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedInputModes);
  }
}

bool OutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool InputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool ReadScreenSize(int& columns, int& rows) {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void EnterTerminalModes(bool outputIsTerminal, bool inputTerminal) {
  OpenOwnOutput();
  // Without a terminal there is nothing for an event to wake the key wait for.
  if (outputIsTerminal || inputTerminal) OpenWakePipe();
  InstallSignalHandling();
  inputIsTerminal = inputTerminal;
  // From the background, setting modes or reading keys would stop the process.
  if (inputTerminal && InForeground(STDIN_FILENO)) SetKeyModes();
  if (outputIsTerminal) {
    outputModesSet = 1;
    WriteNonBlocking(EnterOutputSequence, sizeof EnterOutputSequence - 1, LeaveWaitMs);
  }
}

void ReEnterTerminalModes() {
  if (!leaving.load() && inputIsTerminal && InForeground(STDIN_FILENO)) SetKeyModes();
}

void LeaveTerminalModes() {
  leaving = true;
  inputIsTerminal = false;
  PutModesBack();
  inputModesSaved = 0;
  outputModesSet = 0;
  // Whatever comes after goes to standard output itself, and the terminal is no longer
  // held open by a descriptor of the console's: its reader sees the end when the
  // program's own descriptors close.
  CloseOwnOutput();
}

}  // namespace console::posix
