// What one log line costs on a terminal: the real console, bound to a pseudo-terminal of
// 80 x 25 with the start screen drawn, writes 60-character lines into the log window
// (columns 3-77, rows 8-20). Counted per ConsoleWriteLine: write(2) calls on standard
// output and the bytes the terminal took, for lines that fit and for lines that scroll the window;
// then what a short stall costs: one line, then three, written while the terminal is
// stopped, and every byte the terminal takes from the stall until its screen is whole.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console.h"
#include "server/framed_screen.h"

namespace {

std::atomic<long> outputWrites{0};
std::atomic<long> outputBytes{0};
std::atomic<long> refusedWrites{0};  // that took nothing

// Stands in for the C library's write so that every call the console makes is seen; the
// bytes still go out through the system call.
// The console may write through a descriptor of its own for the same terminal.
dev_t terminalDevice = 0;

bool GoesToTheTerminal(int fd) {
  if (fd == STDOUT_FILENO) return true;
  struct stat status {};
  return terminalDevice != 0 && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == terminalDevice;
}

}  // namespace

// The bytes counted are those the terminal took.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  const ssize_t written = syscall(SYS_write, fd, bytes, count);
  const int writeErrno = errno;
  if (GoesToTheTerminal(fd)) {
    ++outputWrites;
    if (written > 0) outputBytes += static_cast<long>(written);
    if (written <= 0) ++refusedWrites;
  }
  errno = writeErrno;
  return written;
}

namespace {

struct Figures {
  int statements = 0;
  long writes = 0;
  long bytes = 0;
  long mostWrites = 0;
  double microseconds = 0;
};

// A log line of exactly 60 characters; the number makes every line differ from its neighbours.
std::string LogLine(int number, bool varied) {
  std::string line;
  if (varied) {
    unsigned seed = static_cast<unsigned>(number) * 2654435761u;
    for (int i = 0; i < 60; ++i) {
      seed = seed * 1103515245u + 12345u;
      line += static_cast<char>('!' + (seed >> 16) % 90);
    }
    return line;
  }
  line = (number % 2 ? "Request from: 127.0.0.1 [localhost] #" : "Sending Message: #") + std::to_string(number);
  line.resize(60, '.');
  return line;
}

void Measure(Figures& figures, int number, bool varied) {
  std::string line = LogLine(number, varied);
  long writesBefore = outputWrites, bytesBefore = outputBytes;
  auto start = std::chrono::steady_clock::now();
  console::ConsoleWriteLine(text::ShortText(line));
  auto end = std::chrono::steady_clock::now();
  long writes = outputWrites - writesBefore;
  ++figures.statements;
  figures.writes += writes;
  figures.bytes += outputBytes - bytesBefore;
  if (writes > figures.mostWrites) figures.mostWrites = writes;
  figures.microseconds += std::chrono::duration<double, std::micro>(end - start).count();
}

void Print(FILE* out, const char* what, const Figures& f) {
  std::fprintf(out, "%-44s %5.2f write(2) per statement (most %ld), %7.1f bytes, %6.1f us\n", what,
               static_cast<double>(f.writes) / f.statements, f.mostWrites, static_cast<double>(f.bytes) / f.statements,
               f.microseconds / f.statements);
}

}  // namespace

int main() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("unable to open a pseudo-terminal");
    return 1;
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    std::perror("unable to open the pseudo-terminal's slave side");
    return 1;
  }
  struct winsize size {};
  size.ws_col = 80;
  size.ws_row = 25;
  ioctl(slave, TIOCSWINSZ, &size);
  struct stat slaveStatus {};
  if (fstat(slave, &slaveStatus) == 0) terminalDevice = slaveStatus.st_rdev;

  // The figures go to the real standard output; the console gets the pseudo-terminal.
  int realOutput = dup(STDOUT_FILENO);
  int realInput = dup(STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDIN_FILENO);
  FILE* report = fdopen(realOutput, "w");

  // The terminal's side reads everything, so no write waits for a full buffer.
  std::atomic<long> received{0};
  std::thread drain([&] {
    char buffer[65536];
    for (;;) {
      ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      received += got;
    }
  });

  console::BindConsole();
  long startWrites = outputWrites, startBytes = outputBytes;
  server::ShowStartScreen();
  long screenWrites = outputWrites - startWrites, screenBytes = outputBytes - startBytes;

  Figures fitting, scrollingRealistic, scrollingVaried;
  for (int number = 1; number <= 12; ++number) Measure(fitting, number, false);  // rows 8 to 19
  // The 13th line ends on the bottom row: its line end scrolls, as does every one after it.
  for (int number = 13; number <= 212; ++number) Measure(scrollingRealistic, number, false);
  for (int number = 213; number <= 412; ++number) Measure(scrollingVaried, number, true);

  // A short stall: the key wait runs, as in the server, to send what waited once the
  // terminal takes bytes again.
  std::thread keys([] {
    while (console::ReadKeyChar() != 'q') {
    }
  });
  long stallBytes[2] = {}, stallWrites[2] = {}, stallRefused[2] = {};
  int number = 413;
  for (int stall = 0; stall < 2; ++stall) {
    const long bytesBefore = outputBytes, writesBefore = outputWrites, refusedBefore = refusedWrites;
    tcflow(slave, TCOOFF);
    for (int line = 0; line < (stall == 0 ? 1 : 3); ++line) {
      std::lock_guard<sys::Lock> statement(console::ConsoleLock);
      console::ConsoleWriteLine(text::ShortText(LogLine(number++, false)));
    }
    tcflow(slave, TCOON);
    // Settled: no byte for half a second, within five.
    long settled = outputBytes;
    for (int quiet = 0, waited = 0; quiet < 50 && waited < 500; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      quiet = outputBytes == settled ? quiet + 1 : 0;
      settled = outputBytes;
    }
    stallBytes[stall] = outputBytes - bytesBefore;
    stallWrites[stall] = outputWrites - writesBefore;
    stallRefused[stall] = refusedWrites - refusedBefore;
  }
  // The key wait ends, so that the terminal is held open by nothing once released.
  ssize_t typed = write(master, "q", 1);
  (void)typed;
  keys.join();

  std::lock_guard<sys::Lock> last(console::ConsoleLock);
  server::RestoreScreen();
  console::ReleaseConsole();
  dup2(realInput, STDIN_FILENO);
  dup2(realOutput, STDOUT_FILENO);
  close(slave);
  // Hanging up the slave side ends the reader.
  drain.join();
  close(master);

  std::fprintf(report, "console_render_bench: 60-character ConsoleWriteLine into the 75 x 13 log window\n");
  std::fprintf(report, "start screen: %ld write(2) calls for %ld bytes (statements of ShowStartScreen)\n",
               screenWrites, screenBytes);
  Print(report, "line that fits (no scroll):", fitting);
  Print(report, "line that scrolls, log lines alike:", scrollingRealistic);
  Print(report, "line that scrolls, every cell differs:", scrollingVaried);
  for (int stall = 0; stall < 2; ++stall)
    std::fprintf(report, "%s during a short stall, and the repair: %ld bytes in %ld write(2) calls (%ld took nothing)\n",
                 stall == 0 ? "one line" : "three lines", stallBytes[stall], stallWrites[stall], stallRefused[stall]);
  std::fprintf(report, "bytes read by the terminal side: %ld\n", static_cast<long>(received));
  std::fclose(report);
  return 0;
}
