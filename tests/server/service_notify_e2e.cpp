// The real program, headless, telling a service manager how it is: a datagram socket of
// the test's own stands for the manager. READY=1 once the program serves or retries a
// held port, STATUS= after each attempt and naming a reply file it cannot read,
// WATCHDOG=1 paced by the server loop (idle, serving, retrying, and not while a client
// holds the server), STOPPING=1 on SIGTERM, and a socket that cannot be told leaving
// everything else as it is.
// Suite names start with "wire" so that `ctest -R wire` picks these out.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/server_under_test.h"
#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

struct Message {
  std::string text;
  Clock::time_point arrival;
};

// The address of `path`, or with a leading '@' of a name in the abstract namespace.
socklen_t LocalAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (path[0] != '@') return sizeof address;
  address.sun_path[0] = '\0';
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
}

// The manager's side: a datagram socket at `path`, read on a thread of its own unless
// `reading` is false (then its queue fills and stays full).
class NotifyReceiver {
 public:
  NotifyReceiver(const std::string& path, bool reading = true) : path_(path) {
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = LocalAddress(path, address);
    bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (bound_ && reading) reader_ = std::thread([this] { Read(); });
  }
  ~NotifyReceiver() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    close(socket_);
    if (path_[0] != '@') unlink(path_.c_str());
  }
  bool Bound() const { return bound_; }
  // Sends from a socket of its own until the queue takes no more; true once it is full.
  bool FillQueue() const {
    int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = LocalAddress(path_, address);
    bool full = false;
    for (int sent = 0; sent < 100000 && !full; ++sent)
      full = sendto(sender, "fill", 4, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), length) < 0 &&
             errno == EAGAIN;
    close(sender);
    return full;
  }

  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The first message that starts with `prefix`, waiting for it up to `timeout`.
  std::optional<Message> WaitFor(const std::string& prefix, Milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      for (const Message& message : Messages())
        if (message.text.rfind(prefix, 0) == 0) return message;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  // Arrival times of the messages that are exactly `text`, from `from` on.
  std::vector<Clock::time_point> Arrivals(const std::string& text, Clock::time_point from) const {
    std::vector<Clock::time_point> times;
    for (const Message& message : Messages())
      if (message.text == text && message.arrival >= from) times.push_back(message.arrival);
    return times;
  }

 private:
  void Read() {
    while (!stop_) {
      pollfd wait{socket_, POLLIN, 0};
      if (poll(&wait, 1, 20) <= 0) continue;
      char block[4096];
      ssize_t got = recv(socket_, block, sizeof block, 0);
      if (got < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({std::string(block, static_cast<size_t>(got)), Clock::now()});
    }
  }

  std::string path_;
  int socket_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

// The program from a scratch directory with the reply file "A", "B".
struct NotifiedServer {
  std::string directory = MakeScratchDirectory("relmark-notify");
  std::string program = directory + "/relmark";
  std::string socketPath = directory + "/notify";
  ProgramProcess process;
  bool ready = !directory.empty() && CopyExecutable(RELMARK_BINARY, program) &&
               WriteFileBytes(directory + "/msgfile.txt", "A\r\nB\r\n");

  ~NotifiedServer() {
    if (process.Running()) {
      process.SendSignal(SIGTERM);
      process.WaitForExit(8000ms);
    }
    RemoveDirectory(directory);
  }

  // The program on `port` with the variables ("NAME=value") set, through `wrapper` if any.
  bool Start(const std::vector<std::string>& variables, uint16_t port, std::vector<std::string> wrapper = {},
             const std::vector<std::string>& options = {}) {
    std::vector<std::string> words(wrapper);
    words.push_back("/usr/bin/env");
    words.insert(words.end(), variables.begin(), variables.end());
    words.push_back(program);
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(std::to_string(port));
    const std::string command = words.front();
    words.erase(words.begin());
    return process.Start(command, words, directory);
  }

  std::string Log() const { return LogText(process); }

  void Stop() { ASSERT_TRUE(StopsInOrder(process)); }
};

std::string ServingStatus(uint16_t port) {
  return "READY=1\nSTATUS=Serving port " + std::to_string(port) + (HostHasIPv6() ? " on IPv4 and IPv6" : " on IPv4");
}

// The longest time between two pings from `from` to `to`, the ends counted as pings.
double LongestGapMs(const std::vector<Clock::time_point>& pings, Clock::time_point from, Clock::time_point to) {
  double longest = 0;
  Clock::time_point previous = from;
  for (Clock::time_point ping : pings) {
    if (ping > to) break;
    longest = std::max(longest, MsBetween(previous, ping));
    previous = ping;
  }
  return std::max(longest, MsBetween(previous, to));
}

// While another program holds the port the service counts as started at once, with the
// status saying why it does not serve yet; the watchdog is pinged meanwhile, and once the
// port is free the status says so (READY is not told twice).
TEST(wireServiceNotify, ReadyComesAtOnceWhileThePortIsRetriedAndStoppingOnSigterm) {
  constexpr double LongestGapAllowedMs = 2000.0 / 2 + 500;
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  NotifyReceiver manager(server.socketPath);
  ASSERT_TRUE(manager.Bound());
  const uint16_t port = FreeTcpPort();
  PortHolder holder(port);
  ASSERT_TRUE(holder.Holding());
  const Clock::time_point started = Clock::now();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + server.socketPath, "WATCHDOG_USEC=2000000"}, port));
  std::optional<Message> ready = manager.WaitFor("READY=1", 5000ms);
  ASSERT_TRUE(ready) << server.Log();
  EXPECT_EQ(ready->text,
            "READY=1\nSTATUS=Unable to open port " + std::to_string(port) + ", trying again every 10 seconds");
  EXPECT_LT(MsBetween(started, ready->arrival), 3000.0);
  std::this_thread::sleep_for(3200ms);
  const Clock::time_point heldTo = Clock::now();
  EXPECT_LE(LongestGapMs(manager.Arrivals("WATCHDOG=1", ready->arrival), ready->arrival, heldTo), LongestGapAllowedMs)
      << "the watchdog while the port is retried";
  holder.Release();

  const std::string serving = ServingStatus(port).substr(std::string("READY=1\n").size());
  std::optional<Message> served = manager.WaitFor(serving, 14000ms);
  ASSERT_TRUE(served) << server.Log();
  EXPECT_EQ(served->text, serving);
  // Told once the sockets listen: they are there by the time it has arrived.
  EXPECT_EQ(server.process.ListeningPort(), port);
  if (HostHasIPv6()) {
    EXPECT_EQ(server.process.ListeningIPv6Port(), port);
  }
  int readies = 0;
  for (const Message& message : manager.Messages()) readies += message.text.rfind("READY=1", 0) == 0;
  EXPECT_EQ(readies, 1);
  TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  client.Send("r\n");
  EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, "r" + AnswerTailAB);

  const Clock::time_point stopAt = Clock::now();
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  EXPECT_EQ(manager.WaitFor("STOPPING=1", 2000ms).has_value(), true);
  std::vector<std::string> texts;
  for (const Message& message : manager.Messages())
    if (message.arrival >= stopAt && message.text != "WATCHDOG=1") texts.push_back(message.text);
  EXPECT_EQ(texts, std::vector<std::string>{"STOPPING=1"});
}

// Clients get empty lines from a reply file that cannot be read: the status says so for
// as long as the program serves, after whatever the port does.
TEST(wireServiceNotify, TheStatusNamesAnUnreadableReplyFile) {
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  ASSERT_EQ(unlink((server.directory + "/msgfile.txt").c_str()), 0);
  ASSERT_EQ(mkdir((server.directory + "/msgfile.txt").c_str(), 0755), 0);
  NotifyReceiver manager(server.socketPath);
  ASSERT_TRUE(manager.Bound());
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + server.socketPath}, port));
  std::optional<Message> ready = manager.WaitFor("READY=1", 5000ms);
  ASSERT_TRUE(ready) << server.Log();
  EXPECT_EQ(ready->text, ServingStatus(port) + "; msgfile.txt unreadable: not a regular file");
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// A leading '@' names a socket in the abstract namespace, as a manager in a container
// may give it.
TEST(wireServiceNotify, AnAbstractNameIsToldAsAPathIs) {
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  const std::string name = "@relmark-notify-test-" + std::to_string(getpid());
  NotifyReceiver manager(name);
  ASSERT_TRUE(manager.Bound());
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + name}, port));
  std::optional<Message> ready = manager.WaitFor("READY=1", 5000ms);
  ASSERT_TRUE(ready) << server.Log();
  EXPECT_EQ(ready->text, ServingStatus(port));
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 2000ms));
}

// The pings come from the server loop itself: every half interval while idle and while
// clients are served one after the other, none while one client holds the server for
// longer than the interval (the 200 ms pause and the 5 s receive time-out of a client
// that sends nothing), and again once it is done.
TEST(wireServiceNotify, WatchdogPingsComeFromTheServerLoop) {
  constexpr double IntervalMs = 2000;
  // Half the interval, and room for a busy machine.
  constexpr double LongestIdleGapMs = IntervalMs / 2 + 500;
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  NotifyReceiver manager(server.socketPath);
  ASSERT_TRUE(manager.Bound());
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + server.socketPath, "WATCHDOG_USEC=2000000"}, port));
  std::optional<Message> ready = manager.WaitFor("READY=1", 5000ms);
  ASSERT_TRUE(ready) << server.Log();

  const Clock::time_point idleFrom = ready->arrival;
  std::this_thread::sleep_for(3200ms);
  const Clock::time_point idleTo = Clock::now();
  const std::vector<Clock::time_point> idlePings = manager.Arrivals("WATCHDOG=1", idleFrom);
  EXPECT_GE(idlePings.size(), 2u);
  EXPECT_LE(LongestGapMs(idlePings, idleFrom, idleTo), LongestIdleGapMs) << "idle";

  const Clock::time_point servingFrom = Clock::now();
  int served = 0;
  while (MsBetween(servingFrom, Clock::now()) < 3000) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send("s\n");
    ASSERT_EQ(client.ReadUntilClosed(4000ms).bytes, "s" + AnswerTailAB);
    ++served;
  }
  const Clock::time_point servingTo = Clock::now();
  EXPECT_GE(served, 8);
  const std::vector<Clock::time_point> servingPings = manager.Arrivals("WATCHDOG=1", servingFrom);
  EXPECT_LE(LongestGapMs(servingPings, servingFrom, servingTo), LongestIdleGapMs) << "serving";

  TcpClient silent;
  ASSERT_TRUE(silent.Connect(port));
  const Clock::time_point heldFrom = Clock::now();
  Received nothing = silent.ReadUntilClosed(8000ms);
  // Closed at once, so the server's close after its time-out does not wait for it.
  silent.Close();
  const Clock::time_point heldTo = Clock::now();
  EXPECT_TRUE(nothing.closed && nothing.bytes.empty());
  ASSERT_GE(MsBetween(heldFrom, heldTo), IntervalMs + 1000);
  int pingsWhileHeld = 0;
  for (Clock::time_point ping : manager.Arrivals("WATCHDOG=1", heldFrom + 300ms))
    pingsWhileHeld += ping < heldTo - 300ms;
  EXPECT_EQ(pingsWhileHeld, 0) << "pinged while a client held the server";
  // Free again: the loop pings at once, the interval being overdue.
  std::optional<Clock::time_point> resumed;
  for (int wait = 0; wait < 300 && !resumed; ++wait) {
    const std::vector<Clock::time_point> after = manager.Arrivals("WATCHDOG=1", heldTo - 300ms);
    if (!after.empty()) resumed = after.front();
    else std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(resumed) << "no ping after the client was closed";
  EXPECT_LE(MsBetween(heldTo, *resumed), 500.0);
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

// Served in parallel, a silent client holds no ping: the loop goes on with the others.
TEST(wireServiceNotify, InParallelTheWatchdogIsPingedWhileAClientIsSilent) {
  constexpr double LongestGapAllowedMs = 2000.0 / 2 + 500;
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  NotifyReceiver manager(server.socketPath);
  ASSERT_TRUE(manager.Bound());
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + server.socketPath, "WATCHDOG_USEC=2000000"}, port, {}, {"--parallel"}));
  ASSERT_TRUE(manager.WaitFor("READY=1", 5000ms)) << server.Log();
  TcpClient silent;
  ASSERT_TRUE(silent.Connect(port));
  const Clock::time_point heldFrom = Clock::now();
  std::this_thread::sleep_for(3200ms);
  const Clock::time_point heldTo = Clock::now();
  EXPECT_LE(LongestGapMs(manager.Arrivals("WATCHDOG=1", heldFrom), heldFrom, heldTo), LongestGapAllowedMs);
  ASSERT_TRUE(server.process.SendSignal(SIGTERM));
  EXPECT_TRUE(manager.WaitFor("STOPPING=1", 3000ms)) << server.Log();
  std::optional<int> status = server.process.WaitForExit(5000ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// An interval too short to keep (a microsecond): the loop neither spins nor floods the
// manager, and the server answers.
TEST(wireServiceNotify, AWatchdogIntervalOfAMicrosecondIsPacedWithinBounds) {
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  NotifyReceiver manager(server.socketPath);
  ASSERT_TRUE(manager.Bound());
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + server.socketPath, "WATCHDOG_USEC=1"}, port));
  std::optional<Message> ready = manager.WaitFor("READY=1", 5000ms);
  ASSERT_TRUE(ready) << server.Log();

  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long ticksBefore = CpuTicksOf(server.process.Pid());
  const Clock::time_point from = Clock::now();
  std::this_thread::sleep_for(2000ms);
  TcpClient client;
  ASSERT_TRUE(client.Connect(port));
  client.Send("w\n");
  EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, "w" + AnswerTailAB);
  const Clock::time_point to = Clock::now();
  const double seconds = MsBetween(from, to) / 1000;
  const double busy = static_cast<double>(CpuTicksOf(server.process.Pid()) - ticksBefore) / ticksPerSecond;
  const size_t pings = manager.Arrivals("WATCHDOG=1", from).size();
  // At most 250 a second; a spinning loop sends hundreds of thousands.
  EXPECT_LE(static_cast<double>(pings), 260 * seconds) << pings << " pings in " << seconds << " s";
  EXPECT_GE(pings, 2u);
  // A spinning loop takes the whole of a core.
  EXPECT_LT(busy, 0.3 * seconds) << busy << " s of processor time in " << seconds << " s";
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

struct UnusedWatchdogCase {
  const char* name;
  std::vector<std::string> variables;
};
void PrintTo(const UnusedWatchdogCase& c, std::ostream* os) { *os << c.name; }

class wireServiceNotifyWatchdog : public testing::TestWithParam<UnusedWatchdogCase> {};

// Ready is told all the same; only the pings are left out.
TEST_P(wireServiceNotifyWatchdog, IsNotUsed) {
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  NotifyReceiver manager(server.socketPath);
  ASSERT_TRUE(manager.Bound());
  std::vector<std::string> variables = GetParam().variables;
  variables.push_back("NOTIFY_SOCKET=" + server.socketPath);
  ASSERT_TRUE(server.Start(variables, FreeTcpPort()));
  std::optional<Message> ready = manager.WaitFor("READY=1", 5000ms);
  ASSERT_TRUE(ready) << server.Log();
  // A 400 ms watchdog would have pinged four or five times by now.
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(manager.Arrivals("WATCHDOG=1", Clock::time_point{}).empty());
  ASSERT_NO_FATAL_FAILURE(server.Stop());
}

INSTANTIATE_TEST_SUITE_P(
    Variables, wireServiceNotifyWatchdog,
    testing::Values(UnusedWatchdogCase{"WatchdogPidOfAnotherProcess", {"WATCHDOG_USEC=400000", "WATCHDOG_PID=1"}},
                    UnusedWatchdogCase{"WatchdogUsecNotANumber", {"WATCHDOG_USEC=0.4s"}}),
    [](const testing::TestParamInfo<UnusedWatchdogCase>& info) { return std::string(info.param.name); });

enum class Manager { None, PlainFile, NeverReads, OwnedByRoot };

struct UnusableCase {
  const char* name;
  const char* socketName;  // beside the program; with a leading '@' an abstract name
  Manager manager;
  bool asNobody;           // the program runs as nobody from the start (needs root)
};
void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class wireServiceNotifyUnusable : public testing::TestWithParam<UnusableCase> {};

// The answers, the log and the stop are those of a program without a manager.
TEST_P(wireServiceNotifyUnusable, ChangesNothingElse) {
  const UnusableCase& c = GetParam();
  if (c.asNobody && (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0))
    GTEST_SKIP() << "needs root and setpriv";
  NotifiedServer server;
  ASSERT_TRUE(server.ready);
  const std::string path = c.socketName[0] == '@' ? std::string(c.socketName) + std::to_string(getpid())
                                                 : server.directory + "/" + c.socketName;
  std::optional<NotifyReceiver> manager;
  if (c.manager == Manager::NeverReads || c.manager == Manager::OwnedByRoot) {
    manager.emplace(path, /*reading=*/false);
    ASSERT_TRUE(manager->Bound());
  }
  if (c.manager == Manager::NeverReads) {
    ASSERT_TRUE(manager->FillQueue());
  }
  if (c.manager == Manager::PlainFile) {
    ASSERT_TRUE(WriteFileBytes(path, "not a socket"));
  }
  if (c.manager == Manager::OwnedByRoot) {
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  std::vector<std::string> wrapper;
  if (c.asNobody) {
    ASSERT_EQ(chmod(server.directory.c_str(), 0755), 0);
    wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // A watchdog of 20 ms: a ping every few milliseconds, each one more for a full queue.
  const uint16_t port = FreeTcpPort();
  ASSERT_TRUE(server.Start({"NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=20000"}, port, wrapper));
  ASSERT_EQ(server.process.WaitForListeningPort(5000ms), port) << server.Log();
  for (const char* request : {"one\n", "two\n"}) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    client.Send(request);
    EXPECT_EQ(client.ReadUntilClosed(4000ms).bytes, std::string(request, 3) + AnswerTailAB);
  }
  ASSERT_NO_FATAL_FAILURE(server.Stop());
  std::vector<std::string> lines;
  for (const OutputLine& line : server.process.Lines()) lines.push_back(line.text);
  ASSERT_EQ(lines.size(), 8u) << server.Log();
  EXPECT_EQ(lines[0], ActivePrefix + std::to_string(port) + "]");
  EXPECT_TRUE(IsRequestLineOf(lines[1], "127.0.0.1")) << lines[1];
  EXPECT_EQ(lines[2], SendingLine);
  EXPECT_EQ(lines[5], ClosingLine);
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, wireServiceNotifyUnusable,
    testing::Values(UnusableCase{"PathThatDoesNotExist", "missing/notify", Manager::None, false},
                    UnusableCase{"AbstractNameNobodyHolds", "@relmark-notify-nobody-", Manager::None, false},
                    UnusableCase{"PlainFile", "notify", Manager::PlainFile, false},
                    UnusableCase{"FullQueueNobodyReads", "notify", Manager::NeverReads, false},
                    UnusableCase{"NotWritableForTheProgramsUser", "notify", Manager::OwnedByRoot, true}),
    [](const testing::TestParamInfo<UnusableCase>& info) { return std::string(info.param.name); });

}  // namespace
