// ShortText cutting rules, Part/Remove/Search/ExtractToken at their edges, and the
// text-to-number conversion used for the port and the colour codes.
#include "text/short_text.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

// Copies by the text's length, so a NUL inside it survives into the std::string and two results
// can be compared byte for byte.
std::string Str(const ShortText& t) { return std::string(t.View()); }

// NUL is an ordinary byte, so texts are built from std::string with an explicit size.
ShortText Text(const std::string& s) { return ShortText(s.data(), s.size()); }

// One text with both parts of its expected result. A failed conversion is expected to give value
// 0, so only `errorPosition` tells it from a text that really reads as 0.
struct NumberCase {
  std::string text;
  int32_t value;
  // 0 when the whole text converted, else the 1-based position of the character that spoiled it. A
  // text that ends too early gives its length plus one: "+" gives 2, three blanks give 4.
  int32_t errorPosition;
};

// Leading blanks are skipped, but not a tab and not trailing blanks. One sign may follow, then `$`
// for hexadecimal, in that order: "-$10" is -16 while "$-1" stops at 2.
TEST(TextToNumber, ConvertsOrGivesTheSpoilingPosition) {
  // The digits may fill 32 unsigned bits and are then read as signed, so "4294967295" is -1 and
  // "-4294967295" wraps to 1. One digit more than fits fails at that digit: in "99999999999" the
  // first nine digits fit and the tenth does not, giving 10. Leading zeros take no room, so
  // "$0FFFFFFFF" still converts.
  const NumberCase cases[] = {
      {"", 0, 1},
      {"   ", 0, 4},
      {"80", 80, 0},
      {"  80", 80, 0},
      {"80 ", 0, 3},
      {"+80", 80, 0},
      {"-80", -80, 0},
      {"0080", 80, 0},
      {"$50", 80, 0},
      {"$ff", 255, 0},
      {"$FF", 255, 0},
      {"-$10", -16, 0},
      {"+", 0, 2},
      {"-", 0, 2},
      {"$", 0, 2},
      {"- 5", 0, 2},
      {"+-5", 0, 2},
      {"$g", 0, 2},
      {"0x10", 0, 2},
      {"12a", 0, 3},
      {"\t5", 0, 1},
      {"4294967295", -1, 0},
      {"2147483648", -2147483648, 0},
      {"-2147483648", -2147483648, 0},
      {"-4294967295", 1, 0},
      {"4294967296", 0, 10},
      {"$FFFFFFFF", -1, 0},
      {"$0FFFFFFFF", -1, 0},
      {"$100000000", 0, 10},
      // The same number in positions that count leading blanks.
      {"  4294967296", 0, 12},
      {"-0", 0, 0},
      {"$-1", 0, 2},
      {"-$", 0, 3},
      {"--1", 0, 2},
      {std::string("8\0", 2), 0, 2},
      {std::string("\0" "8", 2), 0, 1},
      {"$Ff", 255, 0},
      {"$G1", 0, 2},
      {"99999999999", 0, 10},
  };
  for (const NumberCase& c : cases) {
    NumberResult result = TextToNumber(Text(c.text));
    EXPECT_EQ(result.value, c.value) << "text \"" << c.text << "\"";
    EXPECT_EQ(result.errorPosition, c.errorPosition) << "text \"" << c.text << "\"";
  }
}

// The colour-code writer converts exactly the two characters after a bar.
TEST(TextToNumber, TwoCharacterColourPairs) {
  // The literal with the NUL is split because "\05" in one piece would be a single octal escape,
  // not a NUL followed by the digit 5.
  const NumberCase cases[] = {
      {"05", 5, 0},  {" 5", 5, 0}, {"5 ", 0, 2}, {"+5", 5, 0},  {"$A", 10, 0},
      {"-1", -1, 0}, {"1A", 0, 2}, {"AB", 0, 1}, {"-0", 0, 0},  {"31", 31, 0},
      {"  ", 0, 3},  {"$ ", 0, 2}, {"+ ", 0, 2}, {"cr", 0, 1},  {"$f", 15, 0},
      {std::string("\0" "5", 2), 0, 1},
  };
  for (const NumberCase& c : cases) {
    NumberResult result = TextToNumber(Text(c.text));
    EXPECT_EQ(result.value, c.value) << "pair \"" << c.text << "\"";
    EXPECT_EQ(result.errorPosition, c.errorPosition) << "pair \"" << c.text << "\"";
  }
  // Cut to its low byte, -1 becomes 255.
  EXPECT_EQ(TextToNumber(ShortText("-1")).value & 0xFF, 255);
}

// A caller cannot tell a failed conversion from a real "0" here.
TEST(NumberOrZero, FailureReadsAsZero) {
  EXPECT_EQ(NumberOrZero(ShortText("")), 0);
  EXPECT_EQ(NumberOrZero(ShortText("80 ")), 0);
  EXPECT_EQ(NumberOrZero(ShortText("4294967296")), 0);
  EXPECT_EQ(NumberOrZero(ShortText("0")), 0);
  EXPECT_EQ(NumberOrZero(ShortText("4113")), 4113);
  EXPECT_EQ(NumberOrZero(ShortText("65536")), 65536);
  // The conversion itself has no port range: 65536 comes through whole, and only the cut to 16
  // bits turns it into 0.
  EXPECT_EQ(NumberOrZero(ShortText("65536")) & 0xFFFF, 0);
}

TEST(ShortTextStorage, AssignmentKeepsTheFirstCapacityCharacters) {
  std::string hundred;
  // Changing letters show which 80 characters were kept, not just how many.
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('A' + i % 26);
  BasicShortText<80> name(Text(hundred));
  EXPECT_EQ(name.Length(), 80);
  EXPECT_EQ(std::string(name.View()), hundred.substr(0, 80));

  std::string long300(300, 'x');
  ShortText full(long300);
  EXPECT_EQ(full.Length(), 255);
}

// 200 and 50 characters leave room for five more, so the second text is cut inside its run of c.
TEST(ShortTextStorage, JoiningKeepsTheFirst255Characters) {
  std::string first(200, 'a');
  std::string second = std::string(50, 'b') + std::string(50, 'c');
  ShortText joined = ShortText(first) + ShortText(second);
  EXPECT_EQ(joined.Length(), 255);
  EXPECT_EQ(Str(joined), first + std::string(50, 'b') + "ccccc");

  // Once 255 are reached, further parts add nothing.
  ShortText again = joined + ShortText("zz");
  EXPECT_EQ(again, joined);
  joined += 'z';
  joined += "zz";
  EXPECT_EQ(Str(joined), Str(again));

  // The joined result assigned to a smaller capacity keeps its first 80.
  BasicShortText<80> name(ShortText(std::string(70, 'n')) + ShortText(std::string(20, 'm')));
  // The joined text has 90 characters, within the 255 of the sum; the cut to 80 comes only at the
  // assignment and leaves ten of the m.
  EXPECT_EQ(std::string(name.View()), std::string(70, 'n') + std::string(10, 'm'));
}

TEST(ShortTextStorage, NulIsAnOrdinaryCharacter) {
  ShortText withNul = Text(std::string("a\0b", 3));
  EXPECT_EQ(withNul.Length(), 3);
  withNul += std::string_view("\0", 1);
  EXPECT_EQ(withNul.Length(), 4);
  // `At` counts from 1, so 4 is the NUL just added.
  EXPECT_EQ(withNul.At(4), 0);
  // The two differ only by a NUL at the end, so equality has to take the length into account.
  EXPECT_FALSE(withNul == Text(std::string("a\0b", 3)));
  EXPECT_TRUE(Text(std::string("a\0b", 3)) == Text(std::string("a\0b", 3)));
  // Letter case matters.
  EXPECT_FALSE(ShortText("cr") == ShortText("CR"));
}

// Shared by the Part and Remove tests; `start` is 1-based, and both numbers may lie outside the
// text.
struct PartCase {
  int start;
  int count;
  std::string expected;
};

// A start below 1 counts as 1 and the count is not shortened for it: -7 with 3 gives "abc". A
// count past the end stops at the end, and a start past it gives nothing.
TEST(Part, StartAndCountEdges) {
  const ShortText source("abcde");
  const PartCase cases[] = {
      {1, 2, "ab"},   {3, 10, "cde"}, {0, 2, "ab"},  {-7, 3, "abc"}, {2, -1, ""},
      {2, 0, ""},     {5, 1, "e"},    {6, 1, ""},    {300, 1, ""},   {1, 255, "abcde"},
  };
  for (const PartCase& c : cases)
    EXPECT_EQ(Str(Part(source, c.start, c.count)), c.expected) << "start " << c.start << " count " << c.count;

  EXPECT_EQ(Str(Part(Text(std::string("a\0c", 3)), 2, 2)), std::string("\0c", 2));
}

// Unlike Part, a start below 1 is not moved up to 1: 0 with 2 removes nothing.
TEST(Remove, StartAndCountEdges) {
  const PartCase cases[] = {
      // `expected` is what is left of "abcde".
      {5, 2, "abcd"}, {6, 1, "abcde"}, {0, 2, "abcde"}, {-1, 2, "abcde"}, {2, 0, "abcde"},
      {2, -3, "abcde"}, {2, 2, "ade"}, {1, 5, ""},     {1, 200, ""},     {3, 3, "ab"},
  };
  for (const PartCase& c : cases) {
    // Remove changes its argument in place, so each case needs a fresh text.
    ShortText source("abcde");
    Remove(source, c.start, c.count);
    EXPECT_EQ(Str(source), c.expected) << "start " << c.start << " count " << c.count;
  }
}

// The pattern comes first, the text second. The result is the 1-based position of the first match,
// or 0 for none; an empty pattern is never found, not even in an empty text.
TEST(Search, FindsOnlyWithinTheLength) {
  EXPECT_EQ(Search(ShortText("a"), ShortText("")), 0);
  EXPECT_EQ(Search(ShortText(""), ShortText("abc")), 0);
  EXPECT_EQ(Search(ShortText(""), ShortText("")), 0);
  EXPECT_EQ(Search(ShortText("c"), ShortText("abcabc")), 3);
  // The try at position 1 fails on its third character, and the match starts at 2, inside the part
  // already compared. A search that skipped past the compared characters would miss it.
  EXPECT_EQ(Search(ShortText("aab"), ShortText("aaab")), 2);
  EXPECT_EQ(Search(ShortText("abcd"), ShortText("abc")), 0);
  EXPECT_EQ(Search(ShortText("ABC"), ShortText("abc")), 0);

  const ShortText nul = Text(std::string("\0", 1));
  EXPECT_EQ(Search(nul, Text(std::string("ab\0c", 4))), 3);
  // The room behind the length holds zeros (and old bytes after a Remove): never looked at.
  EXPECT_EQ(Search(nul, ShortText("abc")), 0);
  ShortText shortened("abcd");
  Remove(shortened, 3, 2);
  ASSERT_EQ(Str(shortened), "ab");
  EXPECT_EQ(Search(ShortText("c"), shortened), 0);
  // This match would begin inside the length, at b, but its second character lies beyond it.
  EXPECT_EQ(Search(ShortText("bc"), shortened), 0);
}

struct TokenCase {
  uint8_t delimiter;
  std::string source;
  // What the call returns; `rest` is what it leaves in the source.
  std::string token;
  std::string rest;
};

// The delimiter itself goes into neither part. Without one the whole text is the token and the
// source ends up empty. Only the first is consumed: "a,,b" leaves ",b", and cutting at the
// carriage return leaves the line feed behind.
TEST(ExtractToken, TakesTheTextBeforeTheFirstDelimiter) {
  const TokenCase cases[] = {
      {'\n', "no line end", "no line end", ""},
      {'\n', "\nrest", "", "rest"},
      {'\n', "line\n", "line", ""},
      {'\n', "one\ntwo\n", "one", "two\n"},
      {',', "a,,b", "a", ",b"},
      {',', "", "", ""},
      {',', ",", "", ""},
      {0, std::string("6191, 23\0junk", 13), "6191, 23", "junk"},
      {'\r', "6191, 23\r\n", "6191, 23", "\n"},
  };
  for (const TokenCase& c : cases) {
    ShortText source = Text(c.source);
    ShortText token = ExtractToken(c.delimiter, source);
    EXPECT_EQ(Str(token), c.token) << "source \"" << c.source << "\"";
    EXPECT_EQ(Str(source), c.rest) << "source \"" << c.source << "\"";
  }
}

}  // namespace
}  // namespace text

// Zero still gives one digit, and the largest 64-bit value gives all twenty, so the value must not
// pass through a signed or narrower type.
TEST(DecimalText, IsTheDigitsWithoutLeadingZeros) {
  const struct {
    uint64_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {65535, "65535"}, {18446744073709551615u, "18446744073709551615"}};
  for (const auto& c : cases) EXPECT_EQ(text::DecimalText(c.value), text::ShortText(c.text)) << c.text;
}
