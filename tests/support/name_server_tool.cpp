// A name server for tests and benchmarks, on UDP and TCP port 53 of one address (127.0.0.53
// unless told otherwise), meant to run alone in a network namespace of its own. It
// answers reverse (PTR) and forward (A, AAAA) questions from rules given as arguments,
// at once, except for the addresses it is told to hang on: those questions are read and
// never answered, over UDP or TCP, as a reverse zone whose servers are gone behaves.
//
//   relmark_name_server [--listen ADDRESS] RULE...
//     name=ADDRESS=HOST   ADDRESS's PTR is HOST, and HOST's A or AAAA is ADDRESS
//     hang=ADDRESS        ADDRESS's PTR is never answered
//     hang-all            every PTR without a name= rule is never answered
//     all=SUFFIX          every other IPv4 address a.b.c.d is named a-b-c-d.SUFFIX, both ways
//   Anything else is answered at once: no such name.
//
// Loopback is brought up first (a new namespace has it down); it ends with the process
// that started it. Once both sockets listen it
// writes "ready"; then one line per question: "query NAME TYPE answered|hung|none".
// Needs only the C++ library and POSIX, so that a script can build it with one command.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Named {
  std::string reverse;  // the PTR name, lower case, without the final dot
  std::string host;
  int family = AF_INET;
  uint8_t bytes[16] = {};
};

std::vector<Named> NamedRules;
std::vector<std::string> HungReverse;
bool HangAll = false;
std::string AllSuffix;

constexpr uint16_t TypeA = 1, TypePtr = 12, TypeAaaa = 28;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The reverse name of an address: d.c.b.a.in-addr.arpa, or the nibbles under ip6.arpa.
bool ReverseOf(const std::string& address, Named& named) {
  static const char hex[] = "0123456789abcdef";
  if (inet_pton(AF_INET, address.c_str(), named.bytes) == 1) {
    named.family = AF_INET;
    for (int i = 3; i >= 0; --i) named.reverse += std::to_string(named.bytes[i]) + ".";
    named.reverse += "in-addr.arpa";
    return true;
  }
  if (inet_pton(AF_INET6, address.c_str(), named.bytes) == 1) {
    named.family = AF_INET6;
    for (int i = 15; i >= 0; --i) {
      named.reverse += hex[named.bytes[i] & 15];
      named.reverse += '.';
      named.reverse += hex[named.bytes[i] >> 4];
      named.reverse += '.';
    }
    named.reverse += "ip6.arpa";
    return true;
  }
  return false;
}

// a.b.c.d from "d.c.b.a.in-addr.arpa", or false.
bool IPv4OfReverse(const std::string& name, uint8_t (&bytes)[4]) {
  unsigned parts[4];
  char tail[16] = {};
  if (std::sscanf(name.c_str(), "%u.%u.%u.%u.%15s", &parts[3], &parts[2], &parts[1], &parts[0], tail) != 5 ||
      std::strcmp(tail, "in-addr.arpa") != 0)
    return false;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
    bytes[i] = static_cast<uint8_t>(parts[i]);
  }
  return true;
}

// "a-b-c-d.SUFFIX" to a.b.c.d, or false.
bool IPv4OfAllName(const std::string& name, uint8_t (&bytes)[4]) {
  if (AllSuffix.empty() || name.size() <= AllSuffix.size() + 1 ||
      name.compare(name.size() - AllSuffix.size(), AllSuffix.size(), AllSuffix) != 0 ||
      name[name.size() - AllSuffix.size() - 1] != '.')
    return false;
  unsigned parts[4];
  char end = 0;
  const std::string head = name.substr(0, name.size() - AllSuffix.size() - 1) + "#";
  if (std::sscanf(head.c_str(), "%u-%u-%u-%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 5 || end != '#')
    return false;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] > 255) return false;
    bytes[i] = static_cast<uint8_t>(parts[i]);
  }
  return true;
}

void PutName(std::string& out, const std::string& name) {
  size_t from = 0;
  while (from < name.size()) {
    size_t dot = name.find('.', from);
    if (dot == std::string::npos) dot = name.size();
    out += static_cast<char>(dot - from);
    out.append(name, from, dot - from);
    from = dot + 1;
  }
  out += '\0';
}

void Put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

// One answer record for the question's name (a pointer to it at offset 12).
void PutAnswer(std::string& out, uint16_t type, const std::string& data) {
  Put16(out, 0xC00C);
  Put16(out, type);
  Put16(out, 1);
  Put16(out, 0);
  Put16(out, 60);
  Put16(out, static_cast<uint16_t>(data.size()));
  out += data;
}

enum class Outcome { Answered, Hung, None };

// The reply to one query, or an empty text when it is hung (or not a query at all).
std::string Reply(const std::string& query) {
  if (query.size() < 12 || (static_cast<uint8_t>(query[2]) & 0x80) != 0) return {};
  size_t at = 12;
  std::string name;
  while (at < query.size() && query[at] != 0) {
    const size_t length = static_cast<uint8_t>(query[at]);
    if (length > 63 || at + 1 + length > query.size()) return {};
    if (!name.empty()) name += '.';
    name.append(query, at + 1, length);
    at += 1 + length;
  }
  if (at + 5 > query.size()) return {};
  const size_t questionEnd = at + 5;
  const uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>(query[at + 1]) << 8 | static_cast<uint8_t>(query[at + 2]));
  name = Lower(name);

  std::vector<std::pair<uint16_t, std::string>> answers;
  Outcome outcome = Outcome::None;
  bool ruled = false;
  for (const Named& rule : NamedRules) {
    if (type == TypePtr && name == rule.reverse) {
      std::string data;
      PutName(data, rule.host);
      answers.emplace_back(TypePtr, data);
      ruled = true;
    }
    if (name == Lower(rule.host) && ((type == TypeA && rule.family == AF_INET) || (type == TypeAaaa && rule.family == AF_INET6)))
      answers.emplace_back(type, std::string(reinterpret_cast<const char*>(rule.bytes), rule.family == AF_INET ? 4 : 16));
    ruled = ruled || name == Lower(rule.host);
  }
  uint8_t v4[4];
  if (!ruled && type == TypePtr) {
    bool hung = HangAll;
    for (const std::string& reverse : HungReverse) hung = hung || name == reverse;
    if (hung) outcome = Outcome::Hung;
    else if (!AllSuffix.empty() && IPv4OfReverse(name, v4)) {
      std::string data;
      PutName(data, std::to_string(v4[0]) + "-" + std::to_string(v4[1]) + "-" + std::to_string(v4[2]) + "-" +
                        std::to_string(v4[3]) + "." + AllSuffix);
      answers.emplace_back(TypePtr, data);
    }
  } else if (!ruled && IPv4OfAllName(name, v4)) {
    if (type == TypeA) answers.emplace_back(TypeA, std::string(reinterpret_cast<const char*>(v4), 4));
    ruled = true;  // the name is there, with or without this type
  }
  if (!answers.empty()) outcome = Outcome::Answered;
  const char* told = outcome == Outcome::Answered ? "answered" : outcome == Outcome::Hung ? "hung" : "none";
  std::printf("query %s %u %s\n", name.c_str(), type, told);
  std::fflush(stdout);
  if (outcome == Outcome::Hung) return {};

  // The header: the same id, a response with the query's RD, authoritative and RA.
  std::string reply = query.substr(0, 2);
  reply += static_cast<char>(0x84 | (query[2] & 0x01));
  const bool known = !answers.empty() || ruled;  // a name with other types: no data, not no name
  reply += static_cast<char>(0x80 | (known ? 0 : 3));
  Put16(reply, 1);
  Put16(reply, static_cast<uint16_t>(answers.size()));
  Put16(reply, 0);
  Put16(reply, 0);
  reply.append(query, 12, questionEnd - 12);
  for (const auto& [answerType, data] : answers) PutAnswer(reply, answerType, data);
  return reply;
}

void BringUpLoopback() {
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(control, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) == 0) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ioctl(control, SIOCSIFFLAGS, &request);
  }
  close(control);
}

int Bound(int type, const sockaddr_in& address) {
  const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (socket < 0 || bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && listen(socket, 64) != 0)) {
    std::perror("relmark_name_server: bind");
    return -1;
  }
  return socket;
}

struct TcpPeer {
  int socket;
  std::string pending;
};

}  // namespace

int main(int argc, char** argv) {
  // A test killed before it could stop the server leaves no server behind.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) return 1;
  std::string listenAddress = "127.0.0.53";
  for (int i = 1; i < argc; ++i) {
    const std::string rule = argv[i];
    if (rule == "--listen" && i + 1 < argc) {
      listenAddress = argv[++i];
    } else if (rule.rfind("name=", 0) == 0 && rule.find('=', 5) != std::string::npos) {
      const size_t split = rule.find('=', 5);
      Named named;
      named.host = rule.substr(split + 1);
      if (!ReverseOf(rule.substr(5, split - 5), named)) return std::fprintf(stderr, "bad address in %s\n", argv[i]), 2;
      NamedRules.push_back(named);
    } else if (rule.rfind("hang=", 0) == 0) {
      Named named;
      if (!ReverseOf(rule.substr(5), named)) return std::fprintf(stderr, "bad address in %s\n", argv[i]), 2;
      HungReverse.push_back(named.reverse);
    } else if (rule == "hang-all") {
      HangAll = true;
    } else if (rule.rfind("all=", 0) == 0) {
      AllSuffix = Lower(rule.substr(4));
    } else {
      return std::fprintf(stderr, "usage: relmark_name_server [--listen ADDRESS] name=ADDRESS=HOST|hang=ADDRESS|hang-all|all=SUFFIX ...\n"), 2;
    }
  }
  BringUpLoopback();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  if (inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1) return 2;
  const int udp = Bound(SOCK_DGRAM, address);
  const int tcp = Bound(SOCK_STREAM, address);
  if (udp < 0 || tcp < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  // Hung TCP questions keep their connection open, unanswered, until the client closes.
  std::vector<TcpPeer> peers;
  for (;;) {
    std::vector<pollfd> waited = {{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
    for (const TcpPeer& peer : peers) waited.push_back({peer.socket, POLLIN, 0});
    if (poll(waited.data(), waited.size(), -1) < 0) continue;
    if (waited[0].revents != 0) {
      char query[1500];
      sockaddr_storage from;
      socklen_t fromLength = sizeof from;
      const ssize_t got = recvfrom(udp, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got > 0) {
        const std::string reply = Reply(std::string(query, static_cast<size_t>(got)));
        if (!reply.empty()) sendto(udp, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    }
    if (waited[1].revents != 0) {
      const int accepted = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) peers.push_back({accepted, {}});
    }
    for (size_t i = 2; i < waited.size(); ++i) {
      if (waited[i].revents == 0) continue;
      TcpPeer& peer = peers[i - 2];
      char bytes[1500];
      const ssize_t got = recv(peer.socket, bytes, sizeof bytes, 0);
      if (got <= 0) {
        close(peer.socket);
        peer.socket = -1;
        continue;
      }
      peer.pending.append(bytes, static_cast<size_t>(got));
      while (peer.pending.size() >= 2) {
        const size_t length = static_cast<uint8_t>(peer.pending[0]) << 8 | static_cast<uint8_t>(peer.pending[1]);
        if (peer.pending.size() < 2 + length) break;
        const std::string reply = Reply(peer.pending.substr(2, length));
        peer.pending.erase(0, 2 + length);
        if (reply.empty()) continue;
        std::string framed;
        Put16(framed, static_cast<uint16_t>(reply.size()));
        framed += reply;
        send(peer.socket, framed.data(), framed.size(), MSG_NOSIGNAL);
      }
    }
    std::erase_if(peers, [](const TcpPeer& peer) { return peer.socket < 0; });
  }
}
