// Serving one client at a time beside serving with --parallel: the real program, headless,
// and the floor (minimal_server, the same work per connection in plain C) in the same two
// modes, each started afresh for each of three loads over IPv4:
//   sequential  - queries one after the other;
//   burst       - 40 clients connecting at once;
//   behind      - the same 40 once 200 silent clients (connected, sending nothing) are
//                 in, which stay until the 40 are done;
//   crowds      - 3,000 and 10,000 clients at once from one thread over epoll (each
//                 server's parallel mode alone: one at a time would take minutes).
// For each: answers received and exact (the program's: the request line, then the reply
// file's five lines, each with CR LF; the floor's: the bytes sent), the time from the
// first connect to the last answer, each client's connect to answer (the close after it)
// as median and max, and the processor time of the whole process per connection it took
// ("Request from: " lines): the schedstat sum over its threads, and utime + stime (clock
// ticks, coarse, but it keeps the time of threads that have ended). Prints figures only.
// A client gives up after 60 s; one at a time, the 40 behind the silent ones mostly do.
// With --runs N each server meets each load N times, in turns, and the run with the median
// processor time per connection is shown, with the spread of that figure, and the ratio to
// the floor taken run by run. With --paired the sequential queries go to all four servers
// at once, each from a client of its own, so that whatever else the machine does weighs
// on all alike: the ratio run by run is then the steadier figure.
// Usage: parallel_bench [--sequential N] [--runs N] [--paired] [--only relmark|floor]
//                       [--load sequential|burst|behind|crowds] [path of relmark] [path of the floor]
// (without --load every load but the crowds)
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/crowd_client.h"
#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

constexpr int BurstClients = 40;
constexpr int SilentClients = 200;
constexpr auto ClientLimit = 60s;
constexpr auto SilentConnectLimit = 3s;

const std::string ReplyFile = " : USERID : UNIX : bench\r\n";
const std::string ReplyTail = " : USERID : UNIX : bench\r\n\r\n\r\n\r\n\r\n";

// Processor time summed over every thread the process has now (the existing figure).
double SchedstatMs(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* entries = opendir(tasks.c_str());
  if (!entries) return -1;
  while (dirent* entry = readdir(entries)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    double onCpuNs = 0;
    if (schedstat >> onCpuNs) total += onCpuNs / 1e6;
  }
  closedir(entries);
  return total;
}

struct Subject {
  const char* name;
  bool floor;
  bool parallel;
};

const Subject Subjects[] = {
    {"relmark", false, false}, {"relmark --parallel", false, true}, {"floor", true, false}, {"floor --parallel", true, true}};

struct Outcome {
  bool connected = false;
  bool timedOut = false;  // connected, but neither an answer nor a close within the limit
  bool answered = false;
  bool exact = false;
  Clock::time_point connectAt{};
  Clock::time_point answeredAt{};
};

std::string RequestOf(int client) { return std::to_string(40000 + client) + ", 113\r\n"; }

std::string ExpectedAnswer(const Subject& subject, const std::string& request) {
  return subject.floor ? request : request.substr(0, request.size() - 2) + ReplyTail;
}

Outcome Ask(const Subject& subject, uint16_t port, int client) {
  Outcome outcome;
  const Clock::time_point deadline = Clock::now() + ClientLimit;
  TcpClient connection;
  const bool connected = connection.Connect(port, ClientLimit);
  outcome.connectAt = connection.ConnectStartedAt();
  if (!connected) return outcome;
  outcome.connected = true;
  const std::string request = RequestOf(client);
  if (!connection.Send(request)) return outcome;
  Received got = connection.ReadUntilClosed(
      std::max(Milliseconds(1), std::chrono::duration_cast<Milliseconds>(deadline - Clock::now())));
  outcome.timedOut = got.timedOut;
  if (!got.closed || got.bytes.empty()) return outcome;
  outcome.answered = true;
  outcome.exact = got.bytes == ExpectedAnswer(subject, request);
  outcome.answeredAt = *got.closedAt;
  return outcome;
}

// Connections that send nothing, left open until destroyed; connects still under way go on
// in the kernel (a full listen queue drops their SYNs, and they are sent again).
struct SilentCrowd {
  std::vector<int> sockets;
  int connected = 0;
  SilentCrowd(uint16_t port, int count) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        continue;
      }
      sockets.push_back(fd);
    }
    // Until every connect has completed, or the limit: one at a time, most cannot.
    const Clock::time_point deadline = Clock::now() + SilentConnectLimit;
    std::vector<bool> done(sockets.size(), false);
    while (connected < static_cast<int>(sockets.size()) && Clock::now() < deadline) {
      std::vector<pollfd> waits;
      std::vector<size_t> which;
      for (size_t i = 0; i < sockets.size(); ++i)
        if (!done[i]) {
          waits.push_back({sockets[i], POLLOUT, 0});
          which.push_back(i);
        }
      if (poll(waits.data(), waits.size(), 50) <= 0) continue;
      for (size_t w = 0; w < waits.size(); ++w) {
        if (!waits[w].revents) continue;
        done[which[w]] = true;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(waits[w].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ++connected;
      }
    }
  }
  SilentCrowd(const SilentCrowd&) = delete;
  SilentCrowd& operator=(const SilentCrowd&) = delete;
  ~SilentCrowd() {
    for (int fd : sockets) close(fd);
  }
};

struct Figures {
  int clients = 0;
  int answered = 0;
  int exact = 0;
  int notConnected = 0;
  int closedUnanswered = 0;
  int timedOut = 0;
  double firstConnectToLastAnswerMs = -1;
  double medianMs = -1;
  double maxMs = -1;
  int taken = 0;  // "Request from: " lines during the load
  double schedstatMs = 0;
  long ticks = 0;
  int silentConnected = -1;
  bool started = false;
  // With several runs: the spread of the schedstat figure per connection over them.
  double lowestMsPerConnection = -1;
  double highestMsPerConnection = -1;
};

double MsPerConnection(const Figures& figures) { return figures.taken > 0 ? figures.schedstatMs / figures.taken : 0; }

// The run with the median processor time per connection, and the spread of that figure.
Figures MedianRun(std::vector<Figures> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Figures& a, const Figures& b) { return MsPerConnection(a) < MsPerConnection(b); });
  Figures median = runs[runs.size() / 2];
  median.lowestMsPerConnection = MsPerConnection(runs.front());
  median.highestMsPerConnection = MsPerConnection(runs.back());
  return median;
}

int CountRequestLines(const ProgramProcess& server) {
  int count = 0;
  for (const OutputLine& line : server.Lines())
    if (line.text.rfind("Request from: ", 0) == 0) ++count;
  return count;
}

Figures Summarise(const std::vector<Outcome>& outcomes) {
  Figures figures;
  figures.clients = static_cast<int>(outcomes.size());
  std::vector<double> ms;
  Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
  for (const Outcome& outcome : outcomes) {
    first = std::min(first, outcome.connectAt);
    figures.notConnected += !outcome.connected;
    figures.timedOut += outcome.timedOut;
    figures.closedUnanswered += outcome.connected && !outcome.timedOut && !outcome.answered;
    if (!outcome.answered) continue;
    ++figures.answered;
    figures.exact += outcome.exact;
    last = std::max(last, outcome.answeredAt);
    ms.push_back(MsBetween(outcome.connectAt, outcome.answeredAt));
  }
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    figures.medianMs = ms[ms.size() / 2];
    figures.maxMs = ms.back();
    figures.firstConnectToLastAnswerMs = MsBetween(first, last);
  }
  return figures;
}

std::vector<Outcome> Burst(const Subject& subject, uint16_t port) {
  std::vector<Outcome> outcomes(BurstClients);
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < BurstClients; ++c)
    clients.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      outcomes[static_cast<size_t>(c)] = Ask(subject, port, c);
    });
  go = true;
  for (std::thread& client : clients) client.join();
  return outcomes;
}

// Thousands at once, each outcome timed from the first connect.
std::vector<Outcome> Crowded(const Subject& subject, uint16_t port, int count) {
  Crowd crowd;
  crowd.count = count;
  crowd.deadline = ClientLimit;
  Clock::time_point startedAt;
  const std::vector<CrowdAnswer> answers = AskCrowd(port, crowd, &startedAt);
  std::vector<Outcome> outcomes(answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    const CrowdAnswer& answer = answers[i];
    Outcome& outcome = outcomes[i];
    outcome.connected = true;
    outcome.connectAt = startedAt;
    outcome.timedOut = !answer.closed && answer.answeredAfterMs < 0;
    if (!answer.closed || answer.bytes.empty()) continue;
    outcome.answered = true;
    outcome.exact = answer.bytes == ExpectedAnswer(subject, answer.request + "\r\n");
    outcome.answeredAt = startedAt + std::chrono::microseconds(static_cast<int64_t>(answer.answeredAfterMs * 1000));
  }
  return outcomes;
}

enum class Load { Sequential, Burst, Behind, ThreeThousand, TenThousand };

// One server started afresh in a scratch directory (the program as a copy beside the reply
// file), warmed up by one query.
struct Running {
  std::string directory;
  ProgramProcess server;
  std::optional<uint16_t> port;
  bool ready = false;
  ~Running() {
    if (server.Running() && server.SendSignal(SIGKILL)) server.WaitForExit(5000ms);
    if (!directory.empty()) RemoveDirectory(directory);
  }
};

bool IsCrowd(Load load) { return load == Load::ThreeThousand || load == Load::TenThousand; }

void Start(const Subject& subject, Load load, const std::string& program, const std::string& floor, Running& running) {
  running.directory = MakeScratchDirectory("relmark-parallel-bench");
  const std::string copy = running.directory + "/relmark";
  if (running.directory.empty() || (!subject.floor && !CopyExecutable(program, copy)) ||
      !WriteFileBytes(running.directory + "/msgfile.txt", ReplyFile))
    return;
  std::vector<std::string> arguments;
  if (subject.parallel) arguments.push_back("--parallel");
  arguments.push_back("0");
  running.port = running.server.Start(subject.floor ? floor : copy, arguments, running.directory)
                     ? running.server.WaitForListeningPort(5000ms)
                     : std::nullopt;
  running.ready = running.port && (!IsCrowd(load) || subject.parallel) && Ask(subject, *running.port, 999).exact;
}

// One load on a running server.
Figures RunLoad(const Subject& subject, Load load, int sequentialQueries, Running& running) {
  Figures figures;
  if (!running.ready) return figures;
  const uint16_t port = *running.port;
  const int takenBefore = CountRequestLines(running.server);
  const double cpuBefore = SchedstatMs(running.server.Pid());
  const long ticksBefore = running.server.CpuTicks();
  std::vector<Outcome> outcomes;
  int silentConnected = -1;
  if (load == Load::Sequential) {
    for (int i = 0; i < sequentialQueries; ++i) outcomes.push_back(Ask(subject, port, i));
  } else if (load == Load::Burst) {
    outcomes = Burst(subject, port);
  } else if (IsCrowd(load)) {
    outcomes = Crowded(subject, port, load == Load::ThreeThousand ? 3000 : 10000);
  } else {
    SilentCrowd crowd(port, SilentClients);
    outcomes = Burst(subject, port);
    silentConnected = crowd.connected;
  }
  const double cpuAfter = SchedstatMs(running.server.Pid());
  const long ticksAfter = running.server.CpuTicks();
  figures = Summarise(outcomes);
  figures.started = true;
  figures.silentConnected = silentConnected;
  figures.taken = CountRequestLines(running.server) - takenBefore;
  figures.schedstatMs = cpuAfter - cpuBefore;
  figures.ticks = ticksAfter - ticksBefore;
  return figures;
}

Figures Measure(const Subject& subject, Load load, int sequentialQueries, const std::string& program,
                const std::string& floor) {
  Running running;
  Start(subject, load, program, floor, running);
  return RunLoad(subject, load, sequentialQueries, running);
}

// Every server at once, each with a client of its own: a busy moment of the machine falls
// on all of them alike, so that their ratio holds steadier than their figures do.
std::vector<Figures> MeasurePaired(const std::vector<const Subject*>& subjects, Load load, int sequentialQueries,
                                   const std::string& program, const std::string& floor) {
  std::vector<Running> running(subjects.size());
  for (size_t i = 0; i < subjects.size(); ++i) Start(*subjects[i], load, program, floor, running[i]);
  std::vector<Figures> figures(subjects.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < subjects.size(); ++i)
    clients.emplace_back([&, i] { figures[i] = RunLoad(*subjects[i], load, sequentialQueries, running[i]); });
  for (std::thread& client : clients) client.join();
  return figures;
}

void PrintTable(const char* title, const std::vector<const Subject*>& subjects, const std::vector<Figures>& figures) {
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  std::printf("\n%s\n%-44s", title, "");
  for (const Subject* subject : subjects) std::printf(" %22s", subject->name);
  std::printf("\n");
  auto row = [&](const char* label, auto cell) {
    std::printf("%-44s", label);
    for (size_t i = 0; i < figures.size(); ++i) {
      char text[64] = "not started";
      if (figures[i].started) cell(figures[i], subjects[i], text, sizeof text);
      std::printf(" %22s", text);
    }
    std::printf("\n");
  };
  row("answered / exact / clients", [](const Figures& f, const Subject*, char* text, size_t size) {
    std::snprintf(text, size, "%d / %d / %d", f.answered, f.exact, f.clients);
  });
  row("unanswered: no connect / closed / no close", [](const Figures& f, const Subject*, char* text, size_t size) {
    std::snprintf(text, size, "%d / %d / %d", f.notConnected, f.closedUnanswered, f.timedOut);
  });
  if (figures[0].silentConnected >= 0)
    row("silent clients connected before the 40", [](const Figures& f, const Subject*, char* text, size_t size) {
      std::snprintf(text, size, "%d of %d", f.silentConnected, SilentClients);
    });
  row("first connect to last answer, ms", [](const Figures& f, const Subject*, char* text, size_t size) {
    std::snprintf(text, size, "%.0f", f.firstConnectToLastAnswerMs);
  });
  row("connect to answer, median / max, ms", [](const Figures& f, const Subject*, char* text, size_t size) {
    std::snprintf(text, size, "%.0f / %.0f", f.medianMs, f.maxMs);
  });
  row("connections taken (Request from: lines)", [](const Figures& f, const Subject*, char* text, size_t size) {
    std::snprintf(text, size, "%d", f.taken);
  });
  row("processor ms per connection, schedstat", [](const Figures& f, const Subject*, char* text, size_t size) {
    if (f.highestMsPerConnection > f.lowestMsPerConnection)
      std::snprintf(text, size, "%.3f (%.3f-%.3f)", MsPerConnection(f), f.lowestMsPerConnection,
                    f.highestMsPerConnection);
    else
      std::snprintf(text, size, "%.3f", MsPerConnection(f));
  });
  row("processor ms per connection, utime+stime", [&](const Figures& f, const Subject*, char* text, size_t size) {
    std::snprintf(text, size, "%.2f (%ld ticks)", f.taken > 0 ? f.ticks * 1000.0 / ticksPerSecond / f.taken : 0.0,
                  f.ticks);
  });
  // Each mode of the program beside the floor's same mode.
  if (subjects.size() == 4) {
    std::printf("%-44s", "schedstat per connection / the floor's");
    for (size_t i = 0; i < 2; ++i) {
      if (!figures[i].started) {
        std::printf(" %22s", "-");
        continue;
      }
      const Figures &mine = figures[i], &floor = figures[i + 2];
      if (mine.taken > 0 && floor.taken > 0 && floor.schedstatMs > 0)
        std::printf(" %21.2fx", MsPerConnection(mine) / MsPerConnection(floor));
      else
        std::printf(" %22s", "-");
    }
    std::printf("\n");
  }
}

// The ratio to the floor's taken run by run (its runs side by side with the floor's, or
// next to them in turns), as median and spread.
void PrintRatios(std::vector<std::vector<double>> ratios) {
  std::printf("%-44s", "the same, run by run: median (lowest-highest)");
  for (std::vector<double>& mode : ratios) {
    if (mode.empty()) {
      std::printf(" %22s", "-");
      continue;
    }
    std::sort(mode.begin(), mode.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2fx (%.2f-%.2f)", mode[mode.size() / 2], mode.front(), mode.back());
    std::printf(" %22s", text);
  }
  std::printf("\n");
}

std::string Absolute(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : path;
}

}  // namespace

int main(int argc, char** argv) {
  int sequentialQueries = 100;
  int repeats = 1;
  std::string chosen;
  std::string only;
  bool paired = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--sequential" && i + 1 < argc) sequentialQueries = std::max(1, std::atoi(argv[++i]));
    else if (argument == "--only" && i + 1 < argc) only = argv[++i];
    else if (argument == "--runs" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
    else if (argument == "--load" && i + 1 < argc) chosen = argv[++i];
    else if (argument == "--paired") paired = true;
    else paths.push_back(argument);
  }
  const std::string program = Absolute(paths.size() > 0 ? paths[0].c_str() : RELMARK_BINARY);
  const std::string floor = Absolute(paths.size() > 1 ? paths[1].c_str() : RELMARK_FLOOR_BINARY);
  std::vector<const Subject*> subjects;
  for (const Subject& subject : Subjects)
    if (only.empty() || (only == "floor") == subject.floor) subjects.push_back(&subject);
  std::printf("one at a time and --parallel side by side: %s beside the floor %s, over IPv4\n", program.c_str(),
              floor.c_str());

  const struct {
    Load load;
    const char* name;
    std::string title;
  } loads[] = {{Load::Sequential, "sequential", std::to_string(sequentialQueries) + " sequential queries"},
               {Load::Burst, "burst", std::to_string(BurstClients) + " clients at once"},
               {Load::Behind, "behind", std::to_string(BurstClients) + " clients at once behind " + std::to_string(SilentClients) +
                                  " silent ones (the time from the first of the 40)"},
               {Load::ThreeThousand, "crowds", "3,000 clients at once (parallel modes alone)"},
               {Load::TenThousand, "crowds", "10,000 clients at once (parallel modes alone)"}};
  const std::string limited = RaiseOwnDescriptorLimit(10000 + 200);
  if (!limited.empty()) std::printf("%s: the crowds will fall short\n", limited.c_str());
  for (const auto& [load, name, title] : loads) {
    if (chosen.empty() ? std::string(name) == "crowds" : chosen != name) continue;
    // The runs of the servers take turns, so that a busy moment of the machine falls on all.
    std::vector<std::vector<Figures>> runs(subjects.size());
    std::vector<std::vector<double>> ratios(2);  // each mode's ratio to the floor's, run by run
    for (int run = 0; run < repeats; ++run) {
      std::vector<Figures> each;
      if (paired && load == Load::Sequential) {
        each = MeasurePaired(subjects, load, sequentialQueries, program, floor);
      } else {
        for (const Subject* subject : subjects) each.push_back(Measure(*subject, load, sequentialQueries, program, floor));
      }
      for (size_t i = 0; i < subjects.size(); ++i) runs[i].push_back(each[i]);
      if (subjects.size() == 4)
        for (size_t mode = 0; mode < 2; ++mode)
          if (MsPerConnection(each[mode + 2]) > 0)
            ratios[mode].push_back(MsPerConnection(each[mode]) / MsPerConnection(each[mode + 2]));
    }
    std::vector<Figures> figures;
    for (const std::vector<Figures>& subjectRuns : runs) figures.push_back(MedianRun(subjectRuns));
    const bool together = paired && load == Load::Sequential;
    PrintTable((title + (together ? ", every server at once" : "") +
                (repeats > 1 ? ", the run of median processor time of " + std::to_string(repeats) : ""))
                   .c_str(),
               subjects, figures);
    if (repeats > 1 && (!ratios[0].empty() || !ratios[1].empty())) PrintRatios(ratios);
    std::fflush(stdout);
  }
  return 0;
}
