// Terminal key sequences to PC codes: {bytes, time since they arrived} in, status,
// bytes consumed and codes out. Time is passed in, so a lone ESC is deterministic.
#include "console/posix/key_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace console::posix {
namespace {

constexpr KeyStatus Complete = KeyStatus::Complete;
constexpr KeyStatus Partial = KeyStatus::Partial;

struct KeyCase {
  std::string bytes;
  int elapsedMs;
  KeyStatus status;
  int consumed;
  std::vector<int> codes;  // a character code, or 0 and a scan code; none for no key
};

DecodedKey Decode(const std::string& bytes, int elapsedMs) {
  return DecodeKey(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), elapsedMs);
}

std::string Printable(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    if (byte == 0x1B)
      shown += "ESC ";
    else if (byte < 0x20 || byte >= 0x7F)
      shown += "\\x" + std::to_string(byte) + " ";
    else
      shown += std::string(1, static_cast<char>(byte)) + " ";
  }
  return shown;
}

// What ReadKeyChar hands out for the key, one code per call.
std::vector<int> Codes(Key key) {
  if (key.character != 0) return {key.character};
  if (key.scanCode != 0) return {0, key.scanCode};
  return {};
}

const char* Name(KeyStatus status) { return status == Complete ? "complete" : "partial"; }

void Check(const KeyCase& c) {
  DecodedKey key = Decode(c.bytes, c.elapsedMs);
  SCOPED_TRACE(Printable(c.bytes) + "after " + std::to_string(c.elapsedMs) + " ms");
  EXPECT_STREQ(Name(key.status), Name(c.status));
  if (key.status != c.status || c.status == Partial) return;
  EXPECT_EQ(key.consumed, c.consumed);
  EXPECT_EQ(Codes(key.key), c.codes);
}

TEST(KeyDecoder, PlainKeys) {
  const KeyCase cases[] = {
      {"a", 0, Complete, 1, {'a'}},
      {"-", 0, Complete, 1, {45}},
      {"\r", 0, Complete, 1, {13}},
      {"\x7f", 0, Complete, 1, {8}},   // the Backspace key of most terminals
      {"\b", 0, Complete, 1, {8}},
      {"\t", 0, Complete, 1, {9}},
      {"\x01", 0, Complete, 1, {1}},
      {"\x1a", 0, Complete, 1, {26}},
      {"\xe0", 0, Complete, 1, {0xE0}},
      {"ab", 0, Complete, 1, {'a'}},   // one key at a time
      {"\x1b", 0, Partial, 0, {}},
      {"\x1b", 49, Partial, 0, {}},
      {"\x1b", 50, Complete, 1, {27}},
      {"\x1b", 5000, Complete, 1, {27}},
      {"\x1b\x1b", 0, Complete, 1, {27}},  // Escape pressed twice
      {"\x1b\r", 0, Complete, 1, {27}},
  };
  for (const KeyCase& c : cases) Check(c);
}

// The Alt + letter table of the key reference (tests/data/keys.md): letter and scan code.
std::vector<std::pair<char, int>> ReferenceAltLetters() {
  std::ifstream reference(std::string(RELMARK_SOURCE_DIR) + "/tests/data/keys.md");
  std::vector<std::pair<char, int>> letters;
  bool inTable = false;
  for (std::string line; std::getline(reference, line);) {
    if (line.rfind("## ", 0) == 0) inTable = line.find("Alt + letter") != std::string::npos;
    if (!inTable || line.empty() || line[0] != '|') continue;
    // | Q | 0x10 (16) | A | 0x1E (30) | ...: cells in pairs of key and scan code.
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      cell.erase(0, cell.find_first_not_of(' '));
      cells.push_back(cell);
    }
    for (size_t i = 0; i + 1 < cells.size(); i += 2)
      if (cells[i].size() >= 1 && cells[i][0] >= 'A' && cells[i][0] <= 'Z' && cells[i].rfind("0x", 0) != 0 &&
          cells[i + 1].rfind("0x", 0) == 0)
        letters.emplace_back(cells[i][0], std::stoi(cells[i + 1], nullptr, 16));
  }
  return letters;
}

TEST(KeyDecoder, AltLettersAndDigits) {
  const std::vector<std::pair<char, int>> letters = ReferenceAltLetters();
  ASSERT_EQ(letters.size(), 26u) << "the Alt + letter table of tests/data/keys.md";
  for (const auto& [upper, scan] : letters) {
    const char lower = static_cast<char>(upper - 'A' + 'a');
    // ESC O may still become a cursor or function key: Alt+O is only known once it settles.
    int elapsed = lower == 'o' ? EscapeSettleMs : 0;
    Check({std::string("\x1b") + lower, elapsed, Complete, 2, {0, scan}});
    Check({std::string("\x1b") + upper, elapsed, Complete, 2, {0, scan}});
  }
  const KeyCase cases[] = {
      {"\x1bx", 0, Complete, 2, {0, 45}},  // Alt+X, the quit key
      {"\x1bX", 0, Complete, 2, {0, 45}},
      {"\x1b" "1", 0, Complete, 2, {0, 0x78}}, {"\x1b" "5", 0, Complete, 2, {0, 0x7C}},
      {"\x1b" "9", 0, Complete, 2, {0, 0x80}}, {"\x1b" "0", 0, Complete, 2, {0, 0x81}},
      {"\x1b-", 0, Complete, 2, {0, 0x82}},    {"\x1b=", 0, Complete, 2, {0, 0x83}},
      {"\x1bxq", 0, Complete, 2, {0, 45}},
  };
  for (const KeyCase& c : cases) Check(c);
}

TEST(KeyDecoder, CursorBlockAndFunctionKeys) {
  const KeyCase cases[] = {
      {"\x1b[A", 0, Complete, 3, {0, 0x48}},   {"\x1bOA", 0, Complete, 3, {0, 0x48}},
      {"\x1b[B", 0, Complete, 3, {0, 0x50}},   {"\x1bOB", 0, Complete, 3, {0, 0x50}},
      {"\x1b[C", 0, Complete, 3, {0, 0x4D}},   {"\x1bOC", 0, Complete, 3, {0, 0x4D}},
      {"\x1b[D", 0, Complete, 3, {0, 0x4B}},   {"\x1bOD", 0, Complete, 3, {0, 0x4B}},
      {"\x1b[H", 0, Complete, 3, {0, 0x47}},   {"\x1bOH", 0, Complete, 3, {0, 0x47}},
      {"\x1b[1~", 0, Complete, 4, {0, 0x47}},  {"\x1b[7~", 0, Complete, 4, {0, 0x47}},
      {"\x1b[F", 0, Complete, 3, {0, 0x4F}},   {"\x1bOF", 0, Complete, 3, {0, 0x4F}},
      {"\x1b[4~", 0, Complete, 4, {0, 0x4F}},  {"\x1b[8~", 0, Complete, 4, {0, 0x4F}},
      {"\x1b[2~", 0, Complete, 4, {0, 0x52}},  {"\x1b[3~", 0, Complete, 4, {0, 0x53}},
      {"\x1b[5~", 0, Complete, 4, {0, 0x49}},  {"\x1b[6~", 0, Complete, 4, {0, 0x51}},
      {"\x1bOP", 0, Complete, 3, {0, 0x3B}},   {"\x1bOQ", 0, Complete, 3, {0, 0x3C}},
      {"\x1bOR", 0, Complete, 3, {0, 0x3D}},   {"\x1bOS", 0, Complete, 3, {0, 0x3E}},
      {"\x1b[11~", 0, Complete, 5, {0, 0x3B}}, {"\x1b[12~", 0, Complete, 5, {0, 0x3C}},
      {"\x1b[13~", 0, Complete, 5, {0, 0x3D}}, {"\x1b[14~", 0, Complete, 5, {0, 0x3E}},
      {"\x1b[15~", 0, Complete, 5, {0, 0x3F}}, {"\x1b[17~", 0, Complete, 5, {0, 0x40}},
      {"\x1b[18~", 0, Complete, 5, {0, 0x41}}, {"\x1b[19~", 0, Complete, 5, {0, 0x42}},
      {"\x1b[20~", 0, Complete, 5, {0, 0x43}}, {"\x1b[21~", 0, Complete, 5, {0, 0x44}},
      {"\x1b[23~", 0, Complete, 5, {0, 0x85}}, {"\x1b[24~", 0, Complete, 5, {0, 0x86}},
      // The Linux console's F1 to F5.
      {"\x1b[[A", 0, Complete, 4, {0, 0x3B}},  {"\x1b[[B", 0, Complete, 4, {0, 0x3C}},
      {"\x1b[[C", 0, Complete, 4, {0, 0x3D}},  {"\x1b[[D", 0, Complete, 4, {0, 0x3E}},
      {"\x1b[[E", 0, Complete, 4, {0, 0x3F}},
      // The rest of the input stays for the next call.
      {"\x1b[Ax", 0, Complete, 3, {0, 0x48}},  {"\x1b[2~\x1b[3~", 0, Complete, 4, {0, 0x52}},
  };
  for (const KeyCase& c : cases) Check(c);
}

TEST(KeyDecoder, Modifiers) {
  const KeyCase cases[] = {
      {"\x1b[1;5D", 0, Complete, 6, {0, 0x73}},  {"\x1b[1;5C", 0, Complete, 6, {0, 0x74}},
      {"\x1b[1;5F", 0, Complete, 6, {0, 0x75}},  {"\x1b[1;5H", 0, Complete, 6, {0, 0x77}},
      {"\x1b[6;5~", 0, Complete, 6, {0, 0x76}},  {"\x1b[5;5~", 0, Complete, 6, {0, 0x84}},
      // Shift and Alt give the plain key.
      {"\x1b[1;2D", 0, Complete, 6, {0, 0x4B}},  {"\x1b[1;3C", 0, Complete, 6, {0, 0x4D}},
      {"\x1b[1;2H", 0, Complete, 6, {0, 0x47}},  {"\x1b[3;2~", 0, Complete, 6, {0, 0x53}},
      {"\x1b[5;3~", 0, Complete, 6, {0, 0x49}},  {"\x1b[15;2~", 0, Complete, 7, {0, 0x3F}},
      {"\x1b[1;2P", 0, Complete, 6, {0, 0x3B}},  {"\x1b[24;5~", 0, Complete, 7, {0, 0x86}},
      // Ctrl with Shift still counts as Ctrl.
      {"\x1b[1;6D", 0, Complete, 6, {0, 0x73}},
  };
  for (const KeyCase& c : cases) Check(c);
}

TEST(KeyDecoder, UnknownSequencesAreConsumedWholeWithNoKey) {
  const KeyCase cases[] = {
      {"\x1b[99~", 0, Complete, 5, {}},
      {"\x1b[9~", 0, Complete, 4, {}},
      {"\x1b[Z", 0, Complete, 3, {}},             // Shift+Tab
      {"\x1b[?1;2c", 0, Complete, 7, {}},         // a device attributes report
      {"\x1b[200~paste", 0, Complete, 6, {}},     // bracketed paste start: the text stays
      {"\x1b[1;2;3;4;5;6X", 0, Complete, 14, {}},
      {"\x1b[[Z", 0, Complete, 4, {}},
      {"\x1bOx", 0, Complete, 3, {}},
  };
  for (const KeyCase& c : cases) Check(c);
}

TEST(KeyDecoder, IncompleteSequencesWaitThenSettle) {
  const KeyCase cases[] = {
      {"\x1b[", 0, Partial, 0, {}},
      {"\x1b[1", 10, Partial, 0, {}},
      {"\x1b[1;", 10, Partial, 0, {}},
      {"\x1b[1;5", 49, Partial, 0, {}},
      {"\x1bO", 0, Partial, 0, {}},
      {"\x1b[[", 0, Partial, 0, {}},
      // Settled: what came is dropped without a key, or read as Alt+O.
      {"\x1b[", 50, Complete, 2, {}},
      {"\x1b[1;5", 50, Complete, 5, {}},
      {"\x1b[[", 50, Complete, 3, {}},
      {"\x1bO", 50, Complete, 2, {0, 0x18}},
      // A byte that belongs to no sequence ends a broken one; it stays for the next key.
      {"\x1b[1\x1b[A", 0, Complete, 3, {}},
      {"\x1b[\r", 0, Complete, 2, {}},
  };
  for (const KeyCase& c : cases) Check(c);
}

// Sequences arrive in pieces: partial until the last byte is there, then the key.
TEST(KeyDecoder, SplitDeliveries) {
  const KeyCase whole[] = {
      {"\x1b[A", 0, Complete, 3, {0, 0x48}},
      {"\x1bOP", 0, Complete, 3, {0, 0x3B}},
      {"\x1b[24~", 0, Complete, 5, {0, 0x86}},
      {"\x1b[1;5D", 0, Complete, 6, {0, 0x73}},
      {"\x1b[6;5~", 0, Complete, 6, {0, 0x76}},
      {"\x1b[[E", 0, Complete, 4, {0, 0x3F}},
      {"\x1b[99~", 0, Complete, 5, {}},
  };
  for (const KeyCase& c : whole) {
    for (size_t prefix = 1; prefix < c.bytes.size(); ++prefix)
      Check({c.bytes.substr(0, prefix), 30, Partial, 0, {}});
    Check(c);
  }
}

// Whatever arrives, a complete answer takes at least one byte and no more than came,
// so the caller's loop always moves on.
TEST(KeyDecoder, CompleteAlwaysConsumesSomething) {
  const std::string pieces[] = {"\x1b", "[", "O", "1", ";", "5", "~", "A", "\x7f", "\r", "x", std::string(1, '\0'), "?"};
  const int times[] = {0, 49, 50, 1000};
  // Every text of one to four of these pieces.
  std::vector<std::string> inputs;
  std::vector<std::string> level = {""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& input : level)
      for (const std::string& piece : pieces) longer.push_back(input + piece);
    inputs.insert(inputs.end(), longer.begin(), longer.end());
    level = std::move(longer);
  }
  for (const std::string& input : inputs) {
    for (int elapsed : times) {
      DecodedKey key = Decode(input, elapsed);
      if (key.status == Partial) {
        // Only a key that has not settled may wait.
        ASSERT_LT(elapsed, EscapeSettleMs) << Printable(input);
        ASSERT_EQ(input[0], '\x1b') << Printable(input);
        continue;
      }
      ASSERT_GE(key.consumed, 1) << Printable(input) << elapsed;
      ASSERT_LE(key.consumed, static_cast<int>(input.size())) << Printable(input) << elapsed;
      ASSERT_TRUE(key.key.character == 0 || key.key.scanCode == 0) << Printable(input);
    }
  }
}

TEST(KeyDecoder, NothingGivenIsPartial) {
  EXPECT_EQ(DecodeKey(nullptr, 0, 1000).status, Partial);
}

}  // namespace
}  // namespace console::posix
