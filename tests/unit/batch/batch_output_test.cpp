#include "batch/batch_output.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "outputs/naming.hpp"
#include "unit/support/zip_builder.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
namespace zf = test::zipfile;
using Strings = std::vector<std::string>;

const std::string kPicture(6000, 'p');

// What a batch does with one converted file: the file's output folder is opened once, for its
// pictures and its output; the pictures go beside it, then the output is written. `between` runs
// after the pictures and before the output.
std::expected<BatchOutput, std::string> convert(const fs::path& source,
                                                const BatchOutputOptions& output,
                                                const outputs::OutputFolder& output_folder,
                                                const std::function<void()>& between) {
  auto folder = outputs::open_destination_folder(source, output.placement, output_folder);
  if (!folder) return std::unexpected(folder.error());
  std::string text = "# Title\n\nBody\n";
  if (output.output_profile != "rag")
    text = with_pictures_beside(source, std::move(text), *folder).text;
  between();
  return write_batch_output(source, text, {}, output, BatchConversionSettings{}, *folder);
}

TEST(BatchOutput, AnOutputFolderSwappedForALinkIsNeverFollowed) {
  struct Case {
    const char* rule;
    const char* profile;
    std::string swapped;  // the folder swapped for a link, below the tree's root
    Strings reported;     // the rows' output paths, below the tree's root
    Strings landed;       // where the files are, below the tree's root
  };
  const Case cases[] = {
      {"fixed_folder",
       "standard",
       "out",
       {"out/Report.md", "out/Notes.md"},
       {"out.moved/Report.md", "out.moved/Report_assets/image1.png", "out.moved/Notes.md",
        "out.moved/Notes_assets/image1.png"}},
      {"fixed_folder",
       "rag",
       "out",
       {"out/Report.knowledge/documents/Report.md", "out/Notes.knowledge/documents/Notes.md"},
       {"out.moved/Report.knowledge/documents/Report.md",
        "out.moved/Report.knowledge/assets/image1.png", "out.moved/Report.knowledge/README.md",
        "out.moved/Notes.knowledge/documents/Notes.md",
        "out.moved/Notes.knowledge/assets/image1.png", "out.moved/Notes.knowledge/README.md"}},
      // A mirrored folder made by the batch: the next file's output stays in the output folder.
      {"mirror_tree",
       "standard",
       "out/x",
       {"out/x/Report.md", "out/Notes.md"},
       {"out/x.moved/Report.md", "out/x.moved/Report_assets/image1.png", "out/Notes.md",
        "out/Notes_assets/image1.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rule) + " " + c.profile);
    test::TempTree t;
    const std::string docx = zf::build({zf::item("word/media/image1.png", kPicture)});
    const fs::path sources[] = {t.file("in/x/Report.docx", docx), t.file("in/x/Notes.docx", docx)};
    const fs::path elsewhere = t.dir("elsewhere");
    t.dir("out");
    const BatchOutputOptions output{
        {c.rule, "{stem}", "keep", (t.root() / "out").string(), (t.root() / "in").string()},
        c.profile,
        RagSettings{1200, 120, "balanced", true}};
    // Opened once, as the batch does when it starts.
    const outputs::OutputFolder output_folder =
        outputs::open_chosen_output_folder(output.placement);
    ASSERT_TRUE(output_folder.has_value() && output_folder->has_value());

    // Swapped while the first file is between its pictures and its output; the second follows.
    const std::function<void()> swap = [&] {
      fs::rename(t.root() / c.swapped, t.root() / (c.swapped + ".moved"));
      fs::create_directory_symlink(elsewhere, t.root() / c.swapped);
    };
    const std::function<void()> nothing = [] {};
    Strings reported;
    for (const fs::path& source : sources) {
      auto written = convert(source, output, output_folder, reported.empty() ? swap : nothing);
      ASSERT_TRUE(written.has_value()) << written.error();
      reported.push_back(fs::path(written->output_path).lexically_relative(t.root()).string());
    }

    EXPECT_EQ(test::tree_entries(elsewhere), Strings{});
    EXPECT_EQ(reported, c.reported);
    for (const std::string& file : c.landed) {
      const fs::path path = t.root() / file;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << file;
      if (path.extension() == ".png") {
        EXPECT_TRUE(test::read_file(path) == kPicture) << file;
      } else if (path.filename() != "README.md") {
        EXPECT_NE(test::read_file(path).find("## Extracted Images"), std::string::npos) << file;
      }
    }
  }
}

}  // namespace
}  // namespace quibex
