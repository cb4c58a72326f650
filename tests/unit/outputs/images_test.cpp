#include "outputs/images.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "unit/file_size_limit.hpp"
#include "unit/support/zip_builder.hpp"
#include "unit/temp_tree.hpp"

namespace quibex::outputs {
namespace {

namespace fs = std::filesystem;
using quibex::test::read_file;
using quibex::test::tree_entries;
namespace zf = test::zipfile;
using Strings = std::vector<std::string>;

// An existing folder, held open.
platform::Folder opened(const fs::path& folder) {
  return platform::Folder::open(folder).value();
}

// Bytes of a picture: `size` bytes that differ with `seed`.
std::string picture(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 7 + i / 251);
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
      zf::item("word/media/NUL .png", picture(5550, 'L')),  // Windows drops the space
      zf::item("word\\media\\back.bmp", picture(5600, 'm')),
      zf::item("/abs/media/root.webp", picture(5700, 'n')),
      zf::item("word/media/ok.png/..", picture(5800, 'o')),  // no file name, no extension
  };
  const auto source = t.file("in/Report.docx", zf::build({std::begin(items), std::end(items)}));
  const auto out = t.dir("out");

  const ExtractedAssets assets = extract_assets_beside(source, opened(out));
  EXPECT_EQ(assets.folder_name, "Report_assets");
  EXPECT_FALSE(assets.some_left_out);  // the rest are no pictures, or the same bytes again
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
                              "![NUL _.png](Report_assets/NUL _.png)",
                              "![back.bmp](Report_assets/back.bmp)",
                              "![root.webp](Report_assets/root.webp)",
                          }));
  EXPECT_EQ(tree_entries(t.root()),
            (Strings{"in", "in/Report.docx", "out", "out/Report_assets",
                     "out/Report_assets/C-stream.gif", "out/Report_assets/CON_.png",
                     "out/Report_assets/Chart1.PNG", "out/Report_assets/IMAGE1_3.png",
                     "out/Report_assets/NUL _.png", "out/Report_assets/back.bmp",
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
      {"book.epub",
       epub,
       {"![cover.jpg](book_assets/cover.jpg)", "![root.jpg](book_assets/root.jpg)"}},
      {"UPPER.PPTX",
       zf::build({zf::item("ppt/media/image1.png", pic)}),
       {"![image1.png](UPPER_assets/image1.png)"}},
      {"sheet.xlsx", zf::build({zf::item("xl/media/image1.png", pic)}), {}},
      {"noext", zf::build({zf::item("word/media/image1.png", pic)}), {}},
      {"not-a-zip.docx", "plain text that is no archive", {}},
      {"absent.docx", "", {}},
  };
  for (const Case& c : cases) {
    const fs::path source = std::string(c.source) == "absent.docx"
                                ? t.root() / c.source
                                : t.file(std::string("src/") + c.source, c.bytes);
    const fs::path out = t.dir(std::string("out/") + c.source);
    const ExtractedAssets assets = extract_assets_beside(source, opened(out));
    EXPECT_EQ(assets.links, c.links) << c.source;
    // The folder exists exactly when something was copied into it.
    EXPECT_EQ(fs::exists(out / assets.folder_name), !c.links.empty()) << c.source;
  }
}

TEST(EmbeddedImages, FailuresLeavePicturesOutWithoutAnError) {
  test::TempTree t;
  const auto source =
      t.file("a.docx", zf::build({zf::item("word/media/one.png", picture(6000, 's')),
                                  zf::item("word/media/two.png", picture(6000, 't')),
                                  zf::item("word/media/big.png", picture(9000, 'u'))}));
  // A folder where the first picture's file must go: that picture takes the next free name.
  t.dir("out/a_assets/one.png");
  // A per-picture cap below the third picture's size: it is never read.
  const PictureCopyOptions options{.caps = {.per_picture = 8192}};
  const CopiedPictures copied = extract_assets_beside(source, opened(t.root() / "out"), options);
  EXPECT_EQ(copied.links,
            (Strings{"![one_2.png](a_assets/one_2.png)", "![two.png](a_assets/two.png)"}));
  EXPECT_EQ(copied.warnings, Strings{"Skipped 1 picture larger than 8192 bytes."});
  EXPECT_EQ(tree_entries(t.root() / "out/a_assets"), (Strings{"one.png", "one_2.png", "two.png"}));
  // A file where the images folder must go: nothing is written and nothing is linked.
  t.file("blocked/a_assets", "file");
  const CopiedPictures blocked = extract_assets_beside(source, opened(t.root() / "blocked"));
  EXPECT_EQ(blocked.links, Strings{});
  EXPECT_EQ(blocked.refused, std::nullopt);
}

TEST(EmbeddedImages, APictureThatCannotBeWrittenIsCountedAndKeepsTheInlineImages) {
  test::TempTree t;
  const std::string long_name = std::string(300, 'n') + ".png";  // over the 255-byte name limit
  const std::string fine = picture(6000, 'f');
  struct Case {
    const char* label;
    std::vector<zf::Item> items;
    rlim_t file_size_limit;  // 0: none
    Strings warnings;
  };
  const Case cases[] = {
      {"a name too long",
       {zf::item("word/media/" + long_name, picture(6000, 'a')),
        zf::item("word/media/ok.png", fine)},
       0,
       {"Skipped 1 picture that could not be written: File name too long."}},
      {"two names too long, and one picture cut off at the file-size limit",
       {zf::item("word/media/" + long_name, picture(6000, 'a')),
        zf::item("word/media/big.png", picture(100 * 1024, 'b')),
        zf::item("word/media/ok.png", fine),
        zf::item("word/media/x" + long_name, picture(6000, 'c'))},
       64 * 1024,
       {"Skipped 2 pictures that could not be written: File name too long.",
        "Skipped 1 picture that could not be written: File too large."}},
  };
  const std::string md =
      "# T\n\n<!-- quibex:embedded-image -->\n![a](data:image/png;base64,AA)\nx\n";
  int n = 0;
  for (const Case& c : cases) {
    const auto source = t.file("src" + std::to_string(++n) + "/Report.docx", zf::build(c.items));
    const auto out = t.dir("out" + std::to_string(n));
    ExtractedAssets copied;
    {
      std::optional<test::FileSizeLimit> limit;
      if (c.file_size_limit > 0) limit.emplace(c.file_size_limit);
      copied = extract_assets_beside(source, opened(out));
    }
    EXPECT_EQ(copied.links, Strings{"![ok.png](Report_assets/ok.png)"}) << c.label;
    EXPECT_EQ(copied.warnings, c.warnings) << c.label;
    EXPECT_TRUE(copied.some_left_out) << c.label;
    EXPECT_EQ(tree_entries(out), (Strings{"Report_assets", "Report_assets/ok.png"})) << c.label;
    EXPECT_EQ(read_file(out / "Report_assets/ok.png"), fine) << c.label;
    // The text keeps its inline images and links the picture that was copied.
    EXPECT_EQ(with_copied_pictures(md, copied),
              md + "\n\n---\n\n## Extracted Images\n\n![ok.png](Report_assets/ok.png)")
        << c.label;
  }

  // A file where the pictures folder must go: nothing copied, and the row is told why.
  const auto source = t.file("src/Report.docx", zf::build({zf::item("word/media/ok.png", fine)}));
  const auto blocked = t.dir("blocked");
  t.file("blocked/Report_assets", "a file");
  const ExtractedAssets none = extract_assets_beside(source, opened(blocked));
  EXPECT_EQ(none.links, Strings{});
  EXPECT_EQ(none.warnings, Strings{"Pictures were not copied: the pictures folder " +
                                   (blocked / "Report_assets").string() +
                                   " could not be created: Not a directory."});
  EXPECT_EQ(with_copied_pictures(md, none), md);
}

TEST(EmbeddedImages, PicturesAreNeverWrittenThroughALink) {
  test::TempTree t;
  const std::string pic = picture(6000, 'v');
  const auto source =
      t.file("src/Report.docx", zf::build({zf::item("word/media/image1.png", pic)}));
  const auto victim = t.file("victim", "keep me");  // stands for ~/.bashrc
  const auto elsewhere = t.dir("elsewhere");
  struct Case {
    const char* label;
    // Makes the hostile folder; `assets` is the pictures folder's path below the tree's root.
    std::function<void(const std::string& assets)> prepare;
    Strings links;
  };
  const Case cases[] = {
      {"a link where the picture goes",
       [&](const std::string& a) { t.link(a + "/image1.png", victim); },
       {"![image1_2.png](Report_assets/image1_2.png)"}},
      {"a dangling link where the picture goes",
       [&](const std::string& a) { t.link(a + "/image1.png", t.root() / "made-by-link"); },
       {"![image1_2.png](Report_assets/image1_2.png)"}},
      {"a FIFO where the picture goes",
       [&](const std::string& a) {
         ASSERT_EQ(::mkfifo((t.dir(a) / "image1.png").c_str(), 0600), 0);
       },
       {"![image1_2.png](Report_assets/image1_2.png)"}},
      {"a pictures folder that is a link", [&](const std::string& a) { t.link(a, elsewhere); }, {}},
      {"a pictures folder that is a dangling link",
       [&](const std::string& a) { t.link(a, t.root() / "made-by-folder-link"); },
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string relative = "out" + std::to_string(++n) + "/Report_assets";
    const fs::path out = t.dir("out" + std::to_string(n));
    const fs::path assets = out / "Report_assets";
    c.prepare(relative);
    const ExtractedAssets copied = extract_assets_beside(source, opened(out));
    EXPECT_EQ(copied.links, c.links) << c.label;
    EXPECT_EQ(read_file(victim), "keep me") << c.label;
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.root() / "made-by-link"))) << c.label;
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.root() / "made-by-folder-link"))) << c.label;
    EXPECT_EQ(tree_entries(elsewhere), Strings{}) << c.label;
    if (c.links.empty()) {
      const std::string why = "the pictures folder " + assets.string() + " is a symbolic link";
      EXPECT_EQ(copied.refused, why) << c.label;
      EXPECT_EQ(copied.warnings, Strings{"Pictures were not copied: " + why + "."}) << c.label;
    } else {
      // What stood there stays; the picture took a free name.
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(assets / "image1.png"))) << c.label;
      EXPECT_EQ(read_file(assets / "image1_2.png"), pic) << c.label;
      EXPECT_EQ(copied.refused, std::nullopt) << c.label;
      EXPECT_EQ(copied.warnings, Strings{}) << c.label;
    }
  }
}

TEST(EmbeddedImages, APictureNeverReplacesAnotherOne) {
  test::TempTree t;
  const std::string a = picture(6000, 'a'), b = picture(6000, 'b'), c = picture(7000, 'c');
  const auto docx = t.file("src/Report.docx", zf::build({zf::item("word/media/image1.png", a),
                                                         zf::item("word/media/image2.png", b)}));
  const auto pptx = t.file("src/Report.pptx", zf::build({zf::item("ppt/media/image1.png", c)}));
  const auto out = t.dir("out");
  const Strings first{"![image1.png](Report_assets/image1.png)",
                      "![image2.png](Report_assets/image2.png)"};
  EXPECT_EQ(extract_assets_beside(docx, opened(out)).links, first);
  // Another source of the same stem: its picture of the same name takes the next free name.
  EXPECT_EQ(extract_assets_beside(pptx, opened(out)).links,
            Strings{"![image1_2.png](Report_assets/image1_2.png)"});
  // The first source again (a retry, a later save): its pictures are there and used as they are.
  EXPECT_EQ(extract_assets_beside(docx, opened(out)).links, first);
  EXPECT_EQ(extract_assets_beside(pptx, opened(out)).links,
            Strings{"![image1_2.png](Report_assets/image1_2.png)"});
  EXPECT_EQ(tree_entries(out / "Report_assets"),
            (Strings{"image1.png", "image1_2.png", "image2.png"}));
  EXPECT_EQ(read_file(out / "Report_assets/image1.png"), a);
  EXPECT_EQ(read_file(out / "Report_assets/image1_2.png"), c);
  EXPECT_EQ(read_file(out / "Report_assets/image2.png"), b);
}

TEST(EmbeddedImages, TakingBackRemovesOnlyWhatTheCopyMadeAndIsStillThere) {
  test::TempTree t;
  const std::string a = picture(6000, 'a'), b = picture(6000, 'b'), c = picture(7000, 'c');
  const auto docx = t.file("src/Report.docx", zf::build({zf::item("word/media/a.png", a),
                                                         zf::item("word/media/b.png", b),
                                                         zf::item("word/media/c.png", c)}));
  // A folder the copy made goes when it is left empty.
  {
    const auto out = t.dir("fresh");
    const platform::Folder folder = opened(out);
    const ExtractedAssets copied = extract_assets_beside(docx, folder);
    ASSERT_EQ(copied.links.size(), 3u);
    remove_pictures_made(folder, copied.made);
    EXPECT_EQ(tree_entries(out), Strings{});
  }
  // A folder that was there stays, and so does the picture found there with the same bytes.
  {
    const auto out = t.dir("kept");
    t.file("kept/Report_assets/a.png", a);
    const platform::Folder folder = opened(out);
    const ExtractedAssets copied = extract_assets_beside(docx, folder);
    ASSERT_EQ(copied.links.size(), 3u);
    remove_pictures_made(folder, copied.made);
    EXPECT_EQ(tree_entries(out), (Strings{"Report_assets", "Report_assets/a.png"}));
  }
  // What has changed since the copy is no longer the copy's: a picture replaced by another
  // file, a file added, the folder moved away and another one put under its name.
  {
    const auto out = t.dir("changed");
    const platform::Folder folder = opened(out);
    const ExtractedAssets copied = extract_assets_beside(docx, folder);
    ASSERT_EQ(copied.links.size(), 3u);
    fs::remove(out / "Report_assets/c.png");
    t.file("changed/Report_assets/c.png", "the user's");
    t.file("changed/Report_assets/added.txt");
    fs::rename(out / "Report_assets", out / "moved");
    t.dir("changed/Report_assets");
    remove_pictures_made(folder, copied.made);
    EXPECT_EQ(tree_entries(out),
              (Strings{"Report_assets", "moved", "moved/added.txt", "moved/c.png"}));
    EXPECT_EQ(read_file(out / "moved/c.png"), "the user's");
  }
}

TEST(EmbeddedImages, SourcesSharingAFolderAtOnceKeepTheirOwnPictures) {
  test::TempTree t;
  constexpr int kSources = 4, kPictures = 30;
  std::vector<fs::path> sources;
  for (int s = 0; s < kSources; ++s) {
    std::vector<zf::Item> items;
    for (int p = 0; p < kPictures; ++p) {
      // Every source has pictures of the same names; some hold the same bytes in every source.
      const char seed = static_cast<char>(p % 3 == 0 ? p : s * kPictures + p);
      items.push_back(
          zf::item("word/media/image" + std::to_string(p) + ".png", picture(5200 + p, seed)));
    }
    sources.push_back(t.file("src" + std::to_string(s) + "/Report.docx", zf::build(items)));
  }
  const auto out = t.dir("out");
  std::vector<Strings> links(kSources);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSources; ++s)
    threads.emplace_back(
        [&, s] { links[s] = extract_assets_beside(sources[s], opened(out)).links; });
  for (auto& thread : threads) thread.join();

  for (int s = 0; s < kSources; ++s) {
    ASSERT_EQ(links[s].size(), std::size_t{kPictures}) << s;
    for (int p = 0; p < kPictures; ++p) {
      const std::string& link = links[s][p];
      const std::string name = link.substr(2, link.find(']') - 2);
      const char seed = static_cast<char>(p % 3 == 0 ? p : s * kPictures + p);
      EXPECT_EQ(read_file(out / "Report_assets" / name), picture(5200 + p, seed)) << link;
    }
  }
  // Shared pictures are there once; no hidden file is left behind.
  const std::size_t shared = (kPictures + 2) / 3;
  EXPECT_EQ(tree_entries(out / "Report_assets").size(), shared + (kPictures - shared) * kSources);
}

TEST(EmbeddedImages, CapsStopABombAndLeaveNothingHalfWritten) {
  test::TempTree t;
  const std::string zeros(200000, '\0');
  std::vector<zf::Item> items = {
      // Declares more than a picture may hold: never decompressed.
      zf::item("word/media/huge.png", zeros, 8),
      zf::item("word/media/huge2.png", zeros, 8),
  };
  // Declares a small size but inflates far beyond it: reading stops at the declared size, and
  // the picture cut short leaves no file behind.
  zf::Item liar = zf::item("word/media/liar.png", zeros, 8);
  liar.declared = 6000;
  items.push_back(liar);
  zf::Item damaged = zf::item("word/media/damaged.png", picture(6000, 'd'), 8);
  damaged.crc = 0x12345678;
  items.push_back(damaged);
  // Four real pictures, of which the source's cap lets three through.
  for (int p = 0; p < 4; ++p)
    items.push_back(zf::item("word/media/p" + std::to_string(p) + ".png", picture(6000, 'p' + p)));
  const auto source = t.file("Report.docx", zf::build(items));

  // The damaged picture's 6000 bytes count; three pictures more fit in 24000.
  const PictureCopyOptions options{
      .caps = {.per_picture = 100000, .per_source_floor = 24000, .per_source_factor = 0}};
  const CopiedPictures copied = extract_assets_beside(source, opened(t.dir("out")), options);
  EXPECT_EQ(copied.links,
            (Strings{"![p0.png](Report_assets/p0.png)", "![p1.png](Report_assets/p1.png)",
                     "![p2.png](Report_assets/p2.png)"}));
  EXPECT_EQ(copied.warnings,
            (Strings{"Skipped 2 pictures larger than 100000 bytes each.",
                     "Skipped 1 picture: this document's pictures may take 24000 bytes in all."}));
  EXPECT_TRUE(copied.some_left_out);
  EXPECT_EQ(tree_entries(t.root() / "out/Report_assets"), (Strings{"p0.png", "p1.png", "p2.png"}));
}

TEST(EmbeddedImages, TheSourcesCapGrowsWithItsSize) {
  struct Case {
    PictureCaps caps;
    std::uint64_t source_size, cap;
  };
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const Case cases[] = {
      {{}, 0, 64 * kMiB},
      {{}, 16 * kMiB, 64 * kMiB},
      {{}, 16 * kMiB + 1, 64 * kMiB + 4},
      {{}, 100 * kMiB, 400 * kMiB},
      {{},
       std::numeric_limits<std::uint64_t>::max() / 2,
       std::numeric_limits<std::uint64_t>::max()},
      {{.per_source_floor = 10, .per_source_factor = 0}, 1000, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(c.caps.per_source(c.source_size), c.cap) << c.source_size;
  EXPECT_EQ(PictureCaps{}.per_picture, 64 * kMiB);
}

TEST(EmbeddedImages, ManyPicturesOfOneNameTakeLinearWork) {
  test::TempTree t;
  constexpr std::size_t kCount = 3000;
  std::vector<zf::Item> items;
  Strings expected;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::string bytes = picture(kMinimumPictureBytes, 'x');
    bytes.replace(0, 8, std::to_string(10000000 + i));  // every picture differs
    items.push_back(zf::item("word/media/" + std::to_string(i) + "/a.png", std::move(bytes)));
    const std::string name = i == 0 ? "a.png" : "a_" + std::to_string(i + 1) + ".png";
    expected.push_back("![" + name + "](Report_assets/" + name + ")");
  }
  const auto source = t.file("Report.docx", zf::build(items));
  const auto out = t.dir("out");
  EXPECT_EQ(extract_assets_beside(source, opened(out)).links, expected);
  // Again into the same folder: every picture finds its own file where it left it.
  EXPECT_EQ(extract_assets_beside(source, opened(out)).links, expected);
  EXPECT_EQ(tree_entries(out / "Report_assets").size(), kCount);
}

// The naming's work for many pictures of one name, in a folder that stands in as a map of names
// to contents and already holds a.png, a_2.png ... a_1000.png of other pictures.
TEST(PictureNames, ManyPicturesOfOneNameTryEachNameOnce) {
  constexpr std::size_t kTaken = 1000, kCount = 2000, kOther = kCount;
  std::map<std::string, std::size_t> folder;  // name -> picture
  for (std::size_t n = 1; n <= kTaken; ++n) folder[numbered_name("a", ".png", n)] = kOther;
  std::size_t tried = 0;
  auto copy_all = [&] {
    PictureNames names;
    Strings given;
    for (std::size_t i = 0; i < kCount; ++i) {
      auto name = names.place("a.png", [&](const std::string& candidate) {
        ++tried;
        const auto [at, made] = folder.emplace(candidate, i);
        // Taken by another picture moves on; the same picture's file is used as it is.
        if (!made && at->second != i) return std::make_error_code(std::errc::file_exists);
        return std::error_code();
      });
      given.push_back(name.value_or("failed"));
    }
    return given;
  };
  const Strings first = copy_all();
  // Each name is tried once; starting again at a.png for every picture would try over two
  // million.
  EXPECT_EQ(tried, kTaken + kCount);
  EXPECT_EQ(first.front(), "a_1001.png");
  EXPECT_EQ(first.back(), "a_3000.png");
  // Again, as into the same folder: every picture finds its own file where it left it.
  tried = 0;
  EXPECT_EQ(copy_all(), first);
  EXPECT_EQ(tried, kTaken + kCount);
}

// Names given in one call are passed over whatever their case; a trial's failure is the answer
// and is tried again by the next picture of that name.
TEST(PictureNames, GivenNamesArePassedOverAndFailuresReturned) {
  PictureNames names;
  std::set<std::string> on_disk;
  bool fail = false;
  auto trial = [&](const std::string& candidate) {
    if (fail) return std::make_error_code(std::errc::no_space_on_device);
    on_disk.insert(candidate);
    return std::error_code();
  };
  EXPECT_EQ(names.place("Chart.PNG", trial).value(), "Chart.PNG");
  EXPECT_EQ(names.place("chart.png", trial).value(), "chart_2.png");
  EXPECT_EQ(names.place("noext", trial).value(), "noext");
  EXPECT_EQ(names.place("NOEXT", trial).value(), "NOEXT_2");
  fail = true;
  EXPECT_EQ(names.place("chart.png", trial).error(), std::errc::no_space_on_device);
  fail = false;
  EXPECT_EQ(names.place("chart.png", trial).value(), "chart_3.png");
  EXPECT_EQ(on_disk,
            (std::set<std::string>{"Chart.PNG", "NOEXT_2", "chart_2.png", "chart_3.png", "noext"}));
}

TEST(EmbeddedImages, ACancelStopsTheCopyingBetweenEntries) {
  test::TempTree t;
  std::vector<zf::Item> items = {zf::item("word/document.xml", "<w:document/>")};
  for (int p = 0; p < 5; ++p)
    items.push_back(zf::item("word/media/p" + std::to_string(p) + ".png", picture(6000, 'a' + p)));
  const auto source = t.file("Report.docx", zf::build(items));
  int asked = 0;
  // Asked before each entry: cancelled once the first two pictures have been copied.
  const PictureCopyOptions options{.cancelled = [&asked] { return ++asked > 3; }};
  const CopiedPictures copied = extract_assets_beside(source, opened(t.dir("out")), options);
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(copied.links,
            (Strings{"![p0.png](Report_assets/p0.png)", "![p1.png](Report_assets/p1.png)"}));
  EXPECT_EQ(copied.warnings, Strings{"Copying the pictures stopped: the batch was cancelled."});
  EXPECT_TRUE(copied.some_left_out);
  EXPECT_EQ(tree_entries(t.root() / "out/Report_assets"), (Strings{"p0.png", "p1.png"}));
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
  // Every picture copied: the inline images give way to the section. One left out (a cap, a
  // failed write): they stay, since they may be all that is left of it.
  const CopiedPictures all{.links = {"![a.png](R_assets/a.png)"}};
  EXPECT_EQ(with_copied_pictures(md, all),
            "# T\n\ntext\n\n---\n\n## Extracted Images\n\n![a.png](R_assets/a.png)");
  const CopiedPictures partial{.links = {"![a.png](R_assets/a.png)"}, .some_left_out = true};
  EXPECT_EQ(with_copied_pictures(md, partial),
            md + "\n\n---\n\n## Extracted Images\n\n![a.png](R_assets/a.png)");
  EXPECT_EQ(with_copied_pictures(md, CopiedPictures{.some_left_out = true}), md);
}

}  // namespace
}  // namespace quibex::outputs
