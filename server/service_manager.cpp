#include "server/service_manager.h"

#include "server/listening.h"
#include "server/server_state.h"
#include "system/service_notify.h"

namespace server {

namespace {

// The port and the families served, read on the server thread that publishes them.
text::ShortText ServingStatus(bool ipv6Retrying) {
  bool ipv4 = false, ipv6 = false;
  net::Socket first = net::InvalidSocket;
  for (net::Socket listening : Shared.listening) {
    if (!net::IsValidSocket(listening)) continue;
    if (!net::IsValidSocket(first)) first = listening;
    const uint8_t families = net::FamiliesServed(listening);
    ipv4 = ipv4 || (families & net::ServesIPv4) != 0;
    ipv6 = ipv6 || (families & net::ServesIPv6) != 0;
  }
  text::ShortText status = text::ShortText("Serving port ") + text::DecimalText(net::LocalPort(first)) + " on " +
                           (ipv4 && ipv6 ? "IPv4 and IPv6" : ipv6 ? "IPv6" : "IPv4");
  if (ServingPassed()) status += " (passed sockets)";
  else if (ipv6Retrying) status += ", unable to open it for IPv6, trying again every 10 seconds";
  return status;
}

}  // namespace

// Every socket served from the start listens by the first: to systemd that is READY=1
// (see sys::notify), and a held IPv6 port does not hold the start.
void TellManagerServing(bool first, bool ipv6Retrying) {
  if (first) sys::notify::Ready(ServingStatus(ipv6Retrying));
  else sys::notify::Status(ServingStatus(ipv6Retrying));
}

void TellManagerRetrying() {
  const text::ShortText port = text::ShortText("Unable to open port ") + Command.argument1;
  sys::notify::Status(port + ", trying again every 10 seconds");
}

// Spelt as the screen has always shown it.
void TellManagerNoNetwork() { sys::notify::Status("Unable to initilize TCP/IP Interface!"); }

void TellManagerReplyFileTrouble(const text::ShortText& trouble) { sys::notify::AddStatusNote(trouble); }

void TellManagerStopping() { sys::notify::Stopping(); }

}  // namespace server
