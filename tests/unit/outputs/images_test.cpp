#include "outputs/images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "unit/support/zip_builder.hpp"
#include "unit/temp_tree.hpp"

namespace quibex::outputs {
namespace {

namespace fs = std::filesystem;
namespace zf = test::zipfile;
using Strings = std::vector<std::string>;

// Bytes of a picture: `size` bytes that differ with `seed`.
std::string picture(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 + i / 251);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `root`, relative, sorted.
Strings tree(const fs::path& root) {
  Strings out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EmbeddedImages, ADocxGivesItsPicturesOnceEachUnderSafeDistinctNames) {
  test::TempTree t;
  const std::string big = picture(20 * 1024, 'a');
  const std::string other = picture(8000, 'b');
  const zf::Item items[] = {
      zf::item("word/document.xml", "<w:document/>", 8), zf::item("word/media/image1.png", big, 8),
      zf::item("word/media/image2.png", big, 8),             // same bytes: copied once
      zf::item("word/media/small.png", picture(5119, 'c')),  // below the threshold
      zf::item("word/media/edge.jpeg", picture(5120, 'd')),  // exactly at it
      zf::item("word/media/Chart1.PNG", picture(6000, 'e'), 8),
      zf::item("word/media/vector.emf", picture(9000, 'f')),
      zf::item("word/embeddings/image9.png", picture(9000, 'g')),  // not a media folder
      // Another picture under a name already given: it gets a suffix instead of replacing.
      zf::item("word/media/extra/image1.png", other, 8),
      zf::item("word/media/IMAGE1.png", picture(7000, 'h')),
      // Names that would leave the folder, alias a device or a stream: reduced to plain names.
      zf::item("word/media/../../../evil.png", picture(5200, 'i')),
      zf::item("word/media/C:stream.gif", picture(5300, 'j')),
      zf::item("word/media/CON.png", picture(5400, 'k')),
      zf::item("word/media/lpt1.tiff", picture(5500, 'l')),
      zf::item("word\\media\\back.bmp", picture(5600, 'm')),
      zf::item("/abs/media/root.webp", picture(5700, 'n')),
      zf::item("word/media/ok.png/..", picture(5800, 'o')),  // no file name, no extension
  };
  const auto source = t.file("in/Report.docx", zf::build({std::begin(items), std::end(items)}));
  const auto out = t.dir("out");

  const ExtractedAssets assets = extract_assets_beside(source, out);
  EXPECT_EQ(assets.folder_name, "Report_assets");
  EXPECT_EQ(assets.links, (Strings{
                              "![image1.png](Report_assets/image1.png)",
                              "![edge.jpeg](Report_assets/edge.jpeg)",
                              "![Chart1.PNG](Report_assets/Chart1.PNG)",
                              "![image1_2.png](Report_assets/image1_2.png)",
                              "![IMAGE1_3.png](Report_assets/IMAGE1_3.png)",
                              "![evil.png](Report_assets/evil.png)",
                              "![C-stream.gif](Report_assets/C-stream.gif)",
                              "![CON_.png](Report_assets/CON_.png)",
                              "![lpt1_.tiff](Report_assets/lpt1_.tiff)",
                              "![back.bmp](Report_assets/back.bmp)",
                              "![root.webp](Report_assets/root.webp)",
                          }));
  EXPECT_EQ(
      tree(t.root()),
      (Strings{"in", "in/Report.docx", "out", "out/Report_assets", "out/Report_assets/C-stream.gif",
               "out/Report_assets/CON_.png", "out/Report_assets/Chart1.PNG",
               "out/Report_assets/IMAGE1_3.png", "out/Report_assets/back.bmp",
               "out/Report_assets/edge.jpeg", "out/Report_assets/evil.png",
               "out/Report_assets/image1.png", "out/Report_assets/image1_2.png",
               "out/Report_assets/lpt1_.tiff", "out/Report_assets/root.webp"}));
  EXPECT_EQ(read_file(out / "Report_assets/image1.png"), big);
  EXPECT_EQ(read_file(out / "Report_assets/image1_2.png"), other);
}

TEST(EmbeddedImages, WhichSourcesAndEntriesAreLookedAt) {
  test::TempTree t;
  const std::string pic = picture(6000, 'p');
  const auto epub = zf::build({zf::item("OEBPS/Images/cover.jpg", pic),
                               zf::item("images/root.jpg", picture(6100, 'q')),
                               zf::item("media/top.jpg", picture(6200, 'r'))});
  struct Case {
    const char* source;
    std::string bytes;
    Strings links;
  };
  const Case cases[] = {
      {"book.epub", epub, {"![cover.jpg](p/cover.jpg)", "![root.jpg](p/root.jpg)"}},
      {"UPPER.PPTX",
       zf::build({zf::item("ppt/media/image1.png", pic)}),
       {"![image1.png](p/image1.png)"}},
      {"sheet.xlsx", zf::build({zf::item("xl/media/image1.png", pic)}), {}},
      {"noext", zf::build({zf::item("word/media/image1.png", pic)}), {}},
      {"not-a-zip.docx", "plain text that is no archive", {}},
      {"missing.docx", "", {}},
  };
  for (const Case& c : cases) {
    const fs::path source = std::string(c.source) == "missing.docx"
                                ? t.root() / "absent.docx"
                                : t.file(std::string("src/") + c.source, c.bytes);
    const fs::path folder = t.root() / "pics" / c.source;
    EXPECT_EQ(extract_embedded_images(source, folder, "p"), c.links) << c.source;
    // The folder exists exactly when something was copied into it.
    EXPECT_EQ(fs::exists(folder), !c.links.empty()) << c.source;
  }
}

TEST(EmbeddedImages, FailuresLeavePicturesOutWithoutAnError) {
  test::TempTree t;
  const auto source =
      t.file("a.docx", zf::build({zf::item("word/media/one.png", picture(6000, 's')),
                                  zf::item("word/media/two.png", picture(6000, 't')),
                                  zf::item("word/media/big.png", picture(9000, 'u'))}));
  // A folder where the first picture's file must go: that picture has no link, the next ones do.
  t.dir("assets/one.png");
  // A per-entry cap below the third picture's size: it is never held whole.
  const zip::Limits limits{8192, std::uint64_t{1} << 20};
  EXPECT_EQ(extract_embedded_images(source, t.root() / "assets", "assets", limits),
            (Strings{"![two.png](assets/two.png)"}));
  // A file where the images folder must go: nothing is written and nothing is linked.
  t.file("blocked", "file");
  EXPECT_EQ(extract_embedded_images(source, t.root() / "blocked" / "pics", "pics"), Strings{});
}

TEST(EmbeddedImages, StrippingDropsOnlyInlineImageLines) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"\n", "\n"},
      {"a\n<!-- quibex:embedded-image -->\n  ![logo](data:image/png;base64,AAA)  \nb\n", "a\nb\n"},
      // An image after other words stays; an ordinary image stays; one line holding both an
      // ordinary and a data-URI image goes whole.
      {"see ![x](data:image/png;base64,A)\n![y](y.png)\n![y](y.png) ![z](data:image/gif;b)",
       "see ![x](data:image/png;base64,A)\n![y](y.png)"},
      // CR LF line ends come back as LF; no final line feed is added.
      {"one\r\n\t<!-- quibex:embedded-image -->\r\ntwo\r\nthree", "one\ntwo\nthree"},
      // A carriage return at the very end of a text without a final line feed stays.
      {"x\r", "x\r"},
      {"![a](data:image/png)\n", "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_embedded_images(c.in), c.out) << c.in;
}

TEST(EmbeddedImages, TheSectionFollowsTheStrippedText) {
  const std::string md = "# T\r\n\r\n![i](data:image/png;base64,AA)\r\ntext";
  EXPECT_EQ(with_extracted_images(md, {}), md);  // no links: untouched, inline images included
  EXPECT_EQ(with_extracted_images(md, {"![a.png](R_assets/a.png)", "![b.png](R_assets/b.png)"}),
            "# T\n\ntext\n\n---\n\n## Extracted Images\n\n![a.png](R_assets/a.png)\n\n"
            "![b.png](R_assets/b.png)");
}

}  // namespace
}  // namespace quibex::outputs
