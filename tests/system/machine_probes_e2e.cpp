// The probes the tests ask before they use something of their machine, each against a
// machine that has the thing and one that lacks it. The one that lacks it is made in a
// child process: root without CAP_NET_ADMIN and with /proc/sys read-only, as in
// systemd-nspawn on the host's network; root with a full inheritable set, as nspawn gives
// it.
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/machine_probes.h"

namespace {

using support::CapabilitiesKeptBySetpriv;
using support::NetworkNamespaceUnavailable;

// This process's capability sets, changed by `change` and set again.
template <typename Change>
bool ChangeCapabilities(Change change) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  change(data);
  return syscall(SYS_capset, &header, data) == 0;
}

enum class Fake {
  None,
  NoNetAdmin,            // CAP_NET_ADMIN gone from every set, the bounding set too
  ReadOnlyProcSys,       // /proc/sys mounted read-only in a mount namespace of its own
  EmptyInheritableSet,   // nothing inheritable (and so nothing ambient)
  FullInheritableSet,    // every permitted capability inheritable as well
};

bool MakeFake(Fake fake) {
  switch (fake) {
    case Fake::None: return true;
    case Fake::NoNetAdmin:
      return prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) == 0 && ChangeCapabilities([](auto* data) {
               for (auto* set : {&data[0].effective, &data[0].permitted, &data[0].inheritable})
                 *set &= ~(1u << CAP_NET_ADMIN);
             });
    case Fake::ReadOnlyProcSys:
      return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("/proc/sys", "/proc/sys", nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
             mount(nullptr, "/proc/sys", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    case Fake::EmptyInheritableSet:
      return ChangeCapabilities([](auto* data) { data[0].inheritable = data[1].inheritable = 0; });
    case Fake::FullInheritableSet:
      return ChangeCapabilities([](auto* data) {
        for (int i = 0; i < 2; ++i) data[i].inheritable = data[i].permitted;
      });
  }
  return false;
}

// What `probe` says in a child process made to look like the fake machine.
template <typename Probe>
std::string InFake(Fake fake, Probe probe) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string said = MakeFake(fake) ? probe() : "the fake could not be made";
    ssize_t written = write(ends[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return said;
}

// ---------------------------------------------------------------------------------------
// A network namespace of the test's own, set up as the tests set it up.

struct NamespaceCase {
  const char* name;
  const char* setup;
  Fake fake;
  const char* reasonHas;  // nullptr: the namespace can be set up
};
void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

class machineProbesNetworkNamespace : public testing::TestWithParam<NamespaceCase> {};

TEST_P(machineProbesNetworkNamespace, SaysWhetherItCanBeSetUpAndWhyNot) {
  const NamespaceCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (c.reasonHas == nullptr) {
    if (std::string why = NetworkNamespaceUnavailable(c.setup); !why.empty())
      GTEST_SKIP() << "this machine lacks it itself: " << why;
  }
  const std::string said = InFake(c.fake, [&] { return NetworkNamespaceUnavailable(c.setup); });
  if (c.reasonHas == nullptr) {
    EXPECT_EQ(said, "");
    return;
  }
  EXPECT_NE(said.find("no network namespace can be set up here"), std::string::npos) << said;
  // Where the machine lacks more than the fake takes, the first thing missing is named.
  if (NetworkNamespaceUnavailable(c.setup).empty()) {
    EXPECT_NE(said.find(c.reasonHas), std::string::npos) << said;
  }
}

constexpr const char* AnAddress = "ip addr add fe80::5/64 dev lo nodad";
constexpr const char* ASysctl = "sysctl -q -w net.ipv6.conf.lo.disable_ipv6=1";

INSTANTIATE_TEST_SUITE_P(
    Cases, machineProbesNetworkNamespace,
    testing::Values(NamespaceCase{"AnAddress", AnAddress, Fake::None, nullptr},
                    // unshare -n passes, but nothing in the namespace may be configured.
                    NamespaceCase{"AnAddressWithoutNetAdmin", AnAddress, Fake::NoNetAdmin, "Operation not permitted"},
                    NamespaceCase{"ASysctl", ASysctl, Fake::None, nullptr},
                    NamespaceCase{"ASysctlUnderReadOnlyProcSys", ASysctl, Fake::ReadOnlyProcSys, "permission denied on key"}),
    [](const testing::TestParamInfo<NamespaceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Capabilities that setpriv takes from root's program: gone only when the inheritable set
// cannot hand them back.

struct SetprivCase {
  const char* name;
  std::vector<std::string> options;
  Fake fake;
  bool kept;
};
void PrintTo(const SetprivCase& c, std::ostream* os) { *os << c.name; }

class machineProbesSetpriv : public testing::TestWithParam<SetprivCase> {};

TEST_P(machineProbesSetpriv, SaysWhetherTheCapabilitiesAreGone) {
  const SetprivCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string said =
      InFake(c.fake, [&] { return CapabilitiesKeptBySetpriv(c.options, {CAP_SETUID, CAP_SETGID}); });
  if (c.kept)
    EXPECT_NE(said.find("leaves CAP_SETUID permitted here"), std::string::npos) << said;
  else
    EXPECT_EQ(said, "");
}

const std::vector<std::string> BoundingSetOnly = {"--bounding-set", "-setuid,-setgid"};
const std::vector<std::string> EveryWayIn = {"--inh-caps", "-all", "--ambient-caps", "-all", "--bounding-set",
                                             "-setuid,-setgid"};

INSTANTIATE_TEST_SUITE_P(Cases, machineProbesSetpriv,
                         testing::Values(SetprivCase{"EmptyInheritableSet", BoundingSetOnly,
                                                     Fake::EmptyInheritableSet, false},
                                         SetprivCase{"FullInheritableSetKept", BoundingSetOnly,
                                                     Fake::FullInheritableSet, true},
                                         SetprivCase{"FullInheritableSetCleared", EveryWayIn,
                                                     Fake::FullInheritableSet, false}),
                         [](const testing::TestParamInfo<SetprivCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// wine: one that runs, and a program in its place that does not.

TEST(machineProbesWine, SaysWhetherItRuns) {
  EXPECT_EQ(support::WineUnavailable(""), "wine64 is not installed (apt-get install wine64)");
  EXPECT_EQ(support::WineUnavailable("/nonexistent/wine64"), "wine64 is not installed (apt-get install wine64)");
  EXPECT_NE(support::WineUnavailable("/bin/false").find("/bin/false --version fails"), std::string::npos);
  if (access("/usr/lib/wine/wine64", X_OK) != 0) GTEST_SKIP() << "wine64 is not installed";
  EXPECT_EQ(support::WineUnavailable("/usr/lib/wine/wine64"), "");
}

}  // namespace
