/*
 * Runs a crowd of TCP clients from one thread over a single epoll set and records what each got
 * back. AskCrowd opens the non-blocking connections through ConnectOne and lets CrowdRun::Take
 * send and read on whichever sockets are ready. Answers, clients and epoll data share one index,
 * so an event leads straight to its client and its answer. Each client holds a descriptor while it
 * is open, so a large crowd needs RaiseOwnDescriptorLimit called first.
 */
#include "support/crowd_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {

std::string RaiseOwnDescriptorLimit(int needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
  if (limit.rlim_cur >= static_cast<rlim_t>(needed)) return "";
  if (limit.rlim_max < static_cast<rlim_t>(needed))
    return "the hard limit of descriptors is " + std::to_string(limit.rlim_max) + ", below the " +
           std::to_string(needed) + " this test needs";
  // The soft limit goes all the way up to the hard one, which a process may do without privilege.
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed: ") + strerror(errno);
  return "";
}

namespace {

struct Client {
  // -1 before the connection and again after the close, so the final sweep in AskCrowd closes no
  // descriptor twice.
  int socket = -1;
  bool sent = false;
};

int ConnectOne(uint16_t port, const Crowd& crowd, int index) {
  const int family = crowd.ipv6 ? AF_INET6 : AF_INET;
  const int opened = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (opened < 0) return -1;
  sockaddr_storage server{};
  socklen_t length = 0;
  if (crowd.ipv6) {
    auto& six = reinterpret_cast<sockaddr_in6&>(server);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    six.sin6_addr = in6addr_loopback;
    length = sizeof six;
  } else {
    auto& four = reinterpret_cast<sockaddr_in&>(server);
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof four;
    if (!crowd.from.empty()) {
      // The port stays 0, which leaves its choice to the system. The index wraps around the list:
      // with three addresses, client 4 binds from[1].
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, crowd.from[static_cast<size_t>(index) % crowd.from.size()].c_str(), &local.sin_addr);
      if (bind(opened, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(opened);
        return -1;
      }
    }
  }
  // EINPROGRESS is the normal result of a non-blocking connect; the outcome arrives later as an
  // epoll event.
  if (connect(opened, reinterpret_cast<sockaddr*>(&server), length) != 0 && errno != EINPROGRESS) {
    close(opened);
    return -1;
  }
  return opened;
}

// What the crowd's sockets are ready for: each sends once connected, then reads until the
// close. The count still open goes down by each closed.
struct CrowdRun {
  const Crowd& crowd;
  std::vector<CrowdAnswer>& answers;
  std::vector<Client>& clients;
  int wait;
  Clock::time_point start;
  int open = 0;
  int toSend = 0;
  bool allConnecting = false;  // every connect has been made
  epoll_event events[256] = {};

  void Take(int timeoutMs) {
    const int ready = epoll_wait(wait, events, 256, timeoutMs);
    for (int e = 0; e < ready; ++e) {
      const size_t i = events[e].data.u32;
      Client& client = clients[i];
      CrowdAnswer& answer = answers[i];
      if (!client.sent && (events[e].events & EPOLLOUT) != 0) {
        const std::string request = answer.request + "\r\n";
        client.sent = send(client.socket, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size());
        // A failed send counts down too, or one broken client would hold back onAllSent. While
        // AskCrowd is still connecting, zero only means that the clients so far have sent, so the
        // call is left to AskCrowd.
        if (--toSend == 0 && allConnecting && crowd.onAllSent) crowd.onAllSent();
        epoll_event event{};
        // EPOLLOUT is dropped after the one send: the set is level-triggered, and a socket with
        // room to write would end every wait at once.
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = static_cast<uint32_t>(i);
        epoll_ctl(wait, EPOLL_CTL_MOD, client.socket, &event);
      }
      if ((events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) == 0) continue;
      char bytes[512];
      ssize_t got = 0;
      while ((got = recv(client.socket, bytes, sizeof bytes, 0)) > 0)
        answer.bytes.append(bytes, static_cast<size_t>(got));
      // Drained for now, so the client stays open for more. After a hang-up or an error it is
      // finished instead, with closed left false.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (events[e].events & (EPOLLHUP | EPOLLERR)) == 0)
        continue;
      answer.closed = got == 0;
      answer.answeredAfterMs = MsBetween(start, Clock::now());
      close(client.socket);
      client.socket = -1;
      --open;
    }
  }
};

}  // namespace

std::vector<CrowdAnswer> AskCrowd(uint16_t port, const Crowd& crowd, Clock::time_point* startedAt) {
  std::vector<CrowdAnswer> answers(static_cast<size_t>(crowd.count));
  std::vector<Client> clients(static_cast<size_t>(crowd.count));
  CrowdRun run{crowd, answers, clients, epoll_create1(EPOLL_CLOEXEC), Clock::now(), 0, 0, false, {}};
  if (startedAt != nullptr) *startedAt = run.start;
  for (int i = 0; i < crowd.count; ++i) {
    answers[static_cast<size_t>(i)].request = std::to_string(1000 + i) + ", 113";
    const int socket = ConnectOne(port, crowd, i);
    // A client that could not connect keeps its place in the answers, with no bytes, closed false
    // and a time of -1.
    if (socket < 0) continue;
    clients[static_cast<size_t>(i)].socket = socket;
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    event.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(run.wait, EPOLL_CTL_ADD, socket, &event);
    ++run.open;
    ++run.toSend;
    // Clients connected meanwhile send at once, as they would on their own.
    if (i % 32 == 31) run.Take(0);
  }
  const Clock::time_point giveUpAt = run.start + crowd.deadline;
  run.allConnecting = true;
  // Needed when the last send came before allConnecting was set, or when no client connected;
  // otherwise Take makes the call.
  if (run.toSend == 0 && crowd.onAllSent) crowd.onAllSent();
  while (run.open > 0 && Clock::now() < giveUpAt) {
    // The cast cuts fractions off: 0.4 ms left becomes 0, a poll without waiting, and the clock
    // ends the loop.
    const int left = static_cast<int>(std::chrono::duration_cast<Milliseconds>(giveUpAt - Clock::now()).count());
    run.Take(left > 0 ? left : 0);
  }
  for (Client& client : clients)
    if (client.socket >= 0) close(client.socket);
  close(run.wait);
  return answers;
}

}  // namespace support
