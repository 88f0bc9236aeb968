// The connection machine on a fake clock: one scripted client per case, stepped a
// millisecond at a time as the loop steps it, and what it made the loop do, with the
// times: R request line (name or address), A answer sent, N nothing received (the
// client's end), S the answer's line, D the end of the stream sent, C closed. The socket
// is in the wait once the machine first asks for it.
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server/connection_machine.h"

namespace {

using namespace server;

constexpr int64_t Never = -1;

struct Script {
  const char* name;
  ConnectionRules rules;
  int64_t sendsAt = Never;     // its request
  int64_t closesAt = Never;    // its end of the stream
  int64_t nameAt = Never;      // the peer's name comes
  int64_t stopAt = Never;
  int64_t roomAt = Never;      // closed to make room
  int64_t giveUpAt = Never;    // its slot needed while its lines wait
  int32_t sendsAgain = 0;      // bytes it sends after the answer, at once
  bool takenAtStop = false;
  int64_t nameBoundMs = 3000;
  const char* expected = "";
};
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

struct Client {
  const Script& script;
  ConnectionState state;
  bool armed = false;  // in the wait, reported once readable
  bool data = false;
  bool end = false;
  int32_t again = 0;
  std::string trace;

  explicit Client(const Script& given) : script(given) {}

  void Note(const char* what, int64_t now) {
    if (!trace.empty()) trace.append(" ");
    trace.append(what).append("@").append(std::to_string(now));
  }
  bool Readable() const { return data || end || again > 0; }

  void Do(uint8_t actions, const Seen& seen) {
    const int64_t now = seen.nowMs;
    if ((actions & DoWriteRequestLine) != 0) Note(seen.nameCame ? "R:name" : "R:addr", now);
    if ((actions & DoPeek) != 0) {
      Seen peek = seen;
      peek.nameCame = false;
      peek.peeked = true;
      peek.readable = Readable();
      actions |= StepConnection(state, script.rules, peek);
    }
    if ((actions & DoServe) != 0) {
      const Served served = data ? Served::Answered : end ? Served::Nothing : Served::NotYet;
      if (served != Served::NotYet) Note(data ? "A" : "N", now);
      if (data) again = script.sendsAgain;
      data = false;
      actions |= AfterServe(state, script.rules, served, seen);
    }
    if ((actions & DoWriteSendingLine) != 0) Note("S", now);
    if ((actions & DoShutdown) != 0) Note("D", now);
    if ((actions & DoDrop) != 0) {
      const int32_t count = again > 512 ? 512 : again > 0 ? again : data ? 10 : 0;
      again -= again > 0 ? count : 0;
      data = false;
      actions |= AfterDrop(state, count);
    }
    if ((actions & DoRearm) != 0) armed = true;
    if ((actions & DoClose) != 0) {
      Note("C", now);
      armed = false;
    }
  }

  std::string Run() {
    BeginConnection(state, script.rules, 0, script.nameBoundMs, script.takenAtStop);
    for (int64_t now = 0; now <= 40000 && state.phase != Phase::Free; ++now) {
      if (now == script.sendsAt) data = true;
      if (now == script.closesAt) end = true;
      Seen seen;
      seen.nowMs = now;
      seen.stopping = script.stopAt != Never && now >= script.stopAt;
      seen.nameCame = now == script.nameAt;
      if (HoldsSocket(state) && armed && Readable()) {
        seen.readable = true;
        armed = false;
      }
      if (now == script.roomAt) {
        Note("room", now);
        Do(CloseForRoom(state), seen);
      }
      if (now == script.giveUpAt) Do(GiveUpName(state), seen);
      const int64_t deadline = NextDeadline(state);
      const bool due = deadline >= 0 && deadline <= now;
      if (seen.readable || seen.nameCame || due || now == script.stopAt || now == 0)
        Do(StepConnection(state, script.rules, seen), seen);
      // Rearmed and readable: the next wait reports it at once.
      while (HoldsSocket(state) && armed && Readable()) {
        Seen again = seen;
        again.nameCame = false;
        again.readable = true;
        armed = false;
        Do(StepConnection(state, script.rules, again), again);
      }
    }
    return trace;
  }
};

class ConnectionMachine : public testing::TestWithParam<Script> {};

TEST_P(ConnectionMachine, DoesWhatItsRulesSay) {
  Client client{GetParam()};
  EXPECT_EQ(client.Run(), GetParam().expected);
}

constexpr ConnectionRules One = OneAtATimeRules;
constexpr ConnectionRules Many = ParallelRules;

Script Case(const char* name, ConnectionRules rules, const char* expected) {
  Script script;
  script.name = name;
  script.rules = rules;
  script.expected = expected;
  return script;
}

template <typename Change>
Script With(Script script, Change change) {
  change(script);
  return script;
}

// One at a time: the name first (within its bound), then the pause, 5 s for the request,
// the answer, and a drain of at most 500 ms.
const Script OneAtATime[] = {
    With(Case("NameThenPauseThenAnswer", One, "R:name@100 A@301 S@301 D@301 C@400"),
         [](Script& s) { s.sendsAt = 0, s.nameAt = 100, s.closesAt = 400; }),
    With(Case("NameBoundIsThreeSeconds", One, "R:addr@3000 A@3201 S@3201 D@3201 C@3701"),
         [](Script& s) { s.sendsAt = 0; }),
    With(Case("ClosesWhileNamed", One, "R:name@100 N@301 D@301 C@301"),
         [](Script& s) { s.closesAt = 50, s.nameAt = 100; }),
    With(Case("ClosesInItsPause", One, "R:name@0 N@201 D@201 C@201"),
         [](Script& s) { s.closesAt = 150, s.nameAt = 0; }),
    With(Case("SendsWithinFiveSeconds", One, "R:name@0 A@4000 S@4000 D@4000 C@4500"),
         [](Script& s) { s.sendsAt = 4000, s.nameAt = 0; }),
    With(Case("SendsAfterFiveSecondsIsClosedUnanswered", One, "R:name@0 D@5201 C@5701"),
         [](Script& s) { s.sendsAt = 6000, s.nameAt = 0; }),
    With(Case("ClosesWhileWaited", One, "R:name@0 N@1000 D@1000 C@1000"),
         [](Script& s) { s.closesAt = 1000, s.nameAt = 0; }),
    With(Case("DrainEndsAtTheClientsEnd", One, "R:name@0 A@201 S@201 D@201 C@201"),
         [](Script& s) { s.sendsAt = 0, s.closesAt = 0, s.nameAt = 0; }),
    With(Case("DrainTakesAtMostFourKilobytes", One, "R:name@0 A@201 S@201 D@201 C@201"),
         [](Script& s) { s.sendsAt = 0, s.nameAt = 0, s.sendsAgain = 5000; }),
    // The stop leaves the connection in progress alone.
    With(Case("StopWhileNamedGoesOn", One, "R:addr@3000 A@3201 S@3201 D@3201 C@3701"),
         [](Script& s) { s.sendsAt = 0, s.stopAt = 10; }),
    With(Case("StopWhileWaitedGoesOn", One, "R:name@0 D@5201 C@5701"),
         [](Script& s) { s.nameAt = 0, s.stopAt = 1000; }),
    // Taken by the stop: closed at once when it has sent nothing by the time it is named.
    With(Case("TakenAtStopSilentIsClosedOnceNamed", One, "R:name@100 C@100"),
         [](Script& s) { s.takenAtStop = true, s.stopAt = 0, s.nameAt = 100; }),
    With(Case("TakenAtStopWithItsRequestIsAnswered", One, "R:name@100 A@301 S@301 D@301 C@801"),
         [](Script& s) { s.takenAtStop = true, s.stopAt = 0, s.sendsAt = 0, s.nameAt = 100; }),
    With(Case("TakenAtStopSharesTheStopsBound", One, "R:addr@700 A@901 S@901 D@901 C@1401"),
         [](Script& s) { s.takenAtStop = true, s.stopAt = 0, s.sendsAt = 0, s.nameBoundMs = 700; }),
};
INSTANTIATE_TEST_SUITE_P(OneAtATime, ConnectionMachine, testing::ValuesIn(OneAtATime),
                         [](const testing::TestParamInfo<Script>& info) { return info.param.name; });

// In parallel: the pause at once, the name looked up meanwhile (its line when it comes or
// its bound passes, the answer's line after it), 30 s for the request.
const Script InParallel[] = {
    With(Case("NameBeforeThePause", Many, "R:name@100 A@201 S@201 D@201 C@300"),
         [](Script& s) { s.sendsAt = 0, s.nameAt = 100, s.closesAt = 300; }),
    With(Case("AnswerDoesNotWaitForTheName", Many, "A@201 D@201 C@250 R:name@1000 S@1000"),
         [](Script& s) { s.sendsAt = 0, s.nameAt = 1000, s.closesAt = 250; }),
    With(Case("LinesWaitForTheNamesBound", Many, "A@201 D@201 C@701 R:addr@3000 S@3000"),
         [](Script& s) { s.sendsAt = 0; }),
    With(Case("ClosesInItsPause", Many, "N@201 D@201 C@201 R:name@500"),
         [](Script& s) { s.closesAt = 100, s.nameAt = 500; }),
    With(Case("SendsAfterFiveSecondsIsAnswered", Many, "R:name@0 A@6000 S@6000 D@6000 C@6500"),
         [](Script& s) { s.sendsAt = 6000, s.nameAt = 0; }),
    With(Case("SilentIsClosedAfterThirtySeconds", Many, "R:name@0 D@30201 C@30701"),
         [](Script& s) { s.nameAt = 0; }),
    With(Case("ClosesWhileWaited", Many, "R:name@0 N@9000 D@9000 C@9000"),
         [](Script& s) { s.nameAt = 0, s.closesAt = 9000; }),
    With(Case("ClosedForRoomWritesItsLinesWhenNamed", Many, "room@1000 C@1000 R:name@2000"),
         [](Script& s) { s.roomAt = 1000, s.nameAt = 2000; }),
    With(Case("ClosedForRoomWhileDraining", Many, "R:name@0 A@201 S@201 D@201 room@300 C@300"),
         [](Script& s) { s.sendsAt = 0, s.nameAt = 0, s.roomAt = 300; }),
    With(Case("ItsSlotNeededWhileItsLinesWait", Many, "A@201 D@201 C@201 R:addr@400 S@400"),
         [](Script& s) { s.sendsAt = 0, s.closesAt = 0, s.giveUpAt = 400; }),
    // After the stop a client that has sent nothing by the end of its pause, or while it
    // is waited for, is closed at once; one whose request came is answered.
    With(Case("StopInThePauseSilent", Many, "R:name@0 C@201"), [](Script& s) { s.nameAt = 0, s.stopAt = 100; }),
    With(Case("StopInThePauseWithItsRequest", Many, "R:name@0 A@201 S@201 D@201 C@701"),
         [](Script& s) { s.nameAt = 0, s.stopAt = 100, s.sendsAt = 150; }),
    With(Case("StopWhileWaitedSilent", Many, "R:name@0 C@1000"), [](Script& s) { s.nameAt = 0, s.stopAt = 1000; }),
    With(Case("StopWhileDrainingDrains", Many, "R:name@0 A@201 S@201 D@201 C@701"),
         [](Script& s) { s.nameAt = 0, s.sendsAt = 0, s.stopAt = 300; }),
    With(Case("StopBeforeTheNameClosesSilentAndWaitsForTheName", Many, "C@201 R:name@2500"),
         [](Script& s) { s.nameAt = 2500, s.stopAt = 0; }),
    With(Case("TakenAtStopSilent", Many, "C@201 R:addr@700"),
         [](Script& s) { s.takenAtStop = true, s.stopAt = 0, s.nameBoundMs = 700; }),
};
INSTANTIATE_TEST_SUITE_P(InParallel, ConnectionMachine, testing::ValuesIn(InParallel),
                         [](const testing::TestParamInfo<Script>& info) { return info.param.name; });

TEST(ConnectionMachineRules, AreTheModesOwn) {
  EXPECT_TRUE(OneAtATimeRules.nameBeforePause);
  EXPECT_EQ(OneAtATimeRules.receiveTimeoutMs, 5000);
  EXPECT_FALSE(OneAtATimeRules.stopClosesSilent);
  EXPECT_FALSE(ParallelRules.nameBeforePause);
  EXPECT_EQ(ParallelRules.receiveTimeoutMs, 30000);
  EXPECT_TRUE(ParallelRules.stopClosesSilent);
}

}  // namespace
