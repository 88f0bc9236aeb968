// What the tests need of their machine, each checked the very way the tests then use
// it: a test calls the probe and skips with the reason it gives. Every probe gives ""
// when this machine can do it, or the reason why not, to be read in a list of skips.
#pragma once

#include <string>
#include <vector>

namespace support {

// The shell commands a test runs as root in `unshare -n` before its program: the
// loopback brought up, then `setup` (an address added, a sysctl written).
std::string NetworkNamespaceScript(const std::string& setup);
// Whether a network namespace of its own can be made and set up so here: root, unshare,
// ip and sysctl, and the script itself run in one (a container may let unshare -n pass
// but refuse to configure what it made, or keep /proc/sys read-only).
std::string NetworkNamespaceUnavailable(const std::string& setup);

// Whether a program that /usr/bin/setpriv starts with `options` as root is left without
// each of the capabilities `gone` (CAP_ numbers) in its permitted set. Dropping one from
// the bounding set is not enough where the inheritable set holds it (systemd-nspawn gives
// root a full one): root's program then inherits it anyway.
std::string CapabilitiesKeptBySetpriv(const std::vector<std::string>& options, const std::vector<int>& gone);

// Whether `wine64` is a wine that runs (`wine64 --version`).
std::string WineUnavailable(const std::string& wine64);

}  // namespace support
