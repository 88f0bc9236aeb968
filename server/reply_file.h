// The five reply lines every answer ends with, read once at start-up from msgfile.txt
// beside the program.
#pragma once

#include <cstdint>

#include "server/reply_lines.h"
#include "text/short_text.h"

namespace server {

constexpr char ReplyFileName[] = "msgfile.txt";

// A file another program holds open without sharing it is tried again this long, at
// this pace, before it is given up as unreadable.
constexpr int SharingRetryMs = 5000;
constexpr int SharingRetryPauseMs = 250;

// ReplyLines[0] is the first line of the file. Written on the main thread before the
// server thread starts; read by it.
extern text::ShortText ReplyLines[ReplyLineCount];

// For a program that holds any privilege, before it gives it up: msgfile.txt is taken
// only if neither it nor any link or directory on the way to it can be changed by a user
// other than root and `user`, and held so that what LoadReplyLines reads is what was
// checked.
void HoldReplyFile(uint32_t user);
// Reads msgfile.txt from the program's directory (the held one, if any), or no file when
// that file's path is unknown or longer than 255 characters: a shortened path could name
// another file (the log line then says the name is too long). A file that is there but
// cannot be read (or may not be, and why) gives the line for the log, as does one with a
// byte order mark (what was done); a missing file or one read as plain bytes gives an
// empty text.
text::ShortText LoadReplyLines();
// What the last reading found wrong, for the service manager's status: "msgfile.txt
// refused: <why>" for a file not trusted, "msgfile.txt unreadable: <why>" for one that
// could not be read; empty when nothing was (a missing file, an encoding told).
text::ShortText ReplyFileTrouble();
// Opens `path` read-only (one held without sharing is tried again for SharingRetryMs); a
// file that cannot be opened leaves every line empty. The log line, as LoadReplyLines
// gives it.
text::ShortText LoadReplyLinesFrom(const text::ShortText& path, text::ShortText (&lines)[ReplyLineCount]);

}  // namespace server
