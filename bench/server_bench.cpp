// Server figures from outside: the real program, headless on a free port, driven over
// TCP. Latency of sequential queries, connections per second under 20 concurrent clients,
// memory, processor time per connection and what it costs while idle. The sequential
// queries and their processor time are measured for each family asked for, in one run.
// Usage: server_bench [--family ipv4|ipv6|both] [path of relmark]
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

// Each answered query takes at least the 200 ms pause, so one family's sequential phase lasts 24 s
// or more (120 x 0.2 s).
constexpr int SequentialQueries = 120;
constexpr int ConcurrentClients = 20;
constexpr auto ConcurrentPhase = 10s;
constexpr auto IdlePhase = 10s;
// Subtracted from the connect-to-close figures, which are doubles in milliseconds, so this is a
// plain number and not a chrono duration.
constexpr double RequestPauseMs = 200.0;

const char Request[] = "bench\r\n";

// Processor time and context switches summed over every thread of the process.
struct ThreadTotals {
  // Both fields are running totals since each thread began, so a figure is the difference of two
  // readings. A thread that ends between them takes its share out of the second.
  double cpuMs = 0;
  long switches = 0;
};

// Walks the process's task directory, one entry per thread. If the directory cannot be opened the
// totals stay zero, which looks the same as a process that has done nothing.
ThreadTotals ReadThreadTotals(pid_t pid) {
  ThreadTotals totals;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* entries = opendir(tasks.c_str());
  if (!entries) return totals;
  while (dirent* entry = readdir(entries)) {
    // Passes over "." and ".."; thread entries are plain numbers.
    if (entry->d_name[0] == '.') continue;
    std::string task = tasks + "/" + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    double onCpuNs = 0;
    // The first field of schedstat is the time spent on a processor in nanoseconds: 2,500,000
    // becomes 2.5 ms. A thread that ended since readdir leaves the stream unreadable and adds
    // nothing.
    if (schedstat >> onCpuNs) totals.cpuMs += onCpuNs / 1e6;
    std::ifstream status(task + "/status");
    std::string key;
    while (status >> key) {
      long value = 0;
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        status >> value;
        totals.switches += value;
      }
      // Drops the rest of the line, so that the next word read is again a label and not a leftover
      // value.
      status.ignore(1 << 20, '\n');
    }
  }
  closedir(entries);
  return totals;
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The -1 times mean "not measured"; callers look at answered first and leave the times of a failed
// query out of their figures.
struct Query {
  bool answered = false;
  double connectToFirstByteMs = -1;
  double connectToCloseMs = -1;
};

enum class Family { IPv4, IPv6 };

const char* FamilyName(Family family) { return family == Family::IPv6 ? "IPv6 [::1]" : "IPv4 127.0.0.1"; }

// One query on a connection of its own. The same wait is given to the connect and again to the
// read, so it does not bound the two together.
Query Ask(uint16_t port, Milliseconds wait, Family family = Family::IPv4) {
  Query query;
  TcpClient client;
  if (!(family == Family::IPv6 ? client.ConnectIPv6(port, wait) : client.Connect(port, wait))) return query;
  client.Send(Request);
  Received got = client.ReadUntilClosed(wait);
  // Bytes without a close within the wait do not count as an answer, nor does a close without any
  // bytes.
  query.answered = got.closed && !got.bytes.empty();
  if (got.firstByteAt) query.connectToFirstByteMs = MsBetween(got.connectStartedAt, *got.firstByteAt);
  if (got.closedAt) query.connectToCloseMs = MsBetween(got.connectStartedAt, *got.closedAt);
  return query;
}

// Sequential queries over one family: latency above the floor and processor time.
// Returns the number answered.
int SequentialPhase(const ProgramProcess& server, uint16_t port, Family family, long ticksPerSecond) {
  // The two processor readings bracket the loop and nothing else, so the output below is not part
  // of what they measure.
  const ThreadTotals before = ReadThreadTotals(server.Pid());
  const long ticksBefore = server.CpuTicks();
  std::vector<double> toClose, toFirstByte;
  int unanswered = 0;
  for (int i = 0; i < SequentialQueries; ++i) {
    Query query = Ask(port, 3000ms, family);
    if (!query.answered) {
      // Unanswered queries add no latency, but the processor time the server spent on them stays
      // in the totals that are divided by the answered ones.
      ++unanswered;
      continue;
    }
    toClose.push_back(query.connectToCloseMs);
    toFirstByte.push_back(query.connectToFirstByteMs);
  }
  const ThreadTotals after = ReadThreadTotals(server.Pid());
  // Ticks are coarse. At 100 ticks a second, 6 ticks are 60 ms, which over 120 answers makes 500
  // ms per 1,000 connections; a single tick more or less moves that by about 83 ms. The
  // scheduler's nanosecond figure is printed beside it for that reason.
  const long ticks = server.CpuTicks() - ticksBefore;
  const double median = Percentile(toClose, 0.5), p95 = Percentile(toClose, 0.95);
  const int answered = static_cast<int>(toClose.size());
  std::printf("\nsequential queries over %s: %d (%d unanswered)\n", FamilyName(family), SequentialQueries, unanswered);
  std::printf("  connect to close: min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms\n", Percentile(toClose, 0),
              median, p95, Percentile(toClose, 1));
  std::printf("  connect to first byte: median %.1f ms\n", Percentile(toFirstByte, 0.5));
  std::printf("  above the 200 ms floor: median %.1f ms, p95 %.1f ms\n", median - RequestPauseMs, p95 - RequestPauseMs);
  std::printf("  processor time per 1,000 connections: %.1f ms (scheduler), %.0f ms (utime+stime, %ld ticks)\n",
              answered > 0 ? (after.cpuMs - before.cpuMs) * 1000.0 / answered : 0.0,
              answered > 0 ? ticks * 1000.0 / ticksPerSecond * 1000.0 / answered : 0.0, ticks);
  return answered;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Family> families = {Family::IPv4, Family::IPv6};
  // The option is recognised only as the first argument and with a value after it; without it both
  // families are measured.
  if (argc > 2 && std::string(argv[1]) == "--family") {
    const std::string chosen = argv[2];
    if (chosen == "ipv4") families = {Family::IPv4};
    else if (chosen == "ipv6") families = {Family::IPv6};
    else if (chosen != "both") {
      std::fprintf(stderr, "usage: server_bench [--family ipv4|ipv6|both] [path of relmark]\n");
      return 2;
    }
    // Moves the arguments up by two, so that the program path is argv[1] with or without the
    // option: "--family ipv6 ./relmark" leaves argc at 2 and argv[1] at "./relmark".
    argc -= 2;
    argv += 2;
  }
  const std::string program = argc > 1 ? argv[1] : RELMARK_BINARY;
  const std::string directory = MakeScratchDirectory("relmark-bench");
  const uint16_t port = FreeTcpPort();
  ProgramProcess server;
  // The checks run left to right, so nothing is started without a scratch directory and a port.
  if (directory.empty() || port == 0 || !server.Start(program, {std::to_string(port)}, directory)) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  // Waits for the printed line and then for the socket itself, as the first query below needs a
  // port that accepts connections.
  if (!server.WaitForLine("Relmark Server Active", 5000ms) || !server.WaitForListeningPort(5000ms)) {
    std::fprintf(stderr, "the server did not start listening on %u\n", port);
    return 1;
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  std::printf("relmark server benchmark: %s, headless, port %u\n\n", program.c_str(), port);

  // The first query sets up the resolver; memory is taken after it.
  Ask(port, 3000ms);
  // Kept until the end, where its resident size is printed beside the one after the load.
  const ProcessStatus idleStatus = server.ReadStatus();
  std::printf("after start: VmRSS %ld kB, threads %d, open descriptors %d\n", idleStatus.residentKb,
              idleStatus.threads, server.CountOpenDescriptors());

  // Sequential queries, one family after the other.
  int sequentialAnswered = 0;
  for (Family family : families) sequentialAnswered += SequentialPhase(server, port, family, ticksPerSecond);

  // Concurrent clients for a bounded time; each starts no query after the end of the phase.
  // With both families, the clients alternate between them.
  const ThreadTotals beforeConcurrent = ReadThreadTotals(server.Pid());
  const long ticksBeforeConcurrent = server.CpuTicks();
  // answered also counts queries that began in the phase and ended after it; answeredInPhase
  // leaves those out.
  std::atomic<int> answered{0}, answeredInPhase{0}, failed{0};
  std::mutex latenciesLock;
  std::vector<double> concurrentToClose;
  // One start and one end for all clients, fixed before the first thread exists.
  const Clock::time_point start = Clock::now(), end = start + ConcurrentPhase;
  std::atomic<long long> lastAnswerNs{0};
  std::vector<std::thread> clients;
  // With two families, even clients take the first and odd ones the second, ten each. The family
  // is copied into each thread; everything else is captured by reference and outlives the threads
  // because they are joined in this scope.
  for (int c = 0; c < ConcurrentClients; ++c)
    clients.emplace_back([&, family = families[static_cast<size_t>(c) % families.size()]] {
      while (Clock::now() < end) {
        // A full listen queue drops SYNs: a connect may take the kernel's retry times.
        Query query = Ask(port, 20000ms, family);
        if (!query.answered) {
          ++failed;
          continue;
        }
        ++answered;
        if (Clock::now() <= end) ++answeredInPhase;
        long long at = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        // Keeps the latest answer time without a lock. A failed exchange reloads seen: with at = 5
        // s, if another thread has just stored 6 s, the test 5 > 6 fails and the loop ends with
        // the larger value in place.
        for (long long seen = lastAnswerNs.load(); at > seen && !lastAnswerNs.compare_exchange_weak(seen, at);) {
        }
        // The vector is shared by all clients and needs the lock; after the joins it is read
        // without one.
        std::lock_guard<std::mutex> lock(latenciesLock);
        concurrentToClose.push_back(query.connectToCloseMs);
      }
    });
  // Waits also for queries still open at the end of the phase, so the processor readings below
  // cover the same connections as answered does.
  for (std::thread& client : clients) client.join();
  const ThreadTotals afterConcurrent = ReadThreadTotals(server.Pid());
  const long ticksAfterConcurrent = server.CpuTicks();
  // Zero when nothing was answered, which the rate below tests before dividing. With 45 answers
  // inside the 10 s and 50 in all, the last at 11.2 s, the two rates are 4.50 and 4.46.
  const double phaseSeconds = static_cast<double>(lastAnswerNs.load()) / 1e9;
  std::printf("\n%d concurrent clients for %lld s: %d answered, %d failed\n", ConcurrentClients,
              static_cast<long long>(ConcurrentPhase.count()), answered.load(), failed.load());
  // The figure is bounded by 5 per second, one 200 ms pause each. Clients whose SYN found
  // the listen queue (backlog 5) full retry after the kernel's back-off, which can leave the
  // queue empty for a while: the second figure counts them until the last answer.
  std::printf("  connections per second: %.2f within the %lld s, %.2f until the last answer at %.1f s (ceiling 5.00)\n",
              answeredInPhase.load() / std::chrono::duration<double>(ConcurrentPhase).count(),
              static_cast<long long>(ConcurrentPhase.count()), phaseSeconds > 0 ? answered.load() / phaseSeconds : 0.0,
              phaseSeconds);
  std::printf("  connect to close under load: median %.0f ms, p95 %.0f ms, max %.0f ms\n",
              Percentile(concurrentToClose, 0.5), Percentile(concurrentToClose, 0.95), Percentile(concurrentToClose, 1));

  const long concurrentTicks = ticksAfterConcurrent - ticksBeforeConcurrent;
  std::printf("  processor time per 1,000 connections under load: %.1f ms (scheduler), %.0f ms (utime+stime)\n",
              answered.load() > 0 ? (afterConcurrent.cpuMs - beforeConcurrent.cpuMs) * 1000.0 / answered.load() : 0.0,
              answered.load() > 0 ? concurrentTicks * 1000.0 / ticksPerSecond * 1000.0 / answered.load() : 0.0);
  // The first query, made to set up the resolver, is not in this sum.
  std::printf("  connections measured in all: %d\n", sequentialAnswered + answered.load());

  // Idle.
  const ThreadTotals beforeIdle = ReadThreadTotals(server.Pid());
  const long ticksBeforeIdle = server.CpuTicks();
  // All clients have been joined, so this benchmark sends the server nothing while it sleeps.
  std::this_thread::sleep_for(IdlePhase);
  const ThreadTotals afterIdle = ReadThreadTotals(server.Pid());
  const long ticksAfterIdle = server.CpuTicks();
  std::printf("\nidle for %lld s: %ld ticks of processor time, %.3f ms (scheduler), %ld context switches (wake-ups)\n",
              static_cast<long long>(IdlePhase.count()), ticksAfterIdle - ticksBeforeIdle,
              afterIdle.cpuMs - beforeIdle.cpuMs, afterIdle.switches - beforeIdle.switches);

  // The peak covers the whole life of the process, load included, while the resident size is that
  // of this moment.
  const ProcessStatus last = server.ReadStatus();
  std::printf("\nmemory: peak resident VmHWM %ld kB, idle resident VmRSS %ld kB after start, %ld kB now; threads %d; "
              "open descriptors %d\n",
              last.peakResidentKb, idleStatus.residentKb, last.residentKb, last.threads, server.CountOpenDescriptors());

  server.SendSignal(SIGTERM);
  // Empty when the server is still running after 10 s. That case and an end by a signal are both
  // printed as not normal; neither changes this program's own exit code.
  std::optional<int> status = server.WaitForExit(10000ms);
  std::printf("stopped with SIGTERM: %s\n",
              status && WIFEXITED(*status) ? ("exit code " + std::to_string(WEXITSTATUS(*status))).c_str()
                                           : "did not exit normally");
  RemoveDirectory(directory);
  return 0;
}
