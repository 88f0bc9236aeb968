// Real clients beside connections that crowd them out: a flood of silent connections from
// a peer whose reverse lookups are never answered (at 120, 400 and 1,000 a second for
// 10 s, real clients from another peer every 250 ms from the second second on), and 250
// silent clients under a descriptor limit of 200 (then five real clients from another
// address). The program runs with --parallel on port 113 of a network namespace of its
// own with a name server that never answers for the flooding peer
// (tests/support/name_server_namespace.h). For each: the real clients answered, and
// their connect to answer, median and max. Prints figures only; needs root.
// Usage: flood_bench [path of relmark]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/crowd_client.h"
#include "support/name_server_namespace.h"
#include "support/program_process.h"
#include "support/tcp_client.h"

namespace {

using namespace support;
using namespace std::chrono_literals;

const std::string ReplyFile = "A\r\nB\r\n";
const std::string AnswerTail = "A\r\nB\r\n\r\n\r\n\r\n";
constexpr const char* Flooding = "127.0.0.9";
constexpr const char* Real = "127.0.0.10";

struct Answers {
  int asked = 0;
  std::vector<double> ms;  // of the answered ones
};

// One real client: its connect to its answer, or -1.
double AskReal(uint16_t port, const char* from) {
  TcpClient client;
  if (!client.Connect(port, 30000ms, from) || !client.Send("real\r\n")) return -1;
  Received got = client.ReadUntilClosed(30000ms);
  if (got.bytes != "real" + AnswerTail || !got.firstByteAt) return -1;
  return MsBetween(got.connectStartedAt, *got.firstByteAt);
}

void Print(const char* label, Answers answers) {
  std::sort(answers.ms.begin(), answers.ms.end());
  const double median = answers.ms.empty() ? -1 : answers.ms[answers.ms.size() / 2];
  const double max = answers.ms.empty() ? -1 : answers.ms.back();
  std::printf("%-44s %3zu of %3d answered, median %7.0f ms, max %7.0f ms\n", label, answers.ms.size(), answers.asked,
              median, max);
  std::fflush(stdout);
}

struct Server {
  std::string directory;
  ProgramProcess process;
  // The program copied beside its reply file, run through `wrapper` with `arguments`.
  bool Start(const std::string& program, const std::vector<std::string>& wrapper,
             const std::vector<std::string>& arguments) {
    directory = MakeScratchDirectory("relmark-flood-bench");
    const std::string copy = directory + "/relmark";
    if (directory.empty() || !CopyExecutable(program, copy) || !WriteFileBytes(directory + "/msgfile.txt", ReplyFile))
      return false;
    std::vector<std::string> command(wrapper.begin() + (wrapper.empty() ? 0 : 1), wrapper.end());
    if (!wrapper.empty()) command.push_back(copy);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return process.Start(wrapper.empty() ? copy : wrapper.front(), command, directory) &&
           process.WaitForLine("Relmark Server Active", 5000ms);
  }
  ~Server() {
    process.SendSignal(SIGKILL);
    process.WaitForExit(5000ms);
    RemoveDirectory(directory);
  }
};

void Flood(const std::string& program, int perSecond) {
  PeerNames names;
  names.hanging = {Flooding};
  names.hosts = {{Real, "real.hosts.test"}};
  NameServerNamespace space;
  if (!space.Start(names)) return (void)std::printf("flood: %s\n", space.skipReason.c_str());
  Server server;
  if (!server.Start(program, space.Wrapper(), {"--parallel", "113"})) return (void)std::printf("flood: not started\n");
  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    InNamespace inside(space);
    std::vector<int> sockets;
    sockaddr_in local{}, to{};
    local.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, Flooding, &local.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(113);
    const Clock::time_point start = Clock::now();
    for (int i = 0; flooding && i < perSecond * 10; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / perSecond) * i);
      const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (socket < 0) continue;
      bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
      connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to);
      sockets.push_back(socket);
    }
    while (flooding) std::this_thread::sleep_for(10ms);
    for (int socket : sockets) close(socket);
  });
  constexpr int RealClients = 36;
  std::vector<double> ms(RealClients, -1);
  {
    std::this_thread::sleep_for(1000ms);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> reals;
    for (int i = 0; i < RealClients; ++i) {
      std::this_thread::sleep_until(start + 250ms * i);
      reals.emplace_back([&, i] {
        InNamespace inside(space);
        ms[static_cast<size_t>(i)] = AskReal(113, Real);
      });
    }
    for (std::thread& real : reals) real.join();
  }
  flooding = false;
  flood.join();
  Answers answers;
  answers.asked = RealClients;
  for (double one : ms)
    if (one >= 0) answers.ms.push_back(one);
  Print(("real clients beside a flood at " + std::to_string(perSecond) + "/s").c_str(), answers);
}

void UnderADescriptorLimit(const std::string& program) {
  Server server;
  if (!server.Start(program, {"/usr/bin/prlimit", "--nofile=200", "--"}, {"--parallel", "0"}))
    return (void)std::printf("descriptor limit: not started\n");
  const std::optional<uint16_t> port = server.process.WaitForListeningPort(5000ms);
  if (!port) return (void)std::printf("descriptor limit: no port\n");
  std::vector<std::unique_ptr<TcpClient>> silent;
  for (int i = 0; i < 250; ++i) {
    silent.push_back(std::make_unique<TcpClient>());
    silent.back()->Connect(*port, 100ms, "127.0.0.1");
  }
  Answers answers;
  answers.asked = 5;
  for (int i = 0; i < answers.asked; ++i) {
    const double ms = AskReal(*port, "127.0.0.2");
    if (ms >= 0) answers.ms.push_back(ms);
  }
  Print("real clients, limit 200, behind 250 silent", answers);
}

std::string Absolute(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = Absolute(argc > 1 ? argv[1] : RELMARK_BINARY);
  const std::string problem = RaiseOwnDescriptorLimit(12000);
  if (!problem.empty()) std::printf("%s: the floods fall short\n", problem.c_str());
  std::printf("real clients beside connections that crowd them out: %s --parallel\n", program.c_str());
  for (int perSecond : {120, 400, 1000}) Flood(program, perSecond);
  UnderADescriptorLimit(program);
  return 0;
}
