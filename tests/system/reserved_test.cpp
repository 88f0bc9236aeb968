// Storage set aside for the big tables: zeroed, each table on pages of its own, an
// object constructed with what it is given, and a run past a table's end stopped.
#include "system/reserved.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uintptr_t Page = 4096;

struct Entry {
  uint32_t round;
  int32_t slot = 0;
};

// Small members first, then the big array its constructor leaves alone.
struct Writer {
  const char* name;
  int count = 0;
  char queue[3 * Page];
  explicit Writer(const char* given) : name(given) {}
};

uintptr_t PageOf(const void* address) { return reinterpret_cast<uintptr_t>(address) / Page; }

TEST(ReservedStorage, TablesAreZeroedWritableAndOnPagesOfTheirOwn) {
  constexpr size_t Count = 3000;  // not a whole number of pages
  Entry* first = sys::ReserveZeroed<Entry>(Count);
  Entry* second = sys::ReserveZeroed<Entry>(Count);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % Page, 0U);
  for (size_t i = 0; i < Count; ++i) {
    ASSERT_EQ(first[i].round, 0U) << i;
    ASSERT_EQ(first[i].slot, 0) << i;
    first[i] = Entry{static_cast<uint32_t>(i), 1};
  }
  EXPECT_EQ(first[Count - 1].round, Count - 1);
  EXPECT_NE(PageOf(first + Count - 1), PageOf(second));
  EXPECT_NE(PageOf(second + Count - 1), PageOf(first));
  EXPECT_EQ(second[0].round, 0U);
}

TEST(ReservedStorage, AnObjectIsConstructedWithItsArgumentsAndItsArrayLeftZero) {
  Writer& writer = sys::ReserveObject<Writer>("errors");
  EXPECT_STREQ(writer.name, "errors");
  EXPECT_EQ(writer.count, 0);
  for (size_t i = 0; i < sizeof writer.queue; ++i) ASSERT_EQ(writer.queue[i], 0) << i;
}

#if !defined(_WIN32)  // an access fault under wine is a crash report, not a test
TEST(ReservedStorageDeathTest, ARunPastATablesLastPageFaults) {
  uint8_t* table = sys::ReserveZeroed<uint8_t>(Page);
  table[Page - 1] = 1;
  EXPECT_DEATH(*static_cast<volatile uint8_t*>(table + Page) = 1, "");
}
#endif

}  // namespace
