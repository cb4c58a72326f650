/*
 * Checks that prefer_large_pages marks just the 2 MiB pages lying entirely within a range, by
 * calling it on parts of one fresh mapping and querying single addresses afterwards.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "../large_page_flags.hpp"

namespace quibex::platform {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

char* align_up(char* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<char*>((at + kLargePage - 1) & ~std::uintptr_t{kLargePage - 1});
}

TEST(PreferLargePages, MarksTheLargePagesWhollyInsideTheRange) {
  if (!test::large_pages_available()) GTEST_SKIP() << "no large pages on this system";
  // A mapping of its own, which no other test has advised, never written.
  void* const mapped =
      ::mmap(nullptr, 4 * kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const base = static_cast<char*>(mapped);
  // Going one page past the first boundary keeps a whole large page below this address inside the
  // mapping, so large - 4096 is valid.
  char* const large = align_up(base) + kLargePage;
  ASSERT_LE(large + 2 * kLargePage, base + 4 * kLargePage);

  struct Case {
    const char* what;
    char* begin;
    std::size_t size;
    char* marked;    // nullptr: none
    char* unmarked;  // an address the call leaves alone
  };
  // The marking case comes last because marks stay on the shared mapping, and the earlier cases
  // expect the page at large unmarked.
  const Case cases[] = {
      {"no whole large page inside", large + 4096, kLargePage, nullptr, large + 4096},
      {"too small to hold one", large, kLargePage - 1, nullptr, large},
      {"one large page and a bit either side", large - 4096, kLargePage + 8192, large,
       large - 4096},
  };
  for (const Case& c : cases) {
    prefer_large_pages(c.begin, c.size);
    if (c.marked) {
      EXPECT_TRUE(test::marked_for_large_pages(c.marked)) << c.what;
    }
    EXPECT_FALSE(test::marked_for_large_pages(c.unmarked)) << c.what;
  }
  // The last range ends 4096 bytes into this page, which must not count as whole.
  EXPECT_FALSE(test::marked_for_large_pages(large + kLargePage)) << "past the range";
  ::munmap(mapped, 4 * kLargePage);
}

}  // namespace
}  // namespace quibex::platform
