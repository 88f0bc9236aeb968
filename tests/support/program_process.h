// A program run as a child process with its standard output read line by line: for tests
// and benchmarks that drive the real program from outside. Needs no test framework.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace support {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Milliseconds from `from` to `to`, with fractions.
double MsBetween(Clock::time_point from, Clock::time_point to);

struct OutputLine {
  std::string text;  // without its line end
  Clock::time_point arrival;
};

struct ProcessStatus {
  long residentKb = -1;      // VmRSS
  long peakResidentKb = -1;  // VmHWM
  int threads = -1;
};

class ProgramProcess {
 public:
  ProgramProcess() = default;
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  // A child still running is killed (SIGKILL) and reaped.
  ~ProgramProcess();

  // Starts `program` with `arguments` (those after the name) in `directory`. Standard
  // output goes into a pipe read by a thread of this object; standard input is a pipe
  // held open and never written; standard error is inherited. Only descriptors 0-2 pass.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& directory);
  // Before Start: these descriptors of the caller pass to the child as 3, 4, ... in this
  // order, as a service manager passes its sockets.
  void PassDescriptors(std::vector<int> descriptors) { passed_ = std::move(descriptors); }

  pid_t Pid() const { return pid_; }

  // The next line not yet taken, waiting for it up to `timeout`.
  std::optional<OutputLine> NextLine(Milliseconds timeout);
  // Takes lines until one contains `needle` and gives that one; nullopt after `timeout`.
  std::optional<OutputLine> WaitForLine(std::string_view needle, Milliseconds timeout);
  // Every line so far, taken or not.
  std::vector<OutputLine> Lines() const;
  // Every byte read from standard output so far.
  std::string Output() const;
  // Whether standard output has reached its end, waiting up to `timeout`.
  bool WaitForOutputEnd(Milliseconds timeout);

  bool SendSignal(int signalNumber);
  // The wait status once the child has ended, or nullopt after `timeout`.
  std::optional<int> WaitForExit(Milliseconds timeout);
  bool Running() const { return pid_ > 0 && !status_; }

  // Entries of /proc/PID/fd; -1 when it cannot be read.
  int CountOpenDescriptors() const;
  ProcessStatus ReadStatus() const;
  // utime + stime of the whole process, in clock ticks; -1 when unreadable.
  long CpuTicks() const;
  // The TCP port the process listens on, found through its socket inodes.
  std::optional<uint16_t> ListeningPort() const;
  std::optional<uint16_t> WaitForListeningPort(Milliseconds timeout) const;
  // The same for its IPv6 listening socket alone.
  std::optional<uint16_t> ListeningIPv6Port() const;
  std::optional<uint16_t> WaitForListeningIPv6Port(Milliseconds timeout) const;
  // The descriptor numbers of its listening TCP sockets (both families), in order.
  std::vector<int> ListeningDescriptors() const;
  // How many TCP sockets it holds that are not listening (connected, or closing); -1
  // when it is not running.
  int CountConnections() const;

 private:
  void ReadOutput(int descriptor);

  pid_t pid_ = -1;
  std::vector<int> passed_;
  std::optional<int> status_;
  int inputWriteEnd_ = -1;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string partial_;
  std::vector<OutputLine> lines_;
  size_t taken_ = 0;
  bool ended_ = false;
};

// Whether process `pid` (not necessarily a child) holds a socket listening on TCP `port`.
bool PortListens(pid_t pid, uint16_t port);

// utime + stime of the whole process `pid`, in clock ticks; -1 when unreadable.
long CpuTicksOf(pid_t pid);
// How often the threads of `pid` have given up the processor to wait, summed over those it
// has now; -1 when unreadable. Unchanged over a time: none of them woke.
long VoluntarySwitchesOf(pid_t pid);

// A new, empty directory under the system's temporary directory.
std::string MakeScratchDirectory(std::string_view prefix);
void RemoveDirectory(const std::string& path);
bool WriteFileBytes(const std::string& path, std::string_view bytes);
bool CopyExecutable(const std::string& from, const std::string& to);
// A pipe whose writing end (ends[1]) is full, a reader that never reads: 4 kB of 'f',
// the end blocking again for the program as any pipe is. False when none could be made.
bool MakeFullPipe(int (&ends)[2]);

}  // namespace support
