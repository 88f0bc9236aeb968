// The notify messages' rules apart from the socket: whether the watchdog is used and its
// interval, when a ping is due and how long the server may wait, and the status text.
#include <string>

#include <gtest/gtest.h>

#include "system/service_notify.h"

namespace {

using sys::notify::Watchdog;

constexpr int64_t OwnPid = 4242;

TEST(WatchdogInterval, IsTheUsecondsInMillisecondsWhenThePidIsOurs) {
  struct Case {
    const char* usec;
    const char* pid;
    int64_t intervalMs;
  };
  const Case cases[] = {
      {"30000000", nullptr, 30000},  // no WATCHDOG_PID: ours
      {"30000000", "4242", 30000},
      {"30000000", "4243", 0},       // another process's watchdog
      {"30000000", "", 0},
      {"30000000", "pid", 0},
      {"2500", nullptr, 2},
      {"999", nullptr, 1},           // below a millisecond: a ping at every chance
      {"0", nullptr, 0},
      {"", nullptr, 0},
      {nullptr, nullptr, 0},
      {nullptr, "4242", 0},
      {"30s", nullptr, 0},
      {"-30000000", nullptr, 0},
      {" 30000000", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " / " + (c.pid ? c.pid : "(unset)"));
    EXPECT_EQ(sys::notify::WatchdogIntervalMs(c.usec, c.pid, OwnPid), c.intervalMs);
  }
}

TEST(WatchdogPacing, PingsAfterAQuarterAndWaitsAtMostHalfTheInterval) {
  struct Case {
    int64_t intervalMs;
    int64_t lastPingMs;
    int64_t nowMs;
    bool due;
    int32_t waitMs;
  };
  const Case cases[] = {
      {0, 0, 100000, false, -1},   // no watchdog: never due, and the wait has no limit
      {2000, 1000, 1000, false, 1000},
      {2000, 1000, 1499, false, 501},
      {2000, 1000, 1500, true, 500},
      {2000, 1000, 2000, true, 0},  // idle: the wait ends here, half an interval on
      {2000, 1000, 2600, true, 0},  // late (a connection held the thread): at once
      {30000, 0, 7499, false, 7501},
      {30000, 0, 7500, true, 7500},
      {1, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.intervalMs) + " ms, last " + std::to_string(c.lastPingMs) + ", now " +
                 std::to_string(c.nowMs));
    const Watchdog watchdog{c.intervalMs, c.lastPingMs};
    EXPECT_EQ(sys::notify::PingDue(watchdog, c.nowMs), c.due);
    EXPECT_EQ(sys::notify::WaitBeforePingMs(watchdog, c.nowMs), c.waitMs);
  }
}

TEST(StatusMessage, KeepsTheTextOnOneLine) {
  EXPECT_EQ(sys::notify::StatusMessage("Serving port 113 on IPv4 and IPv6").View(),
            "STATUS=Serving port 113 on IPv4 and IPv6");
  EXPECT_EQ(sys::notify::StatusMessage(text::ShortText("Unable to open port 1\nREADY=1\r\x7F\x01")).View(),
            "STATUS=Unable to open port 1?READY=1???");
  // Bytes above 0x7F are the operator's own text: they pass.
  EXPECT_EQ(sys::notify::StatusMessage("port \xFA").View(), "STATUS=port \xFA");
  EXPECT_EQ(sys::notify::StatusMessage("").View(), "STATUS=");
}

}  // namespace

// A note stands after every status from the moment it is added; its line ends are kept
// off the message as the status's are.
TEST(StatusMessage, EndsInTheNoteOnceOneIsAdded) {
  sys::notify::AddStatusNote("msgfile.txt refused: /etc/relmark/msgfile.txt may be written by other users\n");
  EXPECT_EQ(sys::notify::StatusMessage("Serving port 113 on IPv4 and IPv6").View(),
            "STATUS=Serving port 113 on IPv4 and IPv6; msgfile.txt refused: /etc/relmark/msgfile.txt may be written "
            "by other users?");
  sys::notify::AddStatusNote("");
  EXPECT_EQ(sys::notify::StatusMessage("Serving port 113 on IPv4").View(), "STATUS=Serving port 113 on IPv4");
}
