/*
 * Checks how an output gets its name and its place on disk, from pure text functions up to files
 * really written. The first tests compare rendered and sanitized names with tables, under a clock
 * fixed by the test. The fixture tests start from a fresh folder each and mostly go through two
 * local helpers, which open the chosen output folder, then the source's destination, and then
 * write. Most error texts are compared in full, so they are part of the contract. The last test
 * drives the numbered-name search with a fake claim function and touches no disk.
 */
#include "outputs/naming.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "unit/file_size_limit.hpp"

namespace quibex::outputs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Strings = std::vector<std::string>;

// The time of day is 23:59 UTC, so a date worked out in a zone east of UTC would come out one day
// late and fail the test. The lambda holds the moment by value and can outlive this call.
Clock fixed_clock(int y, unsigned m, unsigned d) {
  const auto at = sys_days{year{y} / month{m} / day{d}} + hours{23} + minutes{59};
  return [at] { return system_clock::time_point(at); };
}

TEST(FormatUtcDate, FormatsTheClockDayAndClampsBefore1970) {
  EXPECT_EQ(format_utc_date(fixed_clock(2026, 3, 1)), "2026-03-01");
  EXPECT_EQ(format_utc_date(fixed_clock(1970, 1, 1)), "1970-01-01");
  // One minute before the epoch. Dividing toward zero would also give day 0 here, so it takes the
  // 1900 row to show that earlier dates are really clamped.
  EXPECT_EQ(format_utc_date(fixed_clock(1969, 12, 31)), "1970-01-01");
  EXPECT_EQ(format_utc_date(fixed_clock(1900, 6, 15)), "1970-01-01");
  // With no clock passed, the day is not fixed by the test, so only the length of YYYY-MM-DD is
  // checked: 4 + 1 + 2 + 1 + 2 = 10.
  EXPECT_EQ(format_utc_date().size(), 10u);
}

struct NameCase {
  const char* source;
  const char* name_template;
  // Matched by exact spelling: "lower" turns MiXed into mixed, while "Lower" leaves it as it is.
  const char* naming_case;
  const char* expected;
};

// The rows show the order of the steps. Placeholders are filled first, then forbidden characters
// become dashes, then the ends are trimmed: ".notes" has no extension, so "{stem}|{ext}" gives
// ".notes|" and then ".notes-". A placeholder inside the stem is filled too, so "x{ext}.md"
// becomes "xmd", while the unknown "{title}" stays as text.
TEST(RenderOutputName, TemplatesCasesAndCleanUp) {
  // Reserved device names get an underscore in either letter case, but only as the whole name: CON
  // and com9 change, while COM0, COM10, CONSOLE and CON.backup do not. A name with nothing left
  // after cleaning, such as "..." or a source of "/", becomes "output".
  const NameCase cases[] = {
      {"/in/Q3 Report.PDF", "{stem}-{ext}-{date}", "keep", "Q3 Report-pdf-2026-03-01"},
      {"/in/Q3 Report.PDF", "{stem}", "slug", "q3-report"},
      {"/in/Annual Report: Final?.pdf", "{stem}", "slug", "annual-report-final"},
      {"/in/年度 报告（终稿）.docx", "{stem}", "slug", "年度-报告-终稿"},
      {"/in/Ünïcode Ärger.txt", "{stem}", "lower", "ünïcode ärger"},
      {"/in/Q3 Report.PDF", "{stem}/{ext}", "keep", "Q3 Report-pdf"},
      {"/in/Q3 Report.PDF", "{stem}\\{ext}", "keep", "Q3 Report-pdf"},
      {"/in/a.pdf", "{title}", "keep", "{title}"},
      {"/in/report....pdf", "{stem}", "keep", "report"},
      {"/in/a.pdf", "...", "keep", "output"},
      {"/in/a.pdf", "!!!", "slug", "output"},
      {"/in/CON.pdf", "{stem}", "keep", "CON_"},
      {"/in/con.pdf", "{stem}", "keep", "con_"},
      {"/in/LPT1.txt", "{stem}", "keep", "LPT1_"},
      {"/in/com9.txt", "{stem}", "keep", "com9_"},
      {"/in/COM0.pdf", "{stem}", "keep", "COM0"},
      {"/in/COM10.pdf", "{stem}", "keep", "COM10"},
      {"/in/CONSOLE.pdf", "{stem}", "keep", "CONSOLE"},
      {"/in/CON.backup.pdf", "{stem}", "keep", "CON.backup"},
      {"/in/MiXed.PdF", "{stem}", "Lower", "MiXed"},
      {"/in/MiXed.PdF", "{stem}.{ext}", "lower", "mixed.pdf"},
      {"/in/.notes", "{stem}|{ext}", "keep", ".notes-"},
      {"/in/a<b>c*d\"e.txt", "{stem}", "keep", "a-b-c-d-e"},
      {"/in/tab\there.txt", "{stem}", "keep", "tab-here"},
      {"/in/  spaced  .txt", "{stem}", "keep", "spaced"},
      {"/in/x{ext}.md", "{stem}", "keep", "xmd"},
      {"/in/--Hello--World--.md", "{stem}", "slug", "hello-world"},
      {"", "{stem}", "keep", "output"},
      {"/", "{stem}", "keep", "output"},
      {"/in/..", "{stem}", "keep", "output"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_output_name(c.source, c.name_template, c.naming_case, fixed_clock(2026, 3, 1)),
              c.expected)
        << c.source << " " << c.name_template << " " << c.naming_case;
  }
}

TEST(SanitizeFileName, ReplacesEachForbiddenCharacterWithoutMerging) {
  // Nine forbidden characters give nine dashes. Joining runs into one dash belongs to the slug
  // case alone, where "--Hello--World--" becomes "hello-world".
  EXPECT_EQ(sanitize_file_name("a\"*/:<>?\\|b"), "a---------b");
  // The control bytes 0x01 and 0x1f are replaced one for one, while 0x7f is kept.
  EXPECT_EQ(sanitize_file_name(std::string("x\x01\x1f\x7fy", 5)), "x--\x7fy");
  // The bytes of these characters have the high bit set. Compared as signed char they would count
  // as below 0x20 and turn into dashes.
  EXPECT_EQ(sanitize_file_name("报告"), "报告");
}

// The folder an output of `source` goes to, with the chosen output folder opened for it alone.
std::expected<fs::path, std::string> destination_path(const fs::path& source,
                                                      const OutputPlacement& placement) {
  // The result of opening the chosen folder is passed on unchecked, because
  // open_destination_folder returns that error as its own. One check therefore covers both
  // openings.
  auto folder = open_destination_folder(source, placement, open_chosen_output_folder(placement));
  if (!folder) return std::unexpected(std::move(folder.error()));
  return folder->path();
}

// write_output_file into the folder destination_path names, opened as a batch opens it.
std::expected<std::string, std::string> write_output_file(const fs::path& source,
                                                          std::string_view markdown,
                                                          const OutputPlacement& placement) {
  auto folder = open_destination_folder(source, placement, open_chosen_output_folder(placement));
  if (!folder) return std::unexpected(std::move(folder.error()));
  // This helper's name hides the tested function from ordinary lookup; the overload with a leading
  // folder is found through the types of its arguments.
  return write_output_file(*folder, source, markdown, placement);
}

// Gives each test a folder of its own, named after the test, so tests running side by side do not
// meet. There is no TearDown: what a test wrote stays until its next run.
class OutputFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(QUIBEX_TEST_BINARY_DIR) / "outputs-naming" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Leftovers of an earlier run would change results: an old big.md would push the next output
    // to big_2.md, and the checks for an empty folder would fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Reads in binary mode, so "\r\n" comes back unchanged. A missing file reads as an empty string,
  // so a comparison with non-empty text also proves that the file exists.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// A mirrored output keeps the part of its source's folder below the root: in/a/b/x.pdf under root
// in goes to out/a/b. With no root, or a root that does not hold the source, it goes to the output
// folder itself. With no output folder, or a rule not spelled exactly, it goes beside the source.
TEST_F(OutputFolderTest, PlacementByRule) {
  const fs::path in = dir_ / "in";
  const std::string out = (dir_ / "out").string();
  const fs::path deep = in / "a" / "b" / "x.pdf";
  struct Case {
    // The template and the naming case are left empty, since this test looks at the folder alone.
    OutputPlacement placement;
    fs::path source;
    fs::path expected;
  } cases[] = {
      {{"mirror_tree", "", "", out, in.string()}, deep, dir_ / "out" / "a" / "b"},
      {{"mirror_tree", "", "", out, in.string() + "/"}, in / "y.pdf", dir_ / "out"},
      {{"mirror_tree", "", "", out, std::nullopt}, deep, dir_ / "out"},
      {{"mirror_tree", "", "", out, (dir_ / "elsewhere").string()}, deep, dir_ / "out"},
      {{"mirror_tree", "", "", std::nullopt, in.string()}, deep, in / "a" / "b"},
      {{"fixed_folder", "", "", out, std::nullopt}, deep, dir_ / "out"},
      {{"fixed_folder", "", "", std::string(), std::nullopt}, deep, in / "a" / "b"},
      {{"fixed_folder", "", "", std::nullopt, std::nullopt}, deep, in / "a" / "b"},
      {{"Fixed_Folder", "", "", out, std::nullopt}, deep, in / "a" / "b"},
      {{"", "", "", out, std::nullopt}, deep, in / "a" / "b"},
  };
  for (const auto& c : cases) {
    auto folder = destination_path(c.source, c.placement);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, c.expected) << c.placement.output_rule;
    // SetUp makes just the test's own folder, so in/a/b and the others have to be created, with
    // their parents, by opening the destination.
    EXPECT_TRUE(fs::is_directory(*folder));
  }
  // A bare file name has an empty parent path, which cannot be opened as a folder, so it must turn
  // into ".".
  EXPECT_EQ(destination_path("x.pdf", {}).value(), fs::path("."));
}

// Whether `folder` lies inside `root` (or is it), compared by the resolved components.
bool inside(const fs::path& folder, const fs::path& root) {
  // Resolves links and ".." in the part that exists and tidies the rest, so a folder reached
  // through a link counts where it really lies.
  const fs::path f = fs::weakly_canonical(folder), r = fs::weakly_canonical(root);
  // Compares whole components, not text: /t/out2 begins with the text /t/out, but "out2" differs
  // from "out" and so is not inside.
  auto [r_end, f_it] = std::mismatch(r.begin(), r.end(), f.begin(), f.end());
  // A root written with a trailing slash ends in an empty component. It matches nothing in the
  // folder, so a mismatch at that last place still counts as inside.
  return r_end == r.end() || (std::next(r_end) == r.end() && r_end->empty());
}

// Appending the source's folder as it is spelled would lead out of the output folder:
// out/../victim is victim itself. Such sources must land in the output folder instead.
TEST_F(OutputFolderTest, MirroredOutputsStayInTheOutputFolder) {
  const fs::path in = dir_ / "in";
  const fs::path out = dir_ / "out";
  fs::create_directories(in / "a");
  fs::create_directories(dir_ / "victim");
  const struct {
    std::optional<std::string> root;
    fs::path source;
    std::optional<fs::path> expected;  // none: anywhere inside the output folder
  } cases[] = {
      // ".." in the source is taken back before the comparison: outside the root.
      {in.string(), in / ".." / "victim" / "two.txt", out},
      {in.string(), in / "a" / ".." / ".." / "victim" / "two.txt", out},
      {in.string(), in / "a" / ".." / "x.txt", out},
      {in.string(), in / "a" / "." / "x.txt", out / "a"},
      // The root the batch takes over those paths holds both.
      {dir_.string(), in / ".." / "victim" / "two.txt", out / "victim"},
      {(in / "a" / "..").string(), in / "a" / "x.txt", out / "a"},
      // The empty root of relative paths mixed with absolute ones: never beside the source.
      {std::string(), in / "a" / "x.txt", std::nullopt},
      {std::string(), fs::path("rel") / "x.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string() + " under " + c.root.value_or("(none)"));
    OutputPlacement placement{"mirror_tree", "{stem}", "keep", out.string(), c.root};
    auto folder = destination_path(c.source, placement);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    if (c.expected) {
      // Both sides are normalized, so two spellings of one folder compare equal.
      EXPECT_EQ(folder->lexically_normal(), c.expected->lexically_normal());
    }
    // Checked for every row, and the one check of place for the rows that name no exact folder.
    EXPECT_TRUE(inside(*folder, out)) << *folder;
    EXPECT_TRUE(fs::is_directory(*folder));
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "victim"));
}

// A link inside the output folder could carry outputs somewhere else. The folder is therefore
// walked level by level: for a/b, the real folder a is passed but the link b is not, and the
// output goes to out, not to out/a.
TEST_F(OutputFolderTest, MirroredFoldersAreNeverReachedThroughALink) {
  const fs::path in = dir_ / "in";
  const fs::path out = dir_ / "out";
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(out / "a");
  fs::create_directories(elsewhere);
  // Links where mirrored folders go, at the first level and below it, and a file.
  fs::create_directory_symlink(elsewhere, out / "linked");
  fs::create_directory_symlink(elsewhere, out / "a" / "b");
  std::ofstream(out / "plain") << "a file where a mirrored folder must go";
  const OutputPlacement placement{"mirror_tree", "{stem}", "keep", out.string(), in.string()};
  const OutputFolder output_folder = open_chosen_output_folder(placement);
  // Two questions in one: the outer value says that opening did not fail, the inner one that a
  // folder was chosen at all.
  ASSERT_TRUE(output_folder.has_value() && output_folder->has_value());
  const struct {
    fs::path source;
    std::optional<fs::path> expected;  // none: the folder cannot be made
  } cases[] = {
      // A link on the way sends the output to the output folder itself.
      {in / "linked" / "x.txt", out},         {in / "linked" / "deeper" / "y.txt", out},
      {in / "a" / "b" / "z.txt", out},        {in / "a" / "c" / "w.txt", out / "a" / "c"},
      {in / "plain" / "v.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    auto folder = open_destination_folder(c.source, placement, output_folder);
    // A link is worked around, but a plain file in the way is an error, because falling back would
    // hide that the mirrored folder cannot be made.
    if (!c.expected) {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error(), "Cannot create output folder: Not a directory");
      continue;
    }
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->path(), *c.expected);
    auto written = write_output_file(*folder, c.source, "text", placement);
    ASSERT_TRUE(written.has_value()) << written.error();
    // Three rows fall back to the same folder. Their stems x, y and z differ, so no number is
    // added and the plain name can be expected.
    const fs::path expected_file = *c.expected / (c.source.stem().string() + ".md");
    EXPECT_EQ(*written, expected_file.string());
    EXPECT_EQ(read(expected_file), "text");
  }
  // Checked after all the writes, so it covers the files as well as the folders made on the way.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // An output folder that cannot be made is every row's error, as it is.
  EXPECT_EQ(open_destination_folder(in / "x.txt", placement,
                                    std::unexpected("Cannot create output folder: x"))
                .error(),
            "Cannot create output folder: x");
}

// The text is four times the size limit, so the write fails after a part of it has been stored,
// and that part has to be removed again.
TEST_F(OutputFolderTest, AFailedWriteLeavesNoOutput) {
  OutputPlacement placement{"next_to_source", "{stem}", "keep", std::nullopt, std::nullopt};
  const std::string text(256 * 1024, 'w');
  // Declared outside the block so that the result can be checked once the limit is gone. The
  // second try needs the full 256 KiB.
  std::expected<std::string, std::string> cut;
  {
    test::FileSizeLimit limit(64 * 1024);
    // big.txt is not on disk. The source path gives only the name and the folder and is not read
    // here.
    cut = write_output_file(dir_ / "big.txt", text, placement);
  }
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), "Write failed: File too large");
  EXPECT_TRUE(fs::is_empty(dir_)) << "nothing, not even a part";

  // So the next try takes the name itself, not the one after it.
  auto again = write_output_file(dir_ / "big.txt", text, placement);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, (dir_ / "big.md").string());
  EXPECT_EQ(read(dir_ / "big.md"), text);
}

TEST_F(OutputFolderTest, FolderThatCannotBeCreatedIsReported) {
  std::ofstream(dir_ / "blocker") << "a file where a folder must go";
  OutputPlacement placement{"fixed_folder", "{stem}", "keep", (dir_ / "blocker" / "sub").string(),
                            std::nullopt};
  auto folder = destination_path(dir_ / "src.pdf", placement);
  ASSERT_FALSE(folder.has_value());
  // Only the start is compared here, as the rest is the system's reason for the failure.
  EXPECT_TRUE(folder.error().starts_with("Cannot create output folder: ")) << folder.error();
  auto written = write_output_file(dir_ / "src.pdf", "x", placement);
  ASSERT_FALSE(written.has_value());
  // The write passes on the folder's error word for word, without a prefix of its own.
  EXPECT_EQ(written.error(), folder.error());
}

TEST_F(OutputFolderTest, AFolderTextHoldingANulNamesNoFolder) {
  // Seen only up to the NUL, the folder would be "nul", made beside "elsewhere".
  using namespace std::string_literals;
  // The s suffix builds the string with its full length. As a plain C string the tail would end at
  // once, and the NUL would be lost from the test.
  const std::string hostile = (dir_ / "nul").string() + "\0/../elsewhere"s;
  // Both rules that use the chosen folder must refuse it.
  for (const char* rule : {"fixed_folder", "mirror_tree"}) {
    SCOPED_TRACE(rule);
    const OutputPlacement placement{rule, "{stem}", "keep", hostile, dir_.string()};
    const OutputFolder folder = open_chosen_output_folder(placement);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), "Cannot create output folder: No such file or directory");
    auto written = write_output_file(dir_ / "src.txt", "x", placement);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), folder.error());
  }
  // Neither "nul" nor "elsewhere" may have been made on the way.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(OutputFolderTest, FreeNamesNeverReplaceExistingFiles) {
  OutputPlacement placement{"next_to_source", "{stem}", "keep", std::nullopt, std::nullopt};
  // Each temporary stream closes at the end of its statement, so the text is on disk before the
  // first write looks for a free name.
  std::ofstream(dir_ / "report.md") << "old";
  std::ofstream(dir_ / "report_2.md") << "old 2";
  std::ofstream(dir_ / "report_3.md") << "old 3";
  // The source's extension plays no part in the name, so report.pdf and report.docx both ask for
  // report.md. Numbers 1 to 3 are taken, which gives report_4.md, and that file in turn pushes the
  // second output to report_5.md.
  auto first = write_output_file(dir_ / "report.pdf", "# new\r\n", placement);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, (dir_ / "report_4.md").string());
  EXPECT_EQ(read(dir_ / "report_4.md"), "# new\r\n");
  EXPECT_EQ(read(dir_ / "report.md"), "old");
  auto second = write_output_file(dir_ / "report.docx", "second", placement);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, (dir_ / "report_5.md").string());
  EXPECT_EQ(read(dir_ / "report_5.md"), "second");
}

// Sources report.0 to report.7 share the stem "report", so eight threads compete for one name.
// Testing for a free name and creating it later would let two of them pick the same file.
TEST_F(OutputFolderTest, ConcurrentWritersOfOneNameGetDistinctFiles) {
  OutputPlacement placement{"fixed_folder", "{stem}", "keep", (dir_ / "out").string(),
                            std::nullopt};
  constexpr int kWriters = 8;
  // Sized before the threads start and not resized after. Each thread writes its own slot, so no
  // lock is needed.
  std::vector<std::string> results(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto written = write_output_file(dir_ / ("report." + std::to_string(i)),
                                       "writer " + std::to_string(i), placement);
      results[static_cast<std::size_t>(i)] = written.value_or("failed: " + written.error());
    });
  }
  // Joining makes the results of all threads visible here, so nothing may read them earlier.
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kWriters));
  for (int i = 0; i < kWriters; ++i) {
    // Distinct names alone would not show mixed contents, so each file must hold its own writer's
    // text.
    EXPECT_EQ(read(results[static_cast<std::size_t>(i)]), "writer " + std::to_string(i));
  }
  EXPECT_TRUE(distinct.contains((dir_ / "out" / "report.md").string()));
  // Eight writers take the numbers 1 to 8 without a gap, 1 being the plain report.md.
  EXPECT_TRUE(distinct.contains((dir_ / "out" / "report_8.md").string()));
}

TEST_F(OutputFolderTest, AllNineHundredNinetyNineNamesTaken) {
  std::ofstream(dir_ / "report.md");
  // With report.md this takes 1 + 997 = 998 names and leaves only report_999.md free.
  for (int i = 2; i <= 998; ++i) std::ofstream(dir_ / ("report_" + std::to_string(i) + ".md"));
  OutputPlacement placement{"next_to_source", "{stem}", "keep", std::nullopt, std::nullopt};
  auto last = write_output_file(dir_ / "report.pdf", "last", placement);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, (dir_ / "report_999.md").string());
  // The write above took the last name. The error names the unnumbered file, not the last one
  // tried.
  auto none = write_output_file(dir_ / "report.pdf", "none", placement);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Could not find a free output path for 'report.md'");
}

TEST_F(OutputFolderTest, AFailureOtherThanATakenNameIsReportedAsItIs) {
  // A name longer than the file system takes fails as such, not as a name taken, and nothing of
  // the output remains.
  const std::string stem(300, 'n');
  OutputPlacement placement{"next_to_source", "{stem}", "keep", std::nullopt, std::nullopt};
  auto result = write_output_file(dir_ / (stem + ".txt"), "text", placement);
  ASSERT_FALSE(result.has_value());
  // 300 characters exceed the usual limit of 255 bytes. Treated as a taken name, the error would
  // start a search through 999 names and end in a misleading message.
  EXPECT_EQ(result.error(), "Write failed: File name too long");
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The trial function both tests and claims a name. No error ends the search with that name,
// file_exists moves on to the next number, and another error ends it at once.
TEST(FindFreeName, TriesNumberedNamesUntilOneIsNotTaken) {
  struct Case {
    const char* label;
    std::size_t first, last;
    std::set<std::string> taken;
    std::string failing;  // the name whose trial fails otherwise
    Strings tried;
    std::size_t number;
    std::string name;
    std::errc error;
  };
  // Number 1 stands for the plain a.md, and numbering shows from a_2.md on. When all are taken,
  // the result still holds the last number and name tried. An empty range such as 3 to 2 makes no
  // trial and gives number 0, but still reports file_exists.
  const Case cases[] = {
      {"free at once", 1, 999, {}, "", {"a.md"}, 1, "a.md", {}},
      {"the third", 1, 999, {"a.md", "a_2.md"}, "", {"a.md", "a_2.md", "a_3.md"}, 3, "a_3.md", {}},
      {"from a later number", 5, 999, {"a.md"}, "", {"a_5.md"}, 5, "a_5.md", {}},
      {"every name taken",
       1,
       2,
       {"a.md", "a_2.md"},
       "",
       {"a.md", "a_2.md"},
       2,
       "a_2.md",
       std::errc::file_exists},
      {"a failure stops",
       1,
       999,
       {"a.md"},
       "a_2.md",
       {"a.md", "a_2.md"},
       2,
       "a_2.md",
       std::errc::filename_too_long},
      {"nothing to try", 3, 2, {}, "", {}, 0, "", std::errc::file_exists},
  };
  for (const Case& c : cases) {
    Strings tried;
    const FreeName found = find_free_name("a", ".md", c.first, c.last, [&](const std::string& n) {
      tried.push_back(n);
      if (n == c.failing) return std::make_error_code(std::errc::filename_too_long);
      if (c.taken.contains(n)) return std::make_error_code(std::errc::file_exists);
      return std::error_code();
    });
    // The list of trials shows order and count, so a name tried twice or after the end would be
    // noticed.
    EXPECT_EQ(tried, c.tried) << c.label;
    EXPECT_EQ(found.number, c.number) << c.label;
    EXPECT_EQ(found.name, c.name) << c.label;
    // errc{} stands for success and is checked through the error code's own test for zero, which
    // does not depend on its category.
    if (c.error == std::errc{}) {
      EXPECT_FALSE(found.error) << c.label;
    } else {
      EXPECT_EQ(found.error, c.error) << c.label;
    }
  }
  EXPECT_EQ(numbered_name("img", "", 12), "img_12");
  // An empty stem keeps the underscore, so the number stays marked as one.
  EXPECT_EQ(numbered_name("", ".png", 2), "_2.png");
}

}  // namespace
}  // namespace quibex::outputs
