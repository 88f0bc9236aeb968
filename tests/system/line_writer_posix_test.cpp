// The line writer over real descriptors: which outputs take a line at once from whoever
// offers it (a socket, a pipe opened again, the null device) and which go through the
// thread alone (a regular file, other devices, a pipe without /proc), and a pipe with no
// room that hands its lines to the thread, in order.
#include "system/line_writer_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Kind = sys::DescriptorOutput::AtOnce;

// Two ends: lines go into `writeEnd`, and are read from `readEnd` (-1 where nothing
// reads them back).
struct Ends {
  int writeEnd = -1;
  int readEnd = -1;
};

Ends Pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  return {ends[1], ends[0]};
}

Ends SocketPair() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  return {ends[0], ends[1]};
}

Ends ReadEndOfPipe() {
  const Ends ends = Pipe();
  return {ends.readEnd, ends.writeEnd};
}

Ends Device(const char* path) { return {open(path, O_WRONLY | O_CLOEXEC), -1}; }
Ends NullDevice() { return Device("/dev/null"); }
Ends ZeroDevice() { return Device("/dev/zero"); }

Ends RegularFile() {
  char path[] = "/tmp/relmark-line-writer-XXXXXX";
  const int file = mkostemp(path, O_CLOEXEC);
  if (file >= 0) unlink(path);
  return {file, file};
}

// Whatever `readEnd` holds now, without waiting.
std::string ReadNow(int readEnd) {
  std::string got;
  char bytes[4096];
  for (;;) {
    const ssize_t count = recv(readEnd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count < 0 && errno == ENOTSOCK) {
      pollfd ready{readEnd, POLLIN, 0};
      if (poll(&ready, 1, 0) != 1) return got;
      const ssize_t read = ::read(readEnd, bytes, sizeof bytes);
      if (read <= 0) return got;
      got.append(bytes, static_cast<size_t>(read));
      continue;
    }
    if (count <= 0) return got;
    got.append(bytes, static_cast<size_t>(count));
  }
}

// What `readEnd` holds once it holds at least `size` bytes, or after 5 s.
std::string ReadUpTo(int readEnd, size_t size) {
  std::string got;
  const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < size && std::chrono::steady_clock::now() < giveUpAt) {
    pollfd ready{readEnd, POLLIN, 0};
    if (poll(&ready, 1, 100) != 1) continue;
    char bytes[4096];
    const ssize_t count = read(readEnd, bytes, sizeof bytes);
    if (count <= 0) break;
    got.append(bytes, static_cast<size_t>(count));
  }
  return got;
}

// Each case its own output and writer: a writer whose thread was started is never freed,
// since the thread runs on after the case, parked in its wait.
struct DescriptorWriter {
  sys::DescriptorOutput* output;
  sys::LineWriter* writer;
  DescriptorWriter(int descriptor, const char* folder)
      : output(new sys::DescriptorOutput{descriptor, folder}),
        writer(new sys::LineWriter(sys::DescriptorSink(*output), "\n", "")) {}
  DescriptorWriter(const DescriptorWriter&) = delete;
  DescriptorWriter& operator=(const DescriptorWriter&) = delete;
  ~DescriptorWriter() {
    bool parked = false;
    {
      std::lock_guard<sys::Lock> held(writer->lock);
      parked = writer->threadRunning;
    }
    if (parked) return;
    if (output->nonBlocking >= 0) close(output->nonBlocking);
    delete writer;
    delete output;
  }
  void Offer(const std::string& line) { sys::OfferLine(*writer, line.data(), line.size()); }
  size_t Queued() {
    std::lock_guard<sys::Lock> held(writer->lock);
    return writer->queued + (writer->writing ? 1 : 0);
  }
};

constexpr const char* WithProc = "/proc/self/fd";
constexpr const char* WithoutProc = "/relmark-no-such-folder/fd";

struct OutputCase {
  const char* name;
  Ends (*make)();
  const char* folder;
  Kind atOnce;
  bool socket;
};

// A line offered to an idle writer is in the output when the offer returns where the
// output has a write that cannot block; otherwise the thread writes it.
TEST(DescriptorSink, EachOutputIsWrittenAtOnceOrByTheThread) {
  const OutputCase cases[] = {
      {"socket", SocketPair, WithProc, Kind::Send, true},
      {"socket without /proc", SocketPair, WithoutProc, Kind::Send, true},
      {"pipe", Pipe, WithProc, Kind::Reopened, false},
      {"pipe without /proc", Pipe, WithoutProc, Kind::Never, false},
      {"the read end of a pipe", ReadEndOfPipe, WithProc, Kind::Never, false},
      {"null device", NullDevice, WithProc, Kind::Plain, false},
      {"another device", ZeroDevice, WithProc, Kind::Never, false},
      {"regular file", RegularFile, WithProc, Kind::Never, false},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Ends ends = c.make();
    ASSERT_GE(ends.writeEnd, 0);
    DescriptorWriter setup(ends.writeEnd, c.folder);
    ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
    EXPECT_EQ(setup.output->atOnce, c.atOnce);
    EXPECT_EQ(setup.output->socket, c.socket);
    if (c.atOnce == Kind::Reopened) {
      EXPECT_GE(setup.output->nonBlocking, 0);
    }
    const std::string line = "Request from: 127.0.0.1\n";
    setup.Offer(line);
    if (c.atOnce != Kind::Never) {
      EXPECT_EQ(setup.Queued(), 0u);
      if (ends.readEnd >= 0) {
        EXPECT_EQ(ReadNow(ends.readEnd), line);
      }
    } else if (c.make == RegularFile) {
      sys::DrainLines(*setup.writer, 5000);
      char bytes[64] = {};
      EXPECT_EQ(pread(ends.readEnd, bytes, sizeof bytes, 0), static_cast<ssize_t>(line.size()));
      EXPECT_EQ(std::string(bytes), line);
    } else if (c.make == Pipe) {
      EXPECT_EQ(ReadUpTo(ends.readEnd, line.size()), line);
    }
  }
}

// A pipe with no room: the line goes to the thread, whose write waits for the reader, and
// the lines after it queue behind it; once the thread is done, lines go at once again.
TEST(DescriptorSink, AFullPipeHandsItsLinesToTheThreadInOrder) {
  const Ends ends = Pipe();
  ASSERT_GE(ends.writeEnd, 0);
  const int room = fcntl(ends.writeEnd, F_SETPIPE_SZ, 4096);
  ASSERT_GT(room, 0);
  const std::string filler(static_cast<size_t>(room), 'f');
  ASSERT_EQ(write(ends.writeEnd, filler.data(), filler.size()), room);
  DescriptorWriter setup(ends.writeEnd, WithProc);
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  ASSERT_EQ(setup.output->atOnce, Kind::Reopened);
  std::string expected = filler;
  for (int i = 0; i < 20; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    setup.Offer(line);
    expected += line;
  }
  EXPECT_GT(setup.Queued(), 0u) << "a full pipe took a line";
  EXPECT_EQ(ReadUpTo(ends.readEnd, expected.size()), expected);
  sys::DrainLines(*setup.writer, 5000);
  EXPECT_EQ(setup.Queued(), 0u);
  setup.Offer("after\n");
  EXPECT_EQ(ReadNow(ends.readEnd), "after\n");
}

// A socket is written with send whichever path the line takes: its reader gone, the
// output is broken and the process goes on (a plain write would raise SIGPIPE).
TEST(DescriptorSink, ASocketWhoseReaderHasGoneEndsNothing) {
  const Ends ends = SocketPair();
  ASSERT_GE(ends.writeEnd, 0);
  DescriptorWriter setup(ends.writeEnd, WithProc);
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  close(ends.readEnd);
  setup.Offer("lost\n");
  sys::DrainLines(*setup.writer, 5000);
  std::lock_guard<sys::Lock> held(setup.writer->lock);
  EXPECT_TRUE(setup.writer->broken);
}

}  // namespace
