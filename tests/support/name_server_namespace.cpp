/*
 * Builds the namespace with its name server and proves that it works before a test relies on it.
 * Start writes the resolver files, runs the name server under unshare, connects to it from inside
 * through InNamespace, and then runs cat through Wrapper to see the bound resolv.conf. The
 * namespace is reached through the server's process id, so Wrapper and InNamespace need that
 * process alive. Queries are counted from the lines the server prints.
 */
#include "support/name_server_namespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {

namespace {

using namespace std::chrono_literals;

constexpr const char* Nsenter = "/usr/bin/nsenter";
constexpr const char* Unshare = "/usr/bin/unshare";

// d.c.b.a.in-addr.arpa, as the name server writes it.
std::string ReverseName(const std::string& address) {
  uint8_t bytes[4];
  if (inet_pton(AF_INET, address.c_str(), bytes) != 1) return address;
  std::string name;
  for (int i = 3; i >= 0; --i) name += std::to_string(bytes[i]) + ".";
  return name + "in-addr.arpa";
}

// A TCP connection from `from` to the name server, made by this thread.
bool ReachesNameServer(const char* from) {
  // A socket belongs to the namespace its thread is in when it is made, so the caller must have
  // entered the right one already.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  sockaddr_in local{}, server{};
  local.sin_family = server.sin_family = AF_INET;
  server.sin_port = htons(53);
  inet_pton(AF_INET, from, &local.sin_addr);
  inet_pton(AF_INET, NameServerAddress, &server.sin_addr);
  const bool reached = bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                       connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  close(socket);
  return reached;
}

}  // namespace

NameServerNamespace::~NameServerNamespace() {
  // Start can fail after the server is running and the files are written, so the cleanup is done
  // here for every outcome.
  if (server_.Running()) {
    server_.SendSignal(SIGKILL);
    server_.WaitForExit(5000ms);
  }
  RemoveDirectory(directory_);
}

bool NameServerNamespace::Start(const PeerNames& names) {
  if (geteuid() != 0) return skipReason = "needs root for namespaces of its own and mounts in them", false;
  if (access(Nsenter, X_OK) != 0 || access(Unshare, X_OK) != 0)
    return skipReason = std::string(Nsenter) + " or " + Unshare + " is not installed", false;
  directory_ = MakeScratchDirectory("relmark-names");
  std::string resolver = std::string("nameserver ") + NameServerAddress + "\n";
  if (!names.resolverOptions.empty()) resolver += "options " + names.resolverOptions + "\n";
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  for (const auto& [address, name] : names.hosts) hosts += address + " " + name + "\n";
  // "files dns" asks /etc/hosts first, so a peer listed in `hosts` is named without a query to the
  // server.
  if (directory_.empty() || !WriteFileBytes(directory_ + "/resolv.conf", resolver) ||
      !WriteFileBytes(directory_ + "/hosts", hosts) ||
      !WriteFileBytes(directory_ + "/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files dns\n"))
    return skipReason = "the resolver's files could not be written", false;

  std::vector<std::string> arguments = {"--net", "--", RELMARK_NAME_SERVER};
  for (const auto& [address, name] : names.named) arguments.push_back("name=" + address + "=" + name);
  for (const std::string& address : names.hanging) arguments.push_back("hang=" + address);
  arguments.insert(arguments.end(), names.rules.begin(), names.rules.end());
  // "ready" must be seen before the namespace path is used: until unshare has done its work, the
  // process is still in the host's network namespace.
  if (!server_.Start(Unshare, arguments, directory_) || !server_.WaitForLine("ready", 5000ms))
    return skipReason = "no network namespace with a name server on port 53 could be made (unshare --net)", false;

  {
    // The block ends the stay, on the failing returns too, so the thread is back in its own
    // namespace before anything else starts.
    InNamespace inside(*this);
    if (!inside.Entered()) return skipReason = "this process cannot enter the network namespace (setns)", false;
    if (!ReachesNameServer("127.0.0.2"))
      return skipReason = "no connection from 127.0.0.2 to the name server in the namespace", false;
  }
  // The mount namespace, as a program under test gets it.
  ProgramProcess check;
  // The first word is the program to start and the rest are its arguments. The output must equal
  // the text written above exactly, which shows that the bind took effect.
  std::vector<std::string> command = Wrapper();
  const std::string program = command.front();
  command.erase(command.begin());
  command.insert(command.end(), {"/bin/cat", "/etc/resolv.conf"});
  if (!check.Start(program, command, directory_) || !check.WaitForOutputEnd(5000ms) || check.Output() != resolver)
    return skipReason = "resolv.conf could not be bound over /etc in a mount namespace (unshare --mount)", false;
  check.WaitForExit(5000ms);
  return true;
}

std::string NameServerNamespace::NetworkNamespacePath() const {
  return "/proc/" + std::to_string(server_.Pid()) + "/ns/net";
}

std::vector<std::string> NameServerNamespace::Wrapper() const {
  // The shell takes the three files as $0, $1 and $2. shift 2 drops $1 and $2 and does not touch
  // $0, so "$@" is then just the program and its arguments. Private propagation keeps the bind
  // mounts from reaching the host.
  return {Nsenter, "--net=" + NetworkNamespacePath(), "--", Unshare, "--mount", "--propagation", "private", "--",
          "/bin/sh", "-c",
          "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/hosts && "
          "mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && exec \"$@\"",
          directory_ + "/resolv.conf", directory_ + "/hosts", directory_ + "/nsswitch.conf"};
}

int NameServerNamespace::QueriesFor(const std::string& address) const {
  // The spaces around 12, the PTR record type, make it match as a whole word, so other types do
  // not count.
  const std::string query = "query " + ReverseName(address) + " 12 ";
  int count = 0;
  for (const OutputLine& line : server_.Lines()) count += line.text.rfind(query, 0) == 0;
  return count;
}

bool NameServerNamespace::WaitForQuery(const std::string& address, Milliseconds timeout) {
  // One fixed deadline covers all the waiting, so unrelated lines from the server cannot stretch
  // it.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (QueriesFor(address) > 0) return true;
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    // Looks once more, as the query may have been logged since the check above.
    if (left <= 0ms || !server_.NextLine(left)) return QueriesFor(address) > 0;
  }
}

InNamespace::InNamespace(const NameServerNamespace& space) {
  // Namespaces belong to threads, hence thread-self. The way back has to be opened before setns,
  // because afterwards the same path names the new namespace; without it the thread does not enter
  // at all.
  own_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(space.NetworkNamespacePath().c_str(), O_RDONLY | O_CLOEXEC);
  entered_ = own_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InNamespace::~InNamespace() {
  // setns moves the calling thread alone, so the object must be destroyed on the thread that made
  // it.
  if (entered_) setns(own_, CLONE_NEWNET);
  if (own_ >= 0) close(own_);
}

}  // namespace support
