// The text of a Win32 error number in the reply file's report.
#include <string>

#include <gtest/gtest.h>

#include "system/files.h"

namespace {

TEST(ErrorText, IsTheNumberAsWindowsGivesIt) {
  const struct {
    int error;
    const char* text;
  } cases[] = {{0, "error 0"},
               {5, "error 5"},
               {1392, "error 1392"},
               // Above INT_MAX as Windows numbers it, never as a negative int.
               {static_cast<int>(0xC0000005u), "error 3221225477"}};
  for (const auto& c : cases) EXPECT_EQ(std::string(sys::files::ErrorText(c.error)), c.text);
}

}  // namespace
