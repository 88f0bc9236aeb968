// What the program's two threads share, and its entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "server/process.h"
#include "text/short_text.h"

namespace server {

extern int32_t ListenPort;         // argument 1 as a number; its low 16 bits are the port
extern text::ShortText Argument1;  // as typed, quoted in the server's messages
extern std::atomic<bool> BusyFlag; // true from accept's return until the next accept
extern uint8_t LastKey;
// Serialises console output between the threads; the console takes no lock itself.
extern process::Lock ConsoleLock;

// Receive time-out and shutdown bound: a silent client holds neither for longer.
constexpr int ReceiveTimeoutMs = 5000;
constexpr int ShutdownWaitLimitMs = 5000;
constexpr int RequestPauseMs = 200;
constexpr int BindRetryMs = 10000;

// One whole line into the log, under ConsoleLock.
void WriteLogLine(const text::ShortText& line);

void ServeRequests();

// argumentCount counts the arguments after the program's name. Returns 1 after the
// usage text; the quit key ends the process from within with code 0.
int RunProgram(int argumentCount, char** arguments);

}  // namespace server
