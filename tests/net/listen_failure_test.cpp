// The rule for a failed listen on every platform: only IPv6 may be unavailable, and only
// for the platform's errors that say the family is not there; the step and the error
// come back as they were given.
#include "net/listen_failure.h"

#include <gtest/gtest.h>

namespace {

// Numbers of a platform made up for the table: what matters is which ones they are.
constexpr int NoFamily = 97;
constexpr int NoAddress = 99;
constexpr net::AbsentFamilyErrors Absent{NoFamily, NoAddress};
constexpr int Busy = 98;
constexpr int Refused = 13;

struct FailureCase {
  const char* name;
  net::Family family;
  const char* step;
  int error;
  net::ListenResult result;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailedListen : public testing::TestWithParam<FailureCase> {};

TEST_P(FailedListen, IsUnavailableOnlyForAnAbsentIPv6) {
  const FailureCase& c = GetParam();
  const net::ListenOutcome outcome = net::FailedListen(c.family, c.step, c.error, Absent);
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_STREQ(outcome.step, c.step);
  EXPECT_EQ(outcome.error, c.error);
}

using net::Family;
using net::ListenResult;
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedListen,
    testing::Values(FailureCase{"IPv6SocketNoSuchFamily", Family::IPv6, "socket", NoFamily, ListenResult::Unavailable},
                    FailureCase{"IPv6BindNoSuchAddress", Family::IPv6, "bind", NoAddress, ListenResult::Unavailable},
                    FailureCase{"IPv6BindNoSuchFamily", Family::IPv6, "bind", NoFamily, ListenResult::Unavailable},
                    FailureCase{"IPv6ListenNoSuchAddress", Family::IPv6, "listen", NoAddress, ListenResult::Unavailable},
                    FailureCase{"IPv6BindBusy", Family::IPv6, "bind", Busy, ListenResult::Failed},
                    FailureCase{"IPv6SocketRefused", Family::IPv6, "socket", Refused, ListenResult::Failed},
                    FailureCase{"IPv4SocketNoSuchFamily", Family::IPv4, "socket", NoFamily, ListenResult::Failed},
                    FailureCase{"IPv4BindNoSuchAddress", Family::IPv4, "bind", NoAddress, ListenResult::Failed},
                    FailureCase{"IPv4BindBusy", Family::IPv4, "bind", Busy, ListenResult::Failed},
                    FailureCase{"IPv4PlatformStep", Family::IPv4, "ioctlsocket", Refused, ListenResult::Failed}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
