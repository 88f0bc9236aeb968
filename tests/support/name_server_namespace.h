// A network namespace of its own with a name server in it that names some peers at once
// and never answers for others, and the way to run a program there whose resolver asks
// it: /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf are the fixture's, bound over
// the host's in a mount namespace of the program's own. Peers are 127.0.0.x addresses on
// the namespace's loopback (a client binds one as its source), and no port there is the
// host's, 113 included.
//
//   support::PeerNames names;
//   names.hanging = {"127.0.0.9"};                      // its PTR query is never answered
//   names.named = {{"127.0.0.10", "ten.peers.test"}};   // answered at once by the server
//   names.hosts = {{"127.0.0.11", "eleven.hosts.test"}}; // found in /etc/hosts
//   support::NameServerNamespace space;
//   if (!space.Start(names)) GTEST_SKIP() << space.skipReason;
//   StartServer(server, ReplyAB, {"--parallel", "113"}, true, space.Wrapper());
//   {
//     support::InNamespace inside(space);   // sockets this thread makes are in it
//     client.Connect(113, 5000ms, "127.0.0.9");
//   }
//   space.WaitForQuery("127.0.0.9", 5000ms);  // the resolver has asked for its name
//
// Start checks the machine the way the fixture uses it (a network namespace made and its
// loopback up, port 53 bound, a mount namespace with the files bound over /etc, entered
// from this process) and otherwise gives false and the reason, for the test to skip.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/program_process.h"

namespace support {

struct PeerNames {
  std::vector<std::pair<std::string, std::string>> hosts;  // address, name: /etc/hosts lines
  std::vector<std::pair<std::string, std::string>> named;  // address, name: answered by the server
  std::vector<std::string> hanging;                        // addresses whose PTR is never answered
  // Further arguments of the name server (hang-all, all=SUFFIX: tests/support/name_server_tool.cpp).
  std::vector<std::string> rules;
  // The resolver's options line; empty: the system resolver's defaults (5 s, 2 attempts).
  std::string resolverOptions;
};

// The name server's address in the namespace.
inline constexpr const char* NameServerAddress = "127.0.0.53";

class NameServerNamespace {
 public:
  NameServerNamespace() = default;
  NameServerNamespace(const NameServerNamespace&) = delete;
  NameServerNamespace& operator=(const NameServerNamespace&) = delete;
  // The name server is stopped, the namespace goes with it, the files are removed.
  ~NameServerNamespace();

  // False, with skipReason, when this machine cannot do it.
  bool Start(const PeerNames& names);
  std::string skipReason;

  // Put before a program and its arguments: runs it in the namespace, with the fixture's
  // resolver files. The program keeps the process (nothing forks in between).
  std::vector<std::string> Wrapper() const;
  // The namespace's file, for setns.
  std::string NetworkNamespacePath() const;

  // Whether the name server has been asked for `address`'s PTR, waiting up to `timeout`.
  bool WaitForQuery(const std::string& address, Milliseconds timeout);
  // How many questions for `address`'s PTR it has had so far.
  int QueriesFor(const std::string& address) const;

 private:
  std::string directory_;
  ProgramProcess server_;
};

// While it lives, the calling thread is in the namespace: sockets it makes belong there
// (and stay there afterwards). False from Entered() when setns failed.
class InNamespace {
 public:
  explicit InNamespace(const NameServerNamespace& space);
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  ~InNamespace();
  bool Entered() const { return entered_; }

 private:
  int own_ = -1;
  bool entered_ = false;
};

}  // namespace support
