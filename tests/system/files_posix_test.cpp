// The file services: the program's path is whole or unknown, never cut; a path is held
// only as its walk found it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/files.h"
#include "support/program_process.h"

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

// Laid out in a directory of this user's own, msgfile.txt is held (and its bytes read),
// missing, refused with a reason, or cannot be had for another error.
TEST(HoldIfTrusted, HoldsWhatTheWalkChecked) {
  struct HoldCase {
    const char* name;
    void (*layOut)(const std::string& directory);
    std::string expected;  // "read: <bytes>", "missing", "error", or "refused: <reason after the path>"
  };
  const HoldCase cases[] = {
      {"File", [](const std::string& d) { EXPECT_TRUE(support::WriteFileBytes(d + "/msgfile.txt", "A\n")); },
       "read: A\n"},
      {"NoFile", [](const std::string&) {}, "missing"},
      {"NoDirectoryOnTheWay", [](const std::string& d) { EXPECT_EQ(symlink("gone/msgfile.txt", (d + "/msgfile.txt").c_str()), 0); },
       "missing"},
      {"DanglingLink", [](const std::string& d) { EXPECT_EQ(symlink("gone", (d + "/msgfile.txt").c_str()), 0); }, "missing"},
      {"RelativeLinksThroughTheParent",
       [](const std::string& d) {
         EXPECT_EQ(mkdir((d + "/etc").c_str(), 0755), 0);
         EXPECT_TRUE(support::WriteFileBytes(d + "/etc/real.txt", "B\n"));
         EXPECT_EQ(symlink("real.txt", (d + "/etc/msgfile.txt").c_str()), 0);
         EXPECT_EQ(symlink("etc/../etc/msgfile.txt", (d + "/msgfile.txt").c_str()), 0);
       },
       "read: B\n"},
      {"FileUnderAFile",
       [](const std::string& d) {
         EXPECT_TRUE(support::WriteFileBytes(d + "/plain", "C\n"));
         EXPECT_EQ(symlink("plain/x", (d + "/msgfile.txt").c_str()), 0);
       },
       "error"},
      {"LinkLoop",
       [](const std::string& d) {
         EXPECT_EQ(symlink("other", (d + "/msgfile.txt").c_str()), 0);
         EXPECT_EQ(symlink("msgfile.txt", (d + "/other").c_str()), 0);
       },
       "refused: leads through too many or too long links"},
      {"FileOthersMayWrite",
       [](const std::string& d) {
         EXPECT_TRUE(support::WriteFileBytes(d + "/msgfile.txt", "A\n"));
         EXPECT_EQ(chmod((d + "/msgfile.txt").c_str(), 0620), 0);
       },
       "refused: may be written by other users"},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = support::MakeScratchDirectory("relmark-hold");
    ASSERT_FALSE(directory.empty());
    c.layOut(directory);
    const std::string path = directory + "/msgfile.txt";
    char why[256] = "x";
    const sys::files::FileHandle held = sys::files::HoldIfTrusted(path.c_str(), getuid(), why, sizeof why);
    std::string got;
    if (held != sys::files::NoFile) {
      uint8_t bytes[64];
      const int length = sys::files::ReadBytes(held, bytes, sizeof bytes);
      got = "read: " + std::string(reinterpret_cast<char*>(bytes), length > 0 ? static_cast<size_t>(length) : 0);
      sys::files::CloseFile(held);
    } else if (why[0] != '\0') {
      got = std::string("refused: ") + (std::string(why).rfind(path, 0) == 0 ? why + path.size() + 1 : why);
    } else {
      got = sys::files::IsMissing(sys::files::LastError()) ? "missing" : "error";
    }
    EXPECT_EQ(got, c.expected);
    support::RemoveDirectory(directory);
  }
}

}  // namespace
