// The text of a Win32 error number in the program's reports: the system's own words,
// and the number only where the system has none.
#include <string>

#include <gtest/gtest.h>

#include "system/files.h"

namespace {

TEST(ErrorText, IsTheSystemsOwnTextOrTheNumberWhereItHasNone) {
  const struct {
    int error;
    const char* numberText;  // nullptr: the system has words for it
  } cases[] = {{5, nullptr},     // access denied
               {32, nullptr},    // a sharing violation
               {206, nullptr},   // a name too long
               {0x7FFF0000, "error 2147418112"},
               // Above INT_MAX as Windows numbers it, never as a negative int.
               {static_cast<int>(0xE0001234u), "error 3758101044"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string text = sys::files::ErrorText(c.error);
    if (c.numberText != nullptr) {
      EXPECT_EQ(text, c.numberText);
      continue;
    }
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("error ", 0), std::string::npos) << text;
    // One line, without the closing full stop the system's messages have.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
}

}  // namespace
