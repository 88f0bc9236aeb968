// The socket layer: the few operations that differ by platform, the text of a peer's
// address, and the socket calls the server makes.
#pragma once

#include <cstdint>

#include "text/short_text.h"

// The platform's socket handle type, from the header the build names for the platform.
#ifndef RELMARK_NET_TYPES_HEADER
#error "the build names the socket types header of the platform: net/net_types_<platform>.h"
#endif
#include RELMARK_NET_TYPES_HEADER

namespace net {

// The one test of a handle from OpenListeningSocket or AcceptPeer: its width and sign
// differ by platform.
inline bool IsValidSocket(Socket socket) { return socket != InvalidSocket; }
// An IPv4 address as it stands in the platform's address field: network order, one unit.
using IPv4Address = uint32_t;

// An IPv6 address: its 16 bytes in network order.
struct IPv6Address {
  uint8_t bytes[16];
};

enum class Family : uint8_t { IPv4, IPv6 };

// A peer of either family. An IPv4 address stands in the first four bytes, the rest zero,
// so that two peers are equal exactly when family, bytes and zone are. The zone is the
// interface index of a link-local IPv6 peer (0 for every other): fe80::5 on two links
// are two peers.
struct PeerAddress {
  Family family = Family::IPv4;
  uint8_t bytes[16] = {};
  uint32_t zone = 0;
};

PeerAddress IPv4Peer(IPv4Address address);
PeerAddress IPv6Peer(const IPv6Address& address, uint32_t zone = 0);
// The peer an IPv6 socket reports: an IPv4 client of a socket that takes both families
// comes as ::ffff:a.b.c.d and is an IPv4 peer, so that it is logged and cached as one.
PeerAddress PeerOfIPv6Socket(const IPv6Address& address, uint32_t zone = 0);
IPv4Address IPv4Of(const PeerAddress& peer);
bool SamePeer(const PeerAddress& a, const PeerAddress& b);
// Where a peer's connections come from, as counted against each other when they compete
// for room or for name lookups: an IPv4 address, or the /64 network of an IPv6 one (what
// one host or one subscriber is given, so that its many addresses count once). A
// link-local peer stays its own: every host on the link shares fe80::/64.
PeerAddress SourceOf(const PeerAddress& peer);

// 0 when the interface is ready, -1 when it is not; never the platform's own code.
int32_t NetStartup();
int32_t NetClose(Socket socket);
// Always calls setsockopt, with 1 or 0. On Win32 the option is SO_EXCLUSIVEADDRUSE: a
// port that a listener holds stays busy for every other socket, as POSIX keeps it.
int32_t SetReuseAddress(Socket socket, bool on);
// Dotted decimal for IPv4; for IPv6 the standard text (lower case, leading zeros dropped,
// the longest run of zero groups as ::), with "%" and the interface's name after a
// link-local address (its number when the interface has no name any more).
text::ShortText AddressText(const PeerAddress& address);
// The dotted decimal of an IPv4 peer, as AddressText gives it on every platform.
text::ShortText IPv4Text(const PeerAddress& address);

enum class ListenResult {
  Listening,    // bound to the port on every local address of the family, listening
  Unavailable,  // this host or this platform has no such family (IPv6 only)
  Failed,       // the port cannot be bound now (another program holds it, say)
};
// What came of an attempt to listen: the result and, unless it is Listening, the step
// that failed ("socket", "bind", "listen") and the platform's error number.
struct ListenOutcome {
  ListenResult result = ListenResult::Failed;
  const char* step = "";
  int error = 0;
};
// A listening stream socket of `family` on `port` of every local address (IPv6 for IPv6
// alone), address reuse on; accept on it never waits. Port 0 lets the system choose.
// `listening` is invalid unless the result is Listening.
ListenOutcome OpenListeningSocket(Family family, uint16_t port, int32_t backlog, Socket& listening);
// The platform's own text of an outcome's error ("Permission denied", "Address already
// in use").
const char* ListenErrorText(int error);
// The listening socket takes no connection any more (connects are refused) and wakes
// whoever waits on it; it stays open until it is closed.
int32_t StopListening(Socket socket);
// Accept on a listening socket of either family; the peer's address when it succeeds.
Socket AcceptPeer(Socket socket, PeerAddress& peer);
// Right after an AcceptPeer that failed on this thread: the reason's text when it lasts
// (no descriptors or buffers left), or nullptr when it passes (no client waiting, a
// client gone before its accept).
const char* LastingAcceptFailure();
int32_t Receive(Socket socket, uint8_t* buffer, int32_t length, int32_t flags);
// The same without waiting: NothingYet when nothing has arrived and the peer has not closed.
constexpr int32_t NothingYet = -2;
int32_t ReceiveNow(Socket socket, uint8_t* buffer, int32_t length);
int32_t Send(Socket socket, const uint8_t* bytes, int32_t length, int32_t flags);
// The peer sees the end of the stream; what it sends can still be received.
int32_t ShutdownSending(Socket socket);
// 1 when something can be received (or the peer has closed), 0 after timeoutMs (-1: no limit).
int32_t WaitReadable(Socket socket, int32_t timeoutMs);
// The most sockets WaitAnyReadable waits on: listening sockets a service manager passed
// (eight at most) and what wakes the server for the stop.
constexpr int32_t MaxWaitSockets = 9;
// The same over several sockets (invalid ones are left out): bit i set when sockets[i]
// is readable; 0 after timeoutMs.
uint32_t WaitAnyReadable(const Socket* sockets, int32_t count, int32_t timeoutMs);
// Several sockets at once: readable[i] is 1 when sockets[i] is readable (invalid ones are
// left out). The count of readable ones, 0 after timeoutMs (-1: no limit), -1 when the
// wait failed (a socket closed under it, say).
constexpr int32_t MaxWaitEach = MaxWaitSockets;
int32_t WaitEachReadable(const Socket* sockets, int32_t count, int32_t timeoutMs, uint8_t* readable);

// The request server's one wait on its listening sockets, its wake and every connection,
// at a cost that does not grow with connections that sit idle (with `many`, epoll on
// Linux; else a poll of the few; select on Win32, which takes WaitSetCapacity sockets).
// Each socket is added under a key below WaitSetCapacity; once reported readable (or
// closed by its peer) it is not reported again until it is rearmed. One set, for the
// server thread alone.
bool OpenWaitSet(bool many);
bool WaitSetAdd(uint32_t key, Socket socket);
void WaitSetRearm(uint32_t key, Socket socket);
// Not reported until it is rearmed, even when it turns readable (or is already): what
// comes meanwhile waits in the socket.
void WaitSetDisarm(uint32_t key, Socket socket);
// Before the socket is closed, or when it is not to be waited on any more.
void WaitSetRemove(uint32_t key, Socket socket);
// The keys of up to `room` sockets reported: their count, 0 after timeoutMs (-1: no
// limit), -1 when the wait failed.
int32_t WaitSetWait(uint32_t* keys, int32_t room, int32_t timeoutMs);

// What another thread uses to wake a wait: `reader` turns readable once RaiseWake has
// been called, and stays so until ClearWake. RaiseWake never blocks.
struct Wake {
  Socket reader = InvalidSocket;
  Socket writer = InvalidSocket;
};
bool OpenWake(Wake& wake);
void RaiseWake(const Wake& wake);
void ClearWake(const Wake& wake);

// The port a bound socket has, in host order; 0 when it cannot be told.
uint16_t LocalPort(Socket socket);

}  // namespace net
