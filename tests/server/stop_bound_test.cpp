// The stop's bound beside the service unit's: systemd must not kill a stop that the
// program means to finish.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server/request_bounds.h"

namespace {

TEST(StopBound, IsBelowTheServiceUnitsStopTimeOut) {
  std::ifstream unit(RELMARK_SOURCE_DIR "/packaging/relmark.service");
  ASSERT_TRUE(unit) << "no packaging/relmark.service";
  std::string line;
  int timeoutSeconds = -1;
  while (std::getline(unit, line))
    if (line.rfind("TimeoutStopSec=", 0) == 0) timeoutSeconds = std::stoi(line.substr(15));
  ASSERT_GT(timeoutSeconds, 0) << "the unit sets no TimeoutStopSec";
  // A second of room for systemd's own signalling and a busy machine.
  EXPECT_GE(timeoutSeconds * 1000, server::StopBoundMs + 1000);
}

}  // namespace
