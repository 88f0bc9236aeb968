// What the program's threads share (main, server and stop-signal watcher), and its entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "text/short_text.h"

namespace server {

extern int32_t ListenPort;         // argument 1 as a number; its low 16 bits are the port
extern text::ShortText Argument1;  // as typed, quoted in the server's messages
extern std::atomic<bool> BusyFlag; // true from accept's return until the next accept
extern uint8_t LastKey;

constexpr int ReceiveTimeoutMs = 5000;
constexpr int RequestPauseMs = 200;
constexpr int BindRetryMs = 10000;
// The reverse lookup blocks the server for as long as the resolver tries: with the
// resolver's defaults (5 s, two attempts) and a name server that never answers, 10 s.
constexpr int PeerLookupAllowanceMs = 10000;
// The stop waits for the connection in progress, a whole one: lookup, pause, receive
// time-out and the answer, with room for a busy machine.
constexpr int ShutdownMarginMs = 1800;
constexpr int ShutdownWaitLimitMs = PeerLookupAllowanceMs + RequestPauseMs + ReceiveTimeoutMs + ShutdownMarginMs;
// How long the stop waits for the console before each of its lines; output that takes
// no line in that time is given up on.
constexpr int ConsoleWaitMs = 1000;
// Everything the stop does, console waits included, ends within this.
constexpr int StopBoundMs = ShutdownWaitLimitMs + 2 * ConsoleWaitMs + 1000;

constexpr int FailureExitCode = 1;

// One whole line into the log, as one console statement.
void WriteLogLine(const text::ShortText& line);

void ServeRequests();
// From the stop: no connection is accepted from now on, and the listening sockets (IPv4
// and IPv6) no longer take any. Connections the system had already completed are still
// served.
void StopAccepting();
// After StopAccepting: whether the server still has a connection to finish.
bool ServingAfterStop();

// argumentCount counts the arguments after the program's name. Returns 1 after the
// usage text or when the program cannot start; the quit key ends the process from
// within with code 0.
int RunProgram(int argumentCount, char** arguments);

}  // namespace server
