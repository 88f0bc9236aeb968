// The terminal binding's output on a fake terminal that takes as many bytes as a case
// lets it: the tail that waits, its overflow, its drain, and the one way into "unknown".
#include "console/posix/terminal_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace console::posix {
namespace {

constexpr size_t All = SIZE_MAX;
constexpr size_t TailRoom = TerminalOutput::TailRoom;

// A terminal that takes `takes` more bytes, all writes together, then nothing; hung up,
// never anything again.
struct FakeTerminal {
  std::string received;
  size_t takes = All;
  bool hungUp = false;
  bool watched = false;  // the last watch asked for
  int watchAfterMs = 0;
  int watchCalls = 0;

  static FakeTerminal& Of(void* context) { return *static_cast<FakeTerminal*>(context); }
  static Output Write(void* context, const char* bytes, size_t count, size_t* written) {
    FakeTerminal& terminal = Of(context);
    *written = 0;
    if (terminal.hungUp) return Output::Gone;
    *written = std::min(count, terminal.takes);
    if (terminal.takes != All) terminal.takes -= *written;
    terminal.received.append(bytes, *written);
    return *written == count ? Output::Taken : Output::Cut;
  }
  static Output Room(void* context) {
    FakeTerminal& terminal = Of(context);
    return terminal.hungUp ? Output::Gone : terminal.takes > 0 ? Output::Taken : Output::Cut;
  }
  static void Watch(void* context, bool watch, int afterMs) {
    FakeTerminal& terminal = Of(context);
    terminal.watched = watch;
    terminal.watchAfterMs = afterMs;
    ++terminal.watchCalls;
  }
};

enum class Do {
  Takes,     // the terminal takes `count` more bytes from now on (All: everything)
  HangUp,    // the terminal is gone
  Send,      // `count` bytes of the render go out
  Draw,      // a row of the model changes and is presented
  Room,      // the key wait saw room on the terminal
  Continue,  // continued after a stop
  Resize,    // the terminal is now `count` columns by 10 rows
};
struct Step {
  Do what;
  size_t count = 0;
};

enum class Then { Nothing, Whole };
// What the watch for room was asked last, if it was asked at all.
struct Watch {
  bool asked;
  bool on = false;
  int afterMs = 0;
};
constexpr Watch Untouched{false};
constexpr Watch WatchedNow{true, true, 0};
constexpr Watch WatchedLater{true, true, TerminalOutput::OverflowRetryMs};
constexpr Watch NotWatched{true, false, 0};

struct Case {
  const char* name;
  std::vector<Step> steps;
  size_t received;  // bytes the terminal took
  size_t tail;      // bytes that wait (not looked at when overflowed: dropped once room comes)
  bool overflowed;
  Watch watch;
  // The next present, once the terminal takes everything.
  Then next;
};

const Case Cases[] = {
    {"a terminal that takes everything leaves nothing waiting", {{Do::Send, 100}}, 100, 0, false, Untouched, Then::Nothing},
    {"what the terminal does not take waits, and room is watched for",
     {{Do::Takes, 30}, {Do::Send, 100}}, 30, 70, false, WatchedNow, Then::Nothing},
    {"later bytes wait behind the tail, never before it",
     {{Do::Takes, 30}, {Do::Send, 100}, {Do::Takes, 10}, {Do::Send, 5}}, 40, 65, false, WatchedNow, Then::Nothing},
    {"room drains as much as the terminal takes, the rest watched",
     {{Do::Takes, 30}, {Do::Send, 100}, {Do::Takes, 20}, {Do::Room}, {Do::Takes, 30}, {Do::Room}}, 80, 20, false,
     WatchedNow, Then::Nothing},
    {"drained to the end, room is no longer watched",
     {{Do::Takes, 30}, {Do::Send, 100}, {Do::Takes, All}, {Do::Room}}, 100, 0, false, NotWatched, Then::Nothing},
    {"a tail up to its bound", {{Do::Takes, 0}, {Do::Send, TailRoom}}, 0, TailRoom, false, WatchedNow, Then::Nothing},
    {"a byte past the bound overflows, watched a moment later",
     {{Do::Takes, 0}, {Do::Send, TailRoom}, {Do::Send, 1}}, 0, TailRoom, true, WatchedLater, Then::Whole},
    {"overflowed, nothing more goes out while the terminal takes nothing",
     {{Do::Takes, 0}, {Do::Send, TailRoom}, {Do::Send, 1}, {Do::Room}, {Do::Send, 10}, {Do::Draw}},
     0, TailRoom, true, WatchedLater, Then::Whole},
    {"overflowed, room again drops the tail: what the terminal shows is unknown",
     {{Do::Takes, 10}, {Do::Send, 10 + TailRoom}, {Do::Send, 1}, {Do::Takes, All}, {Do::Room}},
     10, 0, false, NotWatched, Then::Whole},
    {"a render larger than the tail overflows it", {{Do::Takes, 1000}, {Do::Continue}, {Do::Draw}},
     1000, TailRoom, true, WatchedLater, Then::Whole},
    {"continued after a stop: what waits is dropped, the terminal drawn whole",
     {{Do::Takes, 30}, {Do::Send, 100}, {Do::Continue}}, 30, 0, false, WatchedNow, Then::Whole},
    {"resized: drawn whole in the new size", {{Do::Resize, 40}}, 0, 0, false, Untouched, Then::Whole},
    {"hung up: nothing waits, nothing is watched, nothing is ever drawn",
     {{Do::Takes, 30}, {Do::Send, 100}, {Do::HangUp}, {Do::Send, 10}, {Do::Continue}}, 30, 0, false, NotWatched,
     Then::Nothing},
};

// A started terminal binding over the fake that drew the whole model: cells whose colours
// change at every column, so that drawing it whole takes more than the tail holds.
struct Bench {
  FakeTerminal terminal;
  std::unique_ptr<TerminalOutput> output = std::make_unique<TerminalOutput>();
  std::unique_ptr<Screen> screen = std::make_unique<Screen>();
  std::string sent;  // every byte of the Send steps, in order

  Bench() {
    output->port = {FakeTerminal::Write, FakeTerminal::Room, FakeTerminal::Watch, &terminal};
    screen->replaysScrolls = false;
    ResetScreen(*screen, 80, 25, 0x07);
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) screen->At(column, row) = Cell{'.', uint8_t(column % 2 ? 0x07 : 0x70)};
      MarkDamaged(*screen, row, 1, 80);
    }
    PresentOn(*output, *screen);
    terminal = FakeTerminal{};
  }

  void Run(const Step& step) {
    switch (step.what) {
      case Do::Takes: terminal.takes = step.count; break;
      case Do::HangUp: terminal.hungUp = true; break;
      case Do::Send: {
        std::string bytes;
        for (size_t i = 0; i < step.count; ++i) bytes += static_cast<char>('a' + (sent.size() + i) % 26);
        sent += bytes;
        Send(*output, bytes.data(), bytes.size());
        break;
      }
      case Do::Draw:
        for (int column = 1; column <= 80; ++column) screen->At(column, 1) = Cell{'#', 0x07};
        MarkDamaged(*screen, 1, 1, 80);
        screen->bellsPending = 1;
        PresentOn(*output, *screen);
        break;
      case Do::Room: RoomAgain(*output); break;
      case Do::Continue: MakeUnknown(*output); break;
      case Do::Resize: Resize(*output, static_cast<int>(step.count), 10); break;
    }
  }
};

TEST(TerminalOutput, TailOverflowDrainAndUnknown) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    FakeTerminal& terminal = bench.terminal;
    bool drawn = false;
    for (const Step& step : c.steps) {
      bench.Run(step);
      drawn = drawn || step.what == Do::Draw;
    }
    EXPECT_EQ(terminal.received.size(), c.received);
    // The bytes go out in the order they were sent, each once.
    if (!drawn) {
      EXPECT_EQ(terminal.received, bench.sent.substr(0, terminal.received.size()));
    }
    if (!c.overflowed) {
      EXPECT_EQ(bench.output->tailSize, c.tail);
    }
    EXPECT_EQ(bench.output->overflowed, c.overflowed);
    EXPECT_EQ(terminal.watchCalls > 0, c.watch.asked);
    if (c.watch.asked) {
      EXPECT_EQ(terminal.watched, c.watch.on);
      EXPECT_EQ(terminal.watchAfterMs, c.watch.afterMs);
    }

    // A log line comes before the key wait sees room: its present looks for room itself.
    if (!terminal.hungUp) terminal.takes = All;
    terminal.received.clear();
    PresentOn(*bench.output, *bench.screen);
    const std::string& next = terminal.received;
    if (c.next == Then::Nothing) {
      EXPECT_EQ(next, "");
      continue;
    }
    ASSERT_EQ(next.rfind(RedrawPrefix, 0), 0U) << "the whole screen comes after the redraw prefix";
    // Every cell that fits the terminal, each once; a bell that could not go out when it
    // came is not rung later.
    const TerminalView& view = bench.output->view;
    const auto cells = std::min(view.terminalColumns, 80) * std::min(view.terminalRows, 25);
    EXPECT_EQ(std::count(next.begin(), next.end(), '.') + std::count(next.begin(), next.end(), '#'), cells);
    EXPECT_EQ(next.find('\a'), std::string::npos);
  }
}

}  // namespace
}  // namespace console::posix
