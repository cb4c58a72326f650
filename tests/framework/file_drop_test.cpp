#include "framework/file_drop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quibex {
namespace {

TEST(FileDrops, OnlyLocalPathsThePageCanHoldUnchanged) {
  // bad%FF.txt would reach the page as bad\uFFFD.txt, which names another file (the last one).
  const gchar* uris[] = {
      "file:///home/u/a%20b.md", "file:///home/u/bad%FF.txt", "file:///home/u/sub%C0%AF/x.txt",
      "https://example.org/c.pdf", "file:///home/u/caf%C3%A9.md", "file:///home/u/bad%EF%BF%BD.txt",
      // Another host's file is not the local file of the same path.
      "file://server/home/u/remote.md", "file://localhost/home/u/here.md", nullptr};
  EXPECT_EQ(dropped_file_paths(uris),
            (std::vector<std::string>{"/home/u/a b.md", "/home/u/caf\u00e9.md",
                                      "/home/u/bad\uFFFD.txt", "/home/u/here.md"}));
}

}  // namespace
}  // namespace quibex
