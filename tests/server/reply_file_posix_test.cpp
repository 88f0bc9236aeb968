// The reply file: how its bytes become the five reply lines, what happens when it cannot
// be read, and that it is looked for beside the program.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/program_directory.h"
#include "server/reply_file.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::string Str(const text::ShortText& text) { return std::string(text.View()); }

Lines ToLines(const text::ShortText (&lines)[server::ReplyLineCount]) {
  Lines out;
  for (const text::ShortText& line : lines) out.push_back(Str(line));
  return out;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh directory under the system's temporary directory, removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "relmark-reply-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

Lines LoadFrom(const fs::path& path) {
  text::ShortText lines[server::ReplyLineCount] = {"stale", "stale", "stale", "stale", "stale"};
  server::LoadReplyLinesFrom(text::ShortText(path.string()), lines);
  return ToLines(lines);
}

std::string AllHighBytes() {
  std::string bytes;
  for (int b = 128; b <= 255; ++b) bytes += static_cast<char>(b);
  return bytes;
}

struct FileCase {
  const char* name;
  std::string content;
  Lines lines;
};

TEST(ReplyFile, LinesFromTheFileBytes) {
  const std::string a255(255, 'a');
  const std::string a300 = a255 + std::string(45, 'z');
  const std::string b254(254, 'b');
  const FileCase cases[] = {
      {"LF line ends", "one\ntwo\nthree\nfour\nfive\n", {"one", "two", "three", "four", "five"}},
      {"CR LF line ends", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n", {"one", "two", "three", "four", "five"}},
      {"lone CRs end no line", "abc\rdef\rghi", {"abcdefghi", "", "", "", ""}},
      {"CR inside a line is dropped", "a\rb\r\r\nc\n", {"ab", "c", "", "", ""}},
      {"a 300-character line", a300 + "\nnext\n", {a255, "next", "", "", ""}},
      {"exactly 255 characters", a255 + "\nnext\n", {a255, "next", "", "", ""}},
      {"255 characters and CR LF", a255 + "\r\nnext\n", {a255, "next", "", "", ""}},
      // Past the 255 places a lone CR ends the skipped rest like a line end.
      {"255 characters and a lone CR", a255 + "\rnext\nlast\n", {a255, "next", "last", "", ""}},
      // The CR takes the 255th place, so the character after it is skipped with the rest.
      {"254 characters, CR, x, LF", b254 + "\rx\nnext\n", {b254, "next", "", "", ""}},
      {"254 characters and CR LF", b254 + "\r\nnext\n", {b254, "next", "", "", ""}},
      {"Ctrl-Z at the start of line 3", "one\ntwo\n\x1Athree\nfour\nfive\n", {"one", "two", "", "", ""}},
      {"Ctrl-Z inside a line", "one\ntw\x1Ao\nthree\n", {"one", "tw", "", "", ""}},
      {"Ctrl-Z in the skipped rest of a long line", a255 + "zz\x1Azz\nnext\n", {a255, "", "", "", ""}},
      {"last line without LF", "one\ntwo", {"one", "two", "", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
      {"empty lines keep their place", "\n\nthree\n\nfive", {"", "", "three", "", "five"}},
      {"seven lines", "1\n2\n3\n4\n5\n6\n7\n", {"1", "2", "3", "4", "5"}},
      {"colour codes stay literal", "|14Hello |15you|cr\n|00\n", {"|14Hello |15you|cr", "|00", "", "", ""}},
      {"NUL and bytes 128-255 are characters", std::string("a\0b\n", 4) + AllHighBytes() + "\n",
       {std::string("a\0b", 3), AllHighBytes(), "", "", ""}},
      {"other control bytes are characters", "\x01\x1B[2J\t\x7F\n", {"\x01\x1B[2J\t\x7F", "", "", "", ""}},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir.path / "msgfile.txt";
    WriteFile(file, c.content);
    EXPECT_EQ(LoadFrom(file), c.lines);
  }
}

TEST(ReplyFile, LinesAcrossTheReadBlocks) {
  // Files larger than one read, with a CR LF and a Ctrl-Z placed on block edges of the
  // common sizes, must read as if taken byte by byte.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (size_t edge : {size_t{512}, size_t{1024}, size_t{4096}}) {
    SCOPED_TRACE(edge);
    // Line 1 fills up to just before the edge with its CR, so the LF is the edge's first byte.
    std::string first(edge - 1, 'f');
    std::string content = first + "\r\nsecond\nthird\n";
    WriteFile(dir.path / "msgfile.txt", content);
    EXPECT_EQ(LoadFrom(dir.path / "msgfile.txt"), (Lines{std::string(255, 'f'), "second", "third", "", ""}));

    std::string upToEdge = std::string(200, 'a') + "\n" + std::string(edge - 202, 'b') + "\n";
    ASSERT_EQ(upToEdge.size(), edge);
    WriteFile(dir.path / "msgfile.txt", upToEdge + "\x1Athird\n");
    EXPECT_EQ(LoadFrom(dir.path / "msgfile.txt"),
              (Lines{std::string(200, 'a'), std::string(std::min<size_t>(edge - 202, 255), 'b'), "", "", ""}));
  }
}

TEST(ReplyFile, ShortReadsAreNotTheEnd) {
  // Through a pipe fed a byte at a time, reads come back short; only the end of the
  // input ends the text.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string content = "one\r\ntwo\n|14three\nfour\r\nfive\nsix\n";
  std::thread writer([&] {
    for (char c : content) {
      if (write(ends[1], &c, 1) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(ends[1]);
  });
  text::ShortText lines[server::ReplyLineCount];
  server::ReadReplyLines(ends[0], lines);
  writer.join();
  close(ends[0]);
  EXPECT_EQ(ToLines(lines), (Lines{"one", "two", "|14three", "four", "five"}));
}

// A source that gives its steps in order: bytes, the end (0) or a failure (-1), and
// counts the reads asked of it after the end or a failure.
struct ScriptedSource {
  struct Step {
    int result;  // > 0: give `bytes`
    std::string bytes;
  };
  std::vector<Step> steps;
  size_t next = 0;
  int readsAfterTheEnd = 0;

  static int Read(void* context, uint8_t* buffer, int size) {
    auto& self = *static_cast<ScriptedSource*>(context);
    if (self.next > 0 && self.steps[self.next - 1].result <= 0) ++self.readsAfterTheEnd;
    if (self.next == self.steps.size()) return 0;
    const Step& step = self.steps[self.next++];
    if (step.result <= 0) return step.result;
    int count = std::min(size, static_cast<int>(step.bytes.size()));
    std::memcpy(buffer, step.bytes.data(), static_cast<size_t>(count));
    return count;
  }
};

TEST(ReplyFile, AFailedReadEndsTheText) {
  // The line being read keeps what came before the failure; the end and a failure are
  // final, even when the source would give more afterwards.
  struct SourceCase {
    const char* name;
    std::vector<ScriptedSource::Step> steps;
    Lines lines;
  };
  const SourceCase cases[] = {
      {"failure inside line 2", {{1, "one\ntw"}, {-1, ""}}, {"one", "tw", "", "", ""}},
      {"failure between the CR and LF", {{1, "one\r"}, {-1, ""}, {1, "\ntwo\n"}}, {"one", "", "", "", ""}},
      {"bytes after a failure", {{1, "one\n"}, {-1, ""}, {1, "two\n"}}, {"one", "", "", "", ""}},
      {"bytes after the end", {{1, "one\n"}, {0, ""}, {1, "two\n"}}, {"one", "", "", "", ""}},
      {"lines over several reads", {{1, "o"}, {1, "ne\r"}, {1, "\nt"}, {1, "wo"}}, {"one", "two", "", "", ""}},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource script{c.steps};
    text::ShortText lines[server::ReplyLineCount] = {"stale", "stale", "stale", "stale", "stale"};
    server::ReadReplyLines(server::ByteSource{ScriptedSource::Read, &script}, lines);
    EXPECT_EQ(ToLines(lines), c.lines);
    EXPECT_EQ(script.readsAfterTheEnd, 0);
  }
}

// A source without end (a link to /dev/zero, a huge file without a line break) is read
// no further than the limit; the lines found by then are used.
TEST(ReplyFile, NoMoreThanTheReadLimitIsRead) {
  struct EndlessSource {
    char byte;
    long given = 0;
    static int Read(void* context, uint8_t* buffer, int size) {
      auto& self = *static_cast<EndlessSource*>(context);
      std::memset(buffer, self.byte, static_cast<size_t>(size));
      self.given += size;
      return size;
    }
  };
  for (char byte : {'\0', 'x'}) {
    SCOPED_TRACE(static_cast<int>(byte));
    EndlessSource endless{byte};
    text::ShortText lines[server::ReplyLineCount];
    EXPECT_EQ(server::ReadReplyLines(server::ByteSource{EndlessSource::Read, &endless}, lines), 0);
    EXPECT_EQ(endless.given, server::ReplyFileReadLimit);
    EXPECT_EQ(ToLines(lines), (Lines{std::string(255, byte), "", "", "", ""}));
  }
}

// A file that is there but cannot be read gives the log line that says why; a missing one
// gives none. The lines stay empty either way.
TEST(ReplyFile, AFileThatIsThereButCannotBeReadGivesTheReason) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::create_directory(dir.path / "msgfile.txt");
  text::ShortText lines[server::ReplyLineCount];
  EXPECT_EQ(Str(server::LoadReplyLinesFrom(text::ShortText((dir.path / "msgfile.txt").string()), lines)),
            "Unable to read msgfile.txt: not a regular file");
  // Opened without waiting for a writer, and refused as well.
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(Str(server::LoadReplyLinesFrom(text::ShortText((dir.path / "fifo").string()), lines)),
            "Unable to read msgfile.txt: not a regular file");
  EXPECT_EQ(ToLines(lines), (Lines{"", "", "", "", ""}));
  EXPECT_EQ(Str(server::LoadReplyLinesFrom(text::ShortText((dir.path / "missing.txt").string()), lines)), "");

  // A read that fails after the first line: that line is kept, and the reason given.
  ScriptedSource failing{{{1, "one\n"}, {-1, ""}}};
  errno = EIO;
  EXPECT_EQ(server::ReadReplyLines(server::ByteSource{ScriptedSource::Read, &failing}, lines), EIO);
  EXPECT_EQ(ToLines(lines), (Lines{"one", "", "", "", ""}));
}

TEST(ReplyFile, AFileThatCannotBeOpenedLeavesEveryLineEmpty) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const Lines empty{"", "", "", "", ""};

  EXPECT_EQ(LoadFrom(dir.path / "missing.txt"), empty);

  fs::create_directory(dir.path / "msgfile.txt");
  EXPECT_EQ(LoadFrom(dir.path / "msgfile.txt"), empty);

  // A NUL inside the path must not let it name a shorter path that exists.
  WriteFile(dir.path / "real.txt", "real\n");
  text::ShortText withNul((dir.path / "real.txt").string());
  withNul += '\0';
  withNul += "tail";
  text::ShortText lines[server::ReplyLineCount] = {"stale", "stale", "stale", "stale", "stale"};
  server::LoadReplyLinesFrom(withNul, lines);
  EXPECT_EQ(ToLines(lines), empty);
}

TEST(ReplyFile, AFileWithoutReadPermissionLeavesEveryLineEmpty) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  fs::path file = dir.path / "msgfile.txt";
  WriteFile(file, "secret\n");
  ASSERT_EQ(chmod(file.c_str(), 0200), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(LoadFrom(file), (Lines{"", "", "", "", ""}));
    return;
  }
  // Root is never refused: the load runs in a child that has become nobody.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (access(file.c_str(), R_OK) == 0) _exit(11);
    _exit(LoadFrom(file) == Lines{"", "", "", "", ""} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) >= 10) GTEST_SKIP() << "could not give up root here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file gave reply lines";
}

TEST(ReplyFile, AReadOnlyFileIsRead) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::path file = dir.path / "msgfile.txt";
  WriteFile(file, "kept\n");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(LoadFrom(file), (Lines{"kept", "", "", "", ""}));
}

TEST(ReplyFile, AFileAnotherProcessHoldsOpenForWritingIsRead) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::path file = dir.path / "msgfile.txt";
  WriteFile(file, "busy\nfile\n");

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);  // so that the parent's close is seen as the end of the pipe
    // Open for writing with a write lock over the whole file, then hold it.
    int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    char state = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(ready[1], &state, 1) != 1) _exit(1);
    char ignored;
    if (read(release[0], &ignored, 1) < 0) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  // No ASSERT until the child is released: it must not be left waiting.
  char state = 0;
  EXPECT_EQ(read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'y') << "the other process could not open and lock the file";
  EXPECT_EQ(LoadFrom(file), (Lines{"busy", "file", "", "", ""}));
  close(release[1]);
  close(ready[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
}

TEST(ProgramDirectory, IsTheDirectoryOfThisProgramWithItsSeparator) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  ASSERT_FALSE(error) << error.message();
  std::string expected = self.parent_path().string() + "/";
  if (expected.size() > 255) GTEST_SKIP() << "the build directory is too deep for this comparison";

  text::ShortText directory = server::ProgramDirectory();
  EXPECT_EQ(Str(directory), expected);
  ASSERT_FALSE(directory.Empty());
  EXPECT_EQ(directory.At(directory.Length()), '/');
}

// --- Reading msgfile.txt beside the program -------------------------------------------
//
// The test binary is started again from a directory of the test's making (a hard link or
// copy of it lies there). Started with RELMARK_REPLY_PROBE set, it loads the reply lines
// the way the program does, writes what it found to the named file and ends before any
// test runs. Nothing is written beside the real test binary, which other tests share.

constexpr char ProbeVariable[] = "RELMARK_REPLY_PROBE";

void WriteCounted(int fd, const text::ShortText& text) {
  uint8_t length = text.length;
  if (write(fd, &length, 1) != 1 || write(fd, text.bytes, length) != length) _exit(3);
}

const bool probeRan = [] {
  const char* out = std::getenv(ProbeVariable);
  if (out == nullptr) return false;
  server::LoadReplyLines();
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) _exit(2);
  WriteCounted(fd, server::ProgramDirectory());
  for (const text::ShortText& line : server::ReplyLines) WriteCounted(fd, line);
  close(fd);
  _exit(0);
}();

struct ProbeResult {
  bool ran = false;
  std::string directory;
  Lines lines;
};

// Starts `program` (a link to this binary) with `workingDir` as its current directory.
ProbeResult RunProbe(const fs::path& program, const fs::path& workingDir, const fs::path& out) {
  ProbeResult result;
  pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    if (chdir(workingDir.c_str()) != 0) _exit(4);
    setenv(ProbeVariable, out.c_str(), 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execv(program.c_str(), argv);
    _exit(5);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "probe did not finish";
    return result;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "probe failed, status " << status;
    return result;
  }
  std::string bytes = ReadWholeFile(out);
  size_t at = 0;
  auto next = [&]() -> std::string {
    if (at >= bytes.size()) return "<missing>";
    size_t length = static_cast<uint8_t>(bytes[at++]);
    std::string piece = bytes.substr(at, length);
    at += length;
    return piece;
  };
  result.directory = next();
  for (int i = 0; i < server::ReplyLineCount; ++i) result.lines.push_back(next());
  result.ran = true;
  return result;
}

// Places this binary as `dir`/`name`, making `dir` first.
bool PlaceProgram(const fs::path& dir, fs::path& program, const std::string& name = "p") {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return false;
  program = dir / name;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return false;
  fs::create_hard_link(self, program, error);
  if (error) {
    error.clear();
    fs::copy_file(self, program, error);
    if (error) return false;
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add, error);
  }
  return !error;
}

// `base` extended with directories of 'd' so that the result, with a trailing separator,
// is exactly `length` characters long.
fs::path DirectoryOfLength(const fs::path& base, size_t length) {
  std::string path = base.string();
  while (path.size() + 1 < length) {
    size_t room = length - 1 - path.size() - 1;  // characters left after the next separator
    size_t component = std::min<size_t>(room, 200);
    if (component == 0) break;
    path += "/" + std::string(component, 'd');
  }
  return path;
}

TEST(LoadReplyLines, ReadsMsgfileBesideTheProgramNotInTheCurrentDirectory) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::path program;
  ASSERT_TRUE(PlaceProgram(dir.path / "bin", program));
  WriteFile(dir.path / "bin" / "msgfile.txt", "beside\r\nthe\r\nprogram\r\n");
  fs::create_directory(dir.path / "work");
  WriteFile(dir.path / "work" / "msgfile.txt", "current\ndirectory\n");

  ProbeResult probe = RunProbe(program, dir.path / "work", dir.path / "out");
  ASSERT_TRUE(probe.ran);
  EXPECT_EQ(probe.directory, (dir.path / "bin").string() + "/");
  EXPECT_EQ(probe.lines, (Lines{"beside", "the", "program", "", ""}));
}

TEST(LoadReplyLines, WithoutAFileBesideTheProgramTheLinesAreEmpty) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::path program;
  ASSERT_TRUE(PlaceProgram(dir.path / "bin", program));
  WriteFile(dir.path / "msgfile.txt", "parent\n");  // one level up is not beside the program

  ProbeResult probe = RunProbe(program, dir.path, dir.path / "out");
  ASSERT_TRUE(probe.ran);
  EXPECT_EQ(probe.lines, (Lines{"", "", "", "", ""}));
}

TEST(LoadReplyLines, TheJoinedPathIsCutAt255) {
  // A directory of 244 characters leaves exactly room for "msgfile.txt"; one more and the
  // cut path names nothing.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_LT(dir.path.string().size(), 200u);
  for (size_t length : {size_t{244}, size_t{245}}) {
    SCOPED_TRACE(length);
    fs::path deep = DirectoryOfLength(dir.path / std::to_string(length), length);
    ASSERT_EQ(deep.string().size() + 1, length);
    fs::path program;
    ASSERT_TRUE(PlaceProgram(deep, program));
    WriteFile(deep / "msgfile.txt", "deep\n");

    ProbeResult probe = RunProbe(program, dir.path, dir.path / "out");
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.directory, deep.string() + "/");
    EXPECT_EQ(probe.lines, length == 244 ? (Lines{"deep", "", "", "", ""}) : (Lines{"", "", "", "", ""}));
  }
}

TEST(LoadReplyLines, ALongProgramPathNeverReadsAnotherDirectorysFile) {
  // Every directory above the program's holds a decoy, the upper ones world-writable as
  // /tmp is: a path cut before its last separator is looked for would name one of them.
  // The program's own file is read when its path fits 255 characters, otherwise none.
  struct PathCase {
    const char* name;
    size_t directoryLength;  // with its trailing separator
    size_t programNameLength;
    bool readsOwnFile;
  };
  const PathCase cases[] = {
      {"a 300-character directory", 300, 1, false},
      {"a 600-character directory", 600, 1, false},
      {"a short directory and a 200-character name", 120, 200, true},
      {"a 244-character directory and a 200-character name", 244, 200, true},
      {"a 250-character directory and a 200-character name", 250, 200, false},
  };
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  fs::path shared = dir.path / "shared";
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path deep = DirectoryOfLength(shared / std::to_string(c.directoryLength), c.directoryLength);
    ASSERT_EQ(deep.string().size() + 1, c.directoryLength);
    fs::path program;
    ASSERT_TRUE(PlaceProgram(deep, program, std::string(c.programNameLength, 'n')));
    ASSERT_GT(program.string().size(), 255u);
    WriteFile(deep / "msgfile.txt", "own\n");
    for (fs::path above = deep.parent_path(); above != dir.path; above = above.parent_path()) {
      ASSERT_EQ(chmod(above.c_str(), 0777), 0);
      WriteFile(above / "msgfile.txt", "decoy\n");
    }

    ProbeResult probe = RunProbe(program, dir.path, dir.path / "out");
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(probe.lines, c.readsOwnFile ? (Lines{"own", "", "", "", ""}) : (Lines{"", "", "", "", ""}));
    EXPECT_EQ(probe.directory, c.directoryLength <= 255 ? deep.string() + "/" : "");
  }
}

}  // namespace
