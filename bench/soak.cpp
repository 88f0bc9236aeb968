// Hostile soak: the real program, headless, from a scratch directory with a known reply
// file, against a bounded mix of well-formed and hostile clients from several threads,
// every other one over IPv6 ([::1]) when the host has it.
// Every client that sent something (or nothing) and waited must get exactly the answer the
// rules give; the server must keep its descriptors, threads and memory, stay alive, and
// still stop in order on SIGTERM. Prints figures; exits 1 when any check fails.
// Usage: soak [connections (2000)] [path of relmark]
//
// The server serves one connection at a time and each costs at least 200 ms, so the
// default run takes at least 400 s, and every silent client holds it 5 s more.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

constexpr int DefaultConnections = 2000;
constexpr int ClientThreads = 6;  // the server's listen queue holds 5, one more is served
constexpr int WarmUpQueries = 3;
constexpr size_t ReceiveLimit = 200;
constexpr size_t AnswerLimit = 255;
constexpr auto AnswerTimeout = 120s;  // a client may queue behind several silent ones
constexpr auto ConnectTimeout = 60s;
constexpr long ResidentGrowthLimitKb = 1024;
constexpr unsigned Seed = 20071116;

// The reply file mixes CR LF and LF ends, holds a NUL, code page 437 bytes, a colour code
// that must stay literal and a sixth line that is never sent. Its five lines after the
// file's rules:
const std::string ReplyFile = std::string(" : USERID : UNIX : soak\r\n") + std::string("second\0line \xB0\xFA\n", 15) +
                              std::string(120, 'x') + "\r\n" + "\n" + "fifth |14 line\n" + "sixth line, never sent\n";
const std::array<std::string, 5> ReplyLines = {" : USERID : UNIX : soak", std::string("second\0line \xB0\xFA", 14),
                                               std::string(120, 'x'), "", "fifth |14 line"};

// What the answer must be: the first receive's request line (before LF, CR or NUL), then
// each reply line and CR LF, cut at 255 bytes.
std::string ExpectedAnswer(std::string_view sent) {
  std::string request(sent.substr(0, std::min(sent.size(), ReceiveLimit)));
  size_t end = request.find_first_of(std::string_view("\n\r\0", 3));
  if (end != std::string::npos) request.resize(end);
  std::string answer = request;
  for (const std::string& line : ReplyLines) answer += line + "\r\n";
  if (answer.size() > AnswerLimit) answer.resize(AnswerLimit);
  return answer;
}

enum Kind { WellFormed, Garbage, LongLine, HalfCloseAfterQuery, EmptyHalfClose, ResetAtOnce, CloseBeforeAnswer, Silent, KindCount };

const char* const KindNames[KindCount] = {"well-formed query",     "garbage 1-400 bytes",  "10 KB, no line end",
                                          "query, then half-close", "half-close, no data",  "reset at once",
                                          "close before answer",    "silent (5 s time-out)"};

// Whether the server receives something and so answers (and logs "Sending Message: ").
bool SendsData(Kind kind) { return kind != EmptyHalfClose && kind != ResetAtOnce && kind != Silent; }

// A deterministic schedule: fixed shares, silent clients few (each holds the server 5 s).
std::vector<Kind> Schedule(int connections) {
  const int silent = std::max(1, connections / 500);
  const std::array<std::pair<Kind, int>, KindCount - 1> shares = {{{WellFormed, 40},
                                                                   {Garbage, 20},
                                                                   {LongLine, 7},
                                                                   {HalfCloseAfterQuery, 12},
                                                                   {EmptyHalfClose, 5},
                                                                   {ResetAtOnce, 8},
                                                                   {CloseBeforeAnswer, 8}}};
  std::vector<Kind> kinds(static_cast<size_t>(silent), Silent);
  const int rest = std::max(0, connections - silent);
  for (const auto& [kind, share] : shares)
    for (int i = 0; i < rest * share / 100; ++i) kinds.push_back(kind);
  while (static_cast<int>(kinds.size()) < connections) kinds.push_back(WellFormed);
  kinds.resize(static_cast<size_t>(connections));
  std::shuffle(kinds.begin(), kinds.end(), std::mt19937(Seed));
  return kinds;
}

std::string RandomQuery(std::mt19937& random) {
  std::uniform_int_distribution<int> port(1, 65535);
  static const char* const ends[] = {"\r\n", "\n", "\r", ""};
  return std::to_string(port(random)) + ", " + std::to_string(port(random)) + ends[random() % 4];
}

struct Outcome {
  Kind kind = WellFormed;
  bool connected = false;
  bool checked = false;  // the answer was compared
  bool correct = false;
  bool reset = false;    // the read ended in a reset after the answer
  bool overIPv6 = false;
  double ms = 0;         // connect to close
  std::string sent;
  std::string got;
};

Outcome RunClient(uint16_t port, Kind kind, int index, bool overIPv6) {
  std::mt19937 random(Seed * 7919u + static_cast<unsigned>(index));
  Outcome outcome;
  outcome.kind = kind;
  outcome.overIPv6 = overIPv6;
  TcpClient client;
  if (!(overIPv6 ? client.ConnectIPv6(port, ConnectTimeout) : client.Connect(port, ConnectTimeout))) return outcome;
  outcome.connected = true;
  switch (kind) {
    case WellFormed:
    case HalfCloseAfterQuery:
    case CloseBeforeAnswer:
      outcome.sent = RandomQuery(random);
      break;
    case Garbage: {
      outcome.sent.resize(std::uniform_int_distribution<size_t>(1, 400)(random));
      for (char& byte : outcome.sent) byte = static_cast<char>(random() & 0xFF);
      break;
    }
    case LongLine:
      outcome.sent.assign(10 * 1024, 'L');
      for (size_t i = 0; i < outcome.sent.size(); i += 7) outcome.sent[i] = static_cast<char>('a' + i % 26);
      break;
    default:
      break;
  }
  if (!outcome.sent.empty() && !client.Send(outcome.sent)) {
    outcome.connected = false;
    return outcome;
  }
  if (kind == ResetAtOnce) {
    client.Reset();
    return outcome;
  }
  if (kind == CloseBeforeAnswer) {
    client.Close();
    return outcome;
  }
  if (kind == HalfCloseAfterQuery || kind == EmptyHalfClose) client.HalfClose();

  Received received = client.ReadUntilClosed(AnswerTimeout);
  outcome.got = received.bytes;
  outcome.reset = received.reset;
  outcome.ms = received.closedAt ? MsBetween(received.connectStartedAt, *received.closedAt) : -1;
  outcome.checked = true;
  // A request of more than 200 bytes leaves unread bytes at the server, so its close
  // is a reset; the answer has arrived before it all the same.
  const std::string expected = SendsData(kind) ? ExpectedAnswer(outcome.sent) : std::string();
  outcome.correct = received.closed && !received.timedOut && outcome.got == expected;
  return outcome;
}

struct Figures {
  int descriptors = -1;
  ProcessStatus status;
  char state = '?';
};

char ProcessState(pid_t pid) {
  FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!file) return '?';
  char state = '?';
  // pid (comm) state ...; the name holds no blank here.
  if (std::fscanf(file, "%*d %*s %c", &state) != 1) state = '?';
  std::fclose(file);
  return state;
}

Figures Measure(const ProgramProcess& server) {
  Figures figures;
  figures.descriptors = server.CountOpenDescriptors();
  figures.status = server.ReadStatus();
  figures.state = ProcessState(server.Pid());
  return figures;
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes.substr(0, 80)) {
    if (byte >= 32 && byte < 127) {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  if (bytes.size() > 80) text += "...";
  return text;
}

int CountLines(const ProgramProcess& server, std::string_view prefix) {
  int count = 0;
  for (const OutputLine& line : server.Lines())
    if (line.text.compare(0, prefix.size(), prefix) == 0) ++count;
  return count;
}

bool Query(uint16_t port, std::string_view request) {
  TcpClient client;
  if (!client.Connect(port, ConnectTimeout) || !client.Send(request)) return false;
  Received received = client.ReadUntilClosed(30s);
  return received.closed && received.bytes == ExpectedAnswer(request);
}

struct Percentiles {
  double low = 0, median = 0, high = 0;
};

Percentiles Spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::atoi(argv[1]) : DefaultConnections;
  const std::string program = argc > 2 ? argv[2] : RELMARK_BINARY;
  if (connections < 1) {
    std::fprintf(stderr, "usage: soak [connections] [path of relmark]\n");
    return 2;
  }
  int failures = 0;
  auto expect = [&failures](bool good, const std::string& what) {
    std::printf("%s %s\n", good ? "ok  " : "FAIL", what.c_str());
    if (!good) ++failures;
    return good;
  };

  // The program reads msgfile.txt beside its real path: a copy of it in a scratch
  // directory, next to the known reply file.
  const std::string directory = MakeScratchDirectory("relmark-soak");
  const std::string copy = directory + "/relmark";
  if (directory.empty() || !CopyExecutable(program, copy) || !WriteFileBytes(directory + "/msgfile.txt", ReplyFile)) {
    std::fprintf(stderr, "soak: unable to prepare %s from %s\n", directory.c_str(), program.c_str());
    return 1;
  }

  int status = 1;
  {
    ProgramProcess server;
    // Port 0: the system chooses a free port, found afterwards through the socket.
    if (!expect(server.Start(copy, {"0"}, directory), "the server starts") ||
        !expect(server.WaitForLine("Relmark Server Active", 10s).has_value(), "it reports its port as bound")) {
      RemoveDirectory(directory);
      return 1;
    }
    const std::optional<uint16_t> listening = server.WaitForListeningPort(10s);
    if (!expect(listening.has_value(), "it listens")) {
      RemoveDirectory(directory);
      return 1;
    }
    const uint16_t port = *listening;
    // IPv6 on the same port, where the host has it: the storm then alternates families.
    const bool bothFamilies = HostHasIPv6();
    if (bothFamilies) expect(server.WaitForListeningIPv6Port(10s) == port, "it listens on IPv6 on the same port");

    // The first connection fills the peer name cache and the allocator's pools.
    bool warm = true;
    for (int i = 0; i < WarmUpQueries; ++i) warm = Query(port, "1, 2\r\n") && warm;
    expect(warm, "warm-up queries are answered");
    // The last warm-up client has its answer before the server has closed its side.
    for (int tries = 0; tries < 50 && server.CountConnections() != 0; ++tries) std::this_thread::sleep_for(20ms);
    const Figures before = Measure(server);

    const std::vector<Kind> kinds = Schedule(connections);
    std::vector<Outcome> outcomes(kinds.size());
    std::atomic<size_t> next{0};
    const Clock::time_point started = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < ClientThreads; ++t)
      threads.emplace_back([&] {
        for (size_t i = next.fetch_add(1); i < kinds.size(); i = next.fetch_add(1))
          outcomes[i] = RunClient(port, kinds[i], static_cast<int>(i), bothFamilies && i % 2 == 1);
      });
    for (std::thread& thread : threads) thread.join();
    const double seconds = MsBetween(started, Clock::now()) / 1000.0;

    // One more query after the storm: it is answered, and once its close has arrived the
    // server is back in accept with nothing of the storm left.
    expect(Query(port, "after, storm\r\n"), "a query after the soak is answered");
    Figures after = Measure(server);
    for (int tries = 0; tries < 20 && after.descriptors != before.descriptors; ++tries) {
      std::this_thread::sleep_for(100ms);
      after = Measure(server);
    }

    // Figures per kind.
    std::printf("\n%d connections from %d threads in %.1f s: %.2f connections/s, %.0f ms each\n", connections,
                ClientThreads, seconds, connections / seconds, seconds * 1000.0 / connections);
    std::printf("%-24s %6s %8s %8s %7s %22s\n", "client", "count", "checked", "correct", "resets", "ms to close (min/med/max)");
    int connectFailures = 0, wrong = 0, shown = 0;
    for (int k = 0; k < KindCount; ++k) {
      int count = 0, checked = 0, correct = 0, resets = 0;
      std::vector<double> ms;
      for (const Outcome& outcome : outcomes) {
        if (outcome.kind != k) continue;
        ++count;
        if (!outcome.connected) continue;
        if (outcome.checked) ++checked;
        if (outcome.correct) ++correct;
        if (outcome.reset) ++resets;
        if (outcome.checked && outcome.ms >= 0) ms.push_back(outcome.ms);
      }
      Percentiles spread = Spread(ms);
      std::printf("%-24s %6d %8d %8d %7d %8.0f/%6.0f/%6.0f\n", KindNames[k], count, checked, correct, resets, spread.low,
                  spread.median, spread.high);
    }
    size_t expectedSends = WarmUpQueries + 1;
    for (const Outcome& outcome : outcomes) {
      if (!outcome.connected) ++connectFailures;
      if (outcome.connected && SendsData(outcome.kind)) ++expectedSends;
      if (outcome.checked && !outcome.correct) {
        ++wrong;
        if (shown++ < 5) {
          const std::string expected = SendsData(outcome.kind) ? ExpectedAnswer(outcome.sent) : std::string();
          size_t at = 0;
          while (at < expected.size() && at < outcome.got.size() && expected[at] == outcome.got[at]) ++at;
          const size_t from = at > 16 ? at - 16 : 0;
          std::printf("  wrong answer to %s (%zu bytes sent): %zu bytes expected, %zu got, first difference at byte %zu\n"
                      "    expected from byte %zu \"%s\"\n    got from byte %zu      \"%s\"\n",
                      KindNames[outcome.kind], outcome.sent.size(), expected.size(), outcome.got.size(), at, from,
                      Printable(std::string_view(expected).substr(std::min(from, expected.size()))).c_str(), from,
                      Printable(std::string_view(outcome.got).substr(std::min(from, outcome.got.size()))).c_str());
        }
      }
    }
    std::vector<double> silentMs;
    for (const Outcome& outcome : outcomes)
      if (outcome.kind == Silent && outcome.checked && outcome.ms >= 0) silentMs.push_back(outcome.ms);

    int overIPv6 = 0, checkedOverIPv6 = 0, correctOverIPv6 = 0;
    for (const Outcome& outcome : outcomes) {
      overIPv6 += outcome.overIPv6;
      checkedOverIPv6 += outcome.overIPv6 && outcome.checked;
      correctOverIPv6 += outcome.overIPv6 && outcome.correct;
    }
    std::printf("\nover IPv6: %d clients, %d checked, %d correct; over IPv4: %d clients\n", overIPv6,
                checkedOverIPv6, correctOverIPv6, connections - overIPv6);
    if (bothFamilies)
      expect(CountLines(server, "Request from: ::1") >= 1, "IPv6 peers are logged by their standard text");
    const int requests = CountLines(server, "Request from: ");
    const int sends = CountLines(server, "Sending Message: ");
    std::printf("\nserver log: %d \"Request from:\" lines, %d \"Sending Message:\" lines\n", requests, sends);
    std::printf("server before: %d descriptors, VmRSS %ld kB, %d threads, state %c\n", before.descriptors,
                before.status.residentKb, before.status.threads, before.state);
    std::printf("server after:  %d descriptors, VmRSS %ld kB, %d threads, state %c (VmHWM %ld kB)\n\n", after.descriptors,
                after.status.residentKb, after.status.threads, after.state, after.status.peakResidentKb);

    expect(connectFailures == 0, std::to_string(connectFailures) + " clients could not connect or send");
    expect(wrong == 0, std::to_string(wrong) + " waiting clients got a wrong answer or none");
    expect(static_cast<size_t>(sends) == expectedSends,
           "an answer was logged for every client that sent data (" + std::to_string(expectedSends) + ")");
    expect(requests <= static_cast<int>(kinds.size()) + WarmUpQueries + 1, "no connection was logged twice");
    expect(std::all_of(silentMs.begin(), silentMs.end(), [](double ms) { return ms >= 5000; }),
           "silent clients were closed after the 5 s time-out, not sooner");
    expect(after.descriptors == before.descriptors, "open descriptors are as before");
    expect(after.status.threads == before.status.threads, "threads are as before");
    expect(after.status.residentKb - before.status.residentKb <= ResidentGrowthLimitKb,
           "resident memory grew by at most " + std::to_string(ResidentGrowthLimitKb) + " kB (" +
               std::to_string(after.status.residentKb - before.status.residentKb) + " kB)");
    expect(server.Running() && after.state != 'Z' && after.state != '?', "the server is alive, no zombie");

    server.SendSignal(SIGTERM);
    const Clock::time_point stopAsked = Clock::now();
    std::optional<int> ended = server.WaitForExit(15s);
    expect(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0,
           "SIGTERM ends it with exit code 0 after " + std::to_string(static_cast<int>(MsBetween(stopAsked, Clock::now()))) +
               " ms");
    status = failures == 0 ? 0 : 1;
  }
  RemoveDirectory(directory);
  std::printf("soak: %d connections, %s\n", connections, status == 0 ? "all checks passed" : "FAILED");
  return status;
}
