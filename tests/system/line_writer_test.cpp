// The line writer over a sink the test holds: an output that does not take a byte holds
// the writer's thread alone, lines the queue cannot take are dropped and counted, and the
// count goes out before the next line once the output flows.
#include "system/line_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

using namespace std::chrono_literals;

// An output that takes at most `piece` bytes a write, none while held, and is broken
// when told so.
struct HeldOutput {
  std::mutex mutex;
  std::condition_variable changed;
  std::string taken;
  bool held = false;
  bool broken = false;
  size_t piece = 7;  // short writes: the rest must follow in order

  static long Write(void* context, const char* bytes, size_t count) {
    HeldOutput& output = *static_cast<HeldOutput*>(context);
    std::unique_lock<std::mutex> lock(output.mutex);
    output.changed.wait(lock, [&] { return !output.held; });
    if (output.broken) return -1;
    const size_t size = count < output.piece ? count : output.piece;
    output.taken.append(bytes, size);
    output.changed.notify_all();
    return static_cast<long>(size);
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex);
    held = hold;
    changed.notify_all();
  }
  // Whether what was taken ends with `text` within a bound (the writer is a thread).
  bool Shows(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return taken.size() >= text.size() && taken.find(text) != std::string::npos; });
  }
  std::string Taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return taken;
  }
};

// Each case its own output and writer: the writer's thread runs on after the case, parked
// in its wait, so neither is ever freed.
struct HeldWriter {
  HeldOutput* output = new HeldOutput;
  sys::LineWriter* writer;
  explicit HeldWriter(const char* prefix = "") : writer(new sys::LineWriter({HeldOutput::Write, output}, "\n", prefix)) {}
  void Offer(const std::string& line) { sys::OfferLine(*writer, line.data(), line.size()); }
};

TEST(LineWriter, LinesOfferedBeforeTheStartWaitForIt) {
  HeldWriter setup;
  setup.Offer("first\n");
  setup.Offer("second\n");
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  EXPECT_TRUE(setup.output->Shows("first\nsecond\n")) << setup.output->Taken();
}

// Held, the output takes nothing: every offer returns at once, the queue takes what fits
// and counts the rest; once it flows, the queued lines come whole and in order, then the
// count, then the next line.
TEST(LineWriter, AFullQueueDropsAndCountsUntilTheOutputFlows) {
  HeldWriter setup;
  setup.output->Hold(true);
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  const std::string line = std::string(99, 'x') + "\n";  // 100 bytes
  const size_t fitting = sys::LineQueueRoom / line.size();
  const size_t offered = fitting + 25;
  const auto before = std::chrono::steady_clock::now();
  for (size_t i = 0; i < offered; ++i) setup.Offer(line);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "an offer waited for the output";
  EXPECT_EQ(setup.writer->dropped, offered - fitting);
  setup.output->Hold(false);
  setup.Offer("after\n");
  const std::string expected = [&] {
    std::string all;
    for (size_t i = 0; i < fitting; ++i) all += line;
    return all + "... 25 log lines dropped\nafter\n";
  }();
  ASSERT_TRUE(setup.output->Shows(expected)) << setup.output->Taken().substr(setup.output->Taken().size() - 80);
  EXPECT_EQ(setup.output->Taken(), expected);
  EXPECT_EQ(setup.writer->dropped, 0u);
}

// The note and the line that follows it find room together, or both wait: a line that
// would fit alone is counted while the note does not fit with it.
TEST(LineWriter, TheNoteGoesOnlyWithTheLineAfterIt) {
  HeldWriter setup("relmark: ");
  setup.output->Hold(true);
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  const std::string filler(sys::LineQueueRoom - 10, 'f');
  setup.Offer(filler);
  setup.Offer(std::string(20, 'd') + "\n");  // no room: dropped
  setup.Offer("tiny\n");                     // would fit alone, not with the note
  EXPECT_EQ(setup.writer->dropped, 2u);
  setup.output->Hold(false);
  ASSERT_TRUE(setup.output->Shows(filler));
  setup.Offer("next\n");
  EXPECT_TRUE(setup.output->Shows(filler + "relmark: ... 2 log lines dropped\nnext\n"));
}

TEST(LineWriter, ABrokenOutputLetsTheLinesGo) {
  HeldWriter setup;
  setup.output->broken = true;
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  setup.Offer("lost\n");
  sys::DrainLines(*setup.writer, 2000);
  for (int i = 0; i < 1000; ++i) setup.Offer("also lost\n");
  EXPECT_TRUE(setup.writer->broken);
  EXPECT_EQ(setup.writer->queued, 0u);
  EXPECT_EQ(setup.output->Taken(), "");
}

// The drain at the end: done once the output has taken the queue, given up after its
// time when the output does not flow.
TEST(LineWriter, DrainWaitsForTheQueueWithinItsTime) {
  HeldWriter setup;
  ASSERT_EQ(sys::StartWriting(*setup.writer), 0);
  setup.Offer("closing\n");
  sys::DrainLines(*setup.writer, 5000);
  EXPECT_EQ(setup.output->Taken(), "closing\n");

  setup.output->Hold(true);
  setup.Offer("stuck\n");
  const auto before = std::chrono::steady_clock::now();
  sys::DrainLines(*setup.writer, 200);
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 3s);
  setup.output->Hold(false);
  EXPECT_TRUE(setup.output->Shows("closing\nstuck\n"));
}

struct NoteCase {
  unsigned long count;
  const char* prefix;
  const char* lineEnd;
  const char* note;
};

TEST(LineWriter, DroppedNoteSaysHowMany) {
  const NoteCase cases[] = {
      {1, "", "\n", "... 1 log lines dropped\n"},
      {4294967295ul, "", "\r\n", "... 4294967295 log lines dropped\r\n"},
      {1234, "relmark: ", "\n", "relmark: ... 1234 log lines dropped\n"},
  };
  for (const NoteCase& c : cases) {
    char note[sys::DroppedNoteRoom];
    EXPECT_EQ(std::string(note, sys::DroppedLinesNote(c.count, c.prefix, c.lineEnd, note)), c.note);
  }
}

}  // namespace
