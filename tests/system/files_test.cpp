// The file services: the program's path is whole or unknown, never cut.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/files.h"

namespace {

TEST(ProgramPath, IsTheWholePathOrNothing) {
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << error.message();
  struct RoomCase {
    size_t capacity;
    std::string expected;  // empty: unknown
  };
  const RoomCase cases[] = {
      {self.size() + 1, self},  // just room for the NUL
      {4096, self},
      {self.size(), ""},  // one short: the path would be cut
      {1, ""},
      {0, ""},
  };
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<char> buffer(c.capacity + 1, 'x');
    size_t length = sys::files::ProgramPath(buffer.data(), c.capacity);
    EXPECT_EQ(length, c.expected.size());
    if (length > 0) {
      EXPECT_EQ(std::string(buffer.data()), c.expected);
    }
  }
}

}  // namespace
