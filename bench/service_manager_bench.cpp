// Figures of the program under a service manager: from the connection that makes
// systemd-socket-activate start it to its answer; from its start to READY=1 and to the
// first connect its listening socket takes; and its wake-ups while idle, with and without
// a watchdog. A datagram socket of this program's own stands for the manager.
// Usage: service_manager_bench [--runs N] [--idle-seconds S] [path of relmark]
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

// Holds one value per run that gave a result, so the printed number of runs can be lower than the
// number asked for.
struct Figures {
  std::vector<double> values;
  void Print(const char* what) {
    if (values.empty()) {
      std::printf("%-52s no figures\n", what);
      return;
    }
    // Sorts the values in place. The median is the element at size / 2, the upper of the middle
    // two for an even count: the sixth smallest of 10.
    std::sort(values.begin(), values.end());
    std::printf("%-52s min %7.1f  median %7.1f  max %7.1f ms (%zu runs)\n", what, values.front(),
                values[values.size() / 2], values.back(), values.size());
  }
};

// A directory of its own for each use, removed on every way out of the scope. directory must stay
// declared before program, whose initialiser reads it. A process declared after the Scratch is
// destroyed before the directory goes.
struct Scratch {
  std::string directory = MakeScratchDirectory("relmark-service-bench");
  std::string program = directory + "/relmark";
  ~Scratch() { RemoveDirectory(directory); }
  bool Ready(const std::string& binary) {
    // The empty test comes first: without a directory, program would be "/relmark" and the copy
    // would go to the root.
    return !directory.empty() && CopyExecutable(binary, program) && WriteFileBytes(directory + "/msgfile.txt", "A\r\n");
  }
};

// A bound datagram socket; the arrival of the first message that starts with `prefix`.
int BindDatagram(const std::string& path) {
  // Close-on-exec keeps the descriptor out of the programs started later.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the copy stops one byte short, so the path always ends in a NUL; a
  // longer path is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Polls in slices of 50 ms to look at the deadline again, so it can overrun by about one slice. A
// message ends the poll at once, so the slices do not blur the arrival time.
std::optional<Clock::time_point> WaitForMessage(int fd, const std::string& prefix, Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 50) <= 0) continue;
    char block[512];
    ssize_t got = recv(fd, block, sizeof block, 0);
    // True only when the prefix is at the very start: "READY=1\nSTATUS=up" matches. Other messages
    // are read and dropped. One recv takes one whole datagram, and a cut at 512 bytes does not
    // touch its start.
    if (got > 0 && std::string(block, static_cast<size_t>(got)).rfind(prefix, 0) == 0) return Clock::now();
  }
  return std::nullopt;
}

void StopProgram(ProgramProcess& process) {
  process.SendSignal(SIGTERM);
  process.WaitForExit(8000ms);
}

// The connection that starts the program, from its connect to the answer's first byte.
void FirstAnswerUnderSocketActivation(const std::string& binary, int runs) {
  Figures figures;
  // Only this set of figures is skipped; main goes on to the other two.
  if (access("/usr/bin/systemd-socket-activate", X_OK) != 0) {
    std::printf("systemd-socket-activate is not installed: no socket activation figures\n");
    return;
  }
  for (int run = 0; run < runs; ++run) {
    Scratch scratch;
    if (!scratch.Ready(binary)) return;
    const uint16_t port = FreeTcpPort();
    // The shell replaces itself by exec, so the process started here becomes the activation tool
    // without a change of pid, and the later SIGTERM is not left with a waiting shell.
    ProgramProcess process;
    // Its own lines (listening, execing) are left out.
    process.Start("/bin/sh",
                  {"-c", "exec 2>/dev/null; exec /usr/bin/systemd-socket-activate \"$@\"", "sh", "-l",
                   "127.0.0.1:" + std::to_string(port), scratch.program, "113"},
                  scratch.directory);
    // An empty result also differs from port, so a time-out drops the run just as a different port
    // does.
    if (process.WaitForListeningPort(5000ms) != port) continue;
    TcpClient client;
    if (!client.Connect(port)) continue;
    client.Send("bench\r\n");
    Received answer = client.ReadUntilClosed(5000ms);
    // Counted from the start of the connect, so the program's whole start-up is inside the figure.
    if (answer.firstByteAt) figures.values.push_back(MsBetween(answer.connectStartedAt, *answer.firstByteAt));
    StopProgram(process);
  }
  figures.Print("socket activation: connect to first answer byte");
  std::printf("%-52s (of which 200 ms is the pause before the receive)\n", "");
}

// A connect every half millisecond from the start: the first that succeeds is the moment
// the socket listens, as a client sees it.
void StartToReadyAndListening(const std::string& binary, int runs) {
  Figures ready, listening;
  for (int run = 0; run < runs; ++run) {
    Scratch scratch;
    if (!scratch.Ready(binary)) return;
    const std::string path = scratch.directory + "/notify";
    // Bound before the program starts: a READY=1 sent before the wait below begins is then held in
    // the socket's queue.
    int manager = BindDatagram(path);
    if (manager < 0) return;
    const uint16_t port = FreeTcpPort();
    ProgramProcess process;
    // Taken before the launch, so process creation and the exec through env are part of both
    // figures.
    const Clock::time_point startedAt = Clock::now();
    process.Start("/usr/bin/env", {"NOTIFY_SOCKET=" + path, scratch.program, std::to_string(port)}, scratch.directory);
    // Written by the prober alone and read here only after the join, so it needs no lock.
    std::optional<Clock::time_point> listeningAt;
    std::thread prober([&] {
      // Stops at the first success or after 5 s, which also bounds the join below.
      while (!listeningAt && MsBetween(startedAt, Clock::now()) < 5000) {
        TcpClient probe;
        // Records when the successful connect began, not when it returned, so the connect's own
        // duration stays out of the figure.
        if (probe.Connect(port, 1ms)) listeningAt = probe.ConnectStartedAt();
        else std::this_thread::sleep_for(500us);
      }
    });
    // Runs beside the prober, so neither event has to wait for the other to be timed. Each is kept
    // on its own, and a run may yield one without the other.
    std::optional<Clock::time_point> readyAt = WaitForMessage(manager, "READY=1", 5000ms);
    prober.join();
    if (readyAt) ready.values.push_back(MsBetween(startedAt, *readyAt));
    if (listeningAt) listening.values.push_back(MsBetween(startedAt, *listeningAt));
    StopProgram(process);
    close(manager);
  }
  listening.Print("start to the first connect the socket takes");
  ready.Print("start to READY=1");
}

// Sums voluntary and involuntary switches over the threads alive now; -1 when the process has no
// readable task directory.
long ContextSwitches(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* entries = opendir(tasks.c_str());
  if (!entries) return -1;
  while (dirent* entry = readdir(entries)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string key;
    // Goes through the file word by word; whatever is not one of the two labels is passed over,
    // values included.
    while (status >> key) {
      long value = 0;
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> value;
        total += value;
      }
    }
  }
  closedir(entries);
  return total;
}

// Both programs idle side by side; every wake-up of a thread is a context switch.
void IdleWakeUps(const std::string& binary, int seconds) {
  Scratch scratch;
  if (!scratch.Ready(binary)) return;
  const std::string path = scratch.directory + "/notify";
  int manager = BindDatagram(path);
  ProgramProcess watched, plain;
  const uint16_t watchedPort = FreeTcpPort();
  watched.Start("/usr/bin/env", {"NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=20000000", scratch.program,
                                 std::to_string(watchedPort)},
                scratch.directory);
  const uint16_t plainPort = FreeTcpPort();
  plain.Start(scratch.program, {std::to_string(plainPort)}, scratch.directory);
  if (!watched.WaitForListeningPort(5000ms) || !plain.WaitForListeningPort(5000ms)) return;
  // Lets the work of starting up settle before the first count.
  std::this_thread::sleep_for(1s);
  // Both counts are taken before the one shared sleep, so the two programs are measured over the
  // same stretch of time.
  const long watchedBefore = ContextSwitches(watched.Pid()), plainBefore = ContextSwitches(plain.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Scales to a minute: 7 switches in 30 s are printed as 14.0. main keeps seconds at 1 or more,
  // so the division is defined.
  const double perMinute = 60.0 / seconds;
  std::printf("%-52s %.1f a minute (WatchdogSec=20s: a ping every 10 s)\n", "idle wake-ups with a watchdog",
              static_cast<double>(ContextSwitches(watched.Pid()) - watchedBefore) * perMinute);
  std::printf("%-52s %.1f a minute\n", "idle wake-ups without one",
              static_cast<double>(ContextSwitches(plain.Pid()) - plainBefore) * perMinute);
  // The manager's socket is closed only after the watched program has been told to stop, so its
  // pings have a receiver for the whole measurement.
  StopProgram(watched);
  StopProgram(plain);
  close(manager);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, idleSeconds = 60;
  std::string binary = RELMARK_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // atoi gives 0 for text that is not a number: with 0 runs the loops are skipped and "no
    // figures" is printed, while the idle time is raised to 1 s.
    if (argument == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (argument == "--idle-seconds" && i + 1 < argc) idleSeconds = std::max(1, std::atoi(argv[++i]));
    else binary = argument;
  }
  // One after the other, so that the programs of one measurement do not compete with those of the
  // next.
  FirstAnswerUnderSocketActivation(binary, runs);
  StartToReadyAndListening(binary, runs);
  IdleWakeUps(binary, idleSeconds);
  return 0;
}
