/*
 * Pins how the outcome of a file dialog becomes a reply: a path, nothing, or an error text. Both
 * tests walk a table, the first passing whole dialog results through picked_path, the second
 * passing single location strings through dialog_location_path. A location may be a plain path or
 * a file URL, and a URL counts when it decodes to a path on this machine.
 */
#include "app/dialog_paths.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace quibex {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Picked = std::expected<std::optional<std::string>, std::string>;

// Cancelling, an empty list and an unusable location all give an empty reply, while an error of
// the dialog itself comes back behind "Dialog error: ". The escape %FF decodes to a lone byte that
// is not UTF-8, so nothing is picked, but %EF%BF%BD decodes to valid UTF-8 and is kept.
TEST(DialogPaths, ReplyForEachDialogOutcome) {
  struct Case {
    DialogResult result;
    Picked picked;
  };
  const Case cases[] = {
      {std::optional<Paths>(), std::optional<std::string>()},  // cancelled
      {std::optional<Paths>(Paths{}), std::optional<std::string>()},
      {std::optional<Paths>(Paths{"/home/u/notes.xyz"}),
       std::optional<std::string>("/home/u/notes.xyz")},
      // A path that is not UTF-8 would reach the page as another file's: none is picked.
      {std::optional<Paths>(Paths{"/home/u/bad\xFF.md"}), std::optional<std::string>()},
      {std::optional<Paths>(Paths{"file:///home/u/bad%FF.md"}), std::optional<std::string>()},
      {std::optional<Paths>(Paths{"file:///home/u/bad%EF%BF%BD.md"}),
       std::optional<std::string>("/home/u/bad\xEF\xBF\xBD.md")},
      {std::optional<Paths>(Paths{"file:///home/u/a%20b.md"}),
       std::optional<std::string>("/home/u/a b.md")},
      {std::optional<Paths>(Paths{"file://localhost/tmp/x"}), std::optional<std::string>("/tmp/x")},
      {std::optional<Paths>(Paths{"file://server/share/x"}), std::optional<std::string>()},
      {std::unexpected(std::string("no display")),
       std::unexpected(std::string("Dialog error: no display"))},
  };
  for (const auto& c : cases) EXPECT_EQ(picked_path(c.result), c.picked);
}

// Here an unusable location is an error that quotes it in full, where picked_path gives an empty
// reply. The colon in relative/a:b.md does not make it a URL.
TEST(DialogPaths, ADialogLocationIsALocalPathOrFails) {
  using Location = std::expected<std::filesystem::path, std::string>;
  const std::pair<const char*, Location> cases[] = {
      {"/home/u/notes.md", std::filesystem::path("/home/u/notes.md")},
      {"relative/a:b.md", std::filesystem::path("relative/a:b.md")},
      {"file:///home/u/a%20b.md", std::filesystem::path("/home/u/a b.md")},
      {"file://localhost/tmp/x", std::filesystem::path("/tmp/x")},
      {"file://server/share/x",
       std::unexpected("the location file://server/share/x is not a file on this machine")},
      {"https://example.invalid/x.md",
       std::unexpected("the location https://example.invalid/x.md is not a file on this machine")},
  };
  for (const auto& [location, expected] : cases)
    EXPECT_EQ(dialog_location_path(location), expected) << location;
}

}  // namespace
}  // namespace quibex
