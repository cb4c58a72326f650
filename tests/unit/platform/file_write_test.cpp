#include "platform/file_write.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "unit/child_role.hpp"
#include "unit/file_size_limit.hpp"

namespace quibex::platform {
namespace {

namespace fs = std::filesystem;

class FileWrite : public ::testing::Test {
 protected:
  FileWrite()
      : dir_(fs::temp_directory_path() /
             ("quibex-file-write-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(dir_);
  }
  ~FileWrite() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The names in the test's folder, sorted.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }

  // What stands where a folder is wanted and is none: "linked" (a link to the empty folder
  // "target"), "dangling" (a link to nothing) and "plain" (a file).
  void plant_what_is_no_folder() const {
    fs::create_directories(dir_ / "target");
    fs::create_directory_symlink(dir_ / "target", dir_ / "linked");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    put(dir_ / "plain", "x");
  }

  // The folder `path`, made with its parents and opened.
  static std::expected<Folder, std::error_code> made_folder(const fs::path& path) {
    fs::create_directories(path);
    return Folder::open(path);
  }

  fs::path dir_;
};

// The temporary name a replacement of `path` writes first.
fs::path temporary_of(const fs::path& path) {
  return path.string() + ".tmp";
}

TEST_F(FileWrite, ReplaceWritesWholeThroughTheTemporaryName) {
  const fs::path target = dir_ / "state.json";
  ASSERT_TRUE(replace_file(target, "first").has_value());
  put(dir_ / "state.json.tmp", "stale leftover of an earlier failure");
  ASSERT_TRUE(replace_file(target, "second").has_value());
  EXPECT_EQ(read(target), "second");
  EXPECT_FALSE(fs::exists(temporary_of(target)));
  ASSERT_TRUE(replace_file(target, "").has_value());
  EXPECT_EQ(read(target), "");
}

TEST_F(FileWrite, ReplaceFailuresNameTheirStepAndKeepTheFile) {
  const fs::path target = dir_ / "config.json";
  put(target, "kept");
  // The temporary name is taken by a folder: the write fails.
  fs::create_directories(temporary_of(target));
  auto failed = replace_file(target, "new");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, ReplaceFileError::Step::Write);
  EXPECT_EQ(failed.error().error, std::errc::is_a_directory);
  EXPECT_EQ(read(target), "kept");
  fs::remove(temporary_of(target));

  // The target is a folder that is not empty: the rename fails, the complete temporary stays.
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder / "inside");
  failed = replace_file(folder, "whole");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().step, ReplaceFileError::Step::Rename);
  EXPECT_EQ(failed.error().error.message(), "Is a directory");
  EXPECT_EQ(read(temporary_of(folder)), "whole");
}

TEST_F(FileWrite, ConcurrentReplacementsLeaveOneWholeContent) {
  const fs::path target = dir_ / "shared.json";
  std::set<std::string> contents;
  for (int i = 0; i < 8; ++i) contents.insert(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (const std::string& text : contents) {
    writers.emplace_back([&, text] {
      for (int round = 0; round < 5; ++round) {
        if (!replace_file(target, text)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(contents.contains(read(target)));
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FileWrite, ReplacementsAreTheOwnersAlone) {
  const fs::path fresh = dir_ / "fresh.json";
  ASSERT_TRUE(replace_file(fresh, "x").has_value());
  EXPECT_EQ(mode_of(fresh), 0600u);

  // A file readable by everyone, and a leftover temporary file as wide, both end up narrowed.
  const fs::path wide = dir_ / "wide.json";
  put(wide, "old");
  put(temporary_of(wide), "leftover");
  ::chmod(wide.c_str(), 0666);
  ::chmod(temporary_of(wide).c_str(), 0666);
  ASSERT_TRUE(replace_file(wide, "new").has_value());
  EXPECT_EQ(mode_of(wide), 0600u);
  EXPECT_EQ(read(wide), "new");
}

TEST_F(FileWrite, PrivateFolderIsTheOwnersAlone) {
  const fs::path folder = dir_ / "parent" / "app";
  EXPECT_FALSE(create_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir_ / "parent") & 0700, 0700u);
  // Existing folders, also through a link, are fine and left alone.
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(create_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0755u);
  fs::create_directory_symlink(folder, dir_ / "link");
  EXPECT_FALSE(create_private_folder(dir_ / "link"));

  put(dir_ / "plain", "x");
  EXPECT_EQ(create_private_folder(dir_ / "plain"), std::errc::not_a_directory);
  EXPECT_EQ(create_private_folder(dir_ / "plain" / "app"), std::errc::not_a_directory);
}

TEST_F(FileWrite, APendingFileJoinsItsPiecesInOrder) {
  auto folder = Folder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  // More pieces than one gathering write takes, empty ones among them.
  std::string expected;
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? "" : std::to_string(i) + ",");
  std::vector<std::string_view> pieces(texts.begin(), texts.end());
  for (const auto& t : texts) expected += t;
  auto pending = folder->begin_file();
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(pending->write(pieces));
  const std::string_view tail[] = {"", "end"};
  EXPECT_FALSE(pending->write(tail));
  EXPECT_FALSE(pending->publish("out.md"));
  EXPECT_EQ(read(dir_ / "out.md"), expected + "end");
}

TEST_F(FileWrite, APendingFileAppearsWholeAndNeverInPlaceOfAnything) {
  auto folder = made_folder(dir_ / "pics");
  ASSERT_TRUE(folder.has_value());
  put(dir_ / "victim", "keep");
  put(dir_ / "pics" / "file.png", "keep");
  fs::create_symlink(dir_ / "victim", dir_ / "pics" / "link.png");
  fs::create_symlink(dir_ / "made", dir_ / "pics" / "dangling.png");
  fs::create_directories(dir_ / "pics" / "folder.png");
  {
    auto file = folder->begin_file();
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->write("new "));
    EXPECT_FALSE(file->write("bytes"));
    // Nothing under any name yet.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "pics"))
      names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 4u);
    for (const char* taken : {"file.png", "link.png", "dangling.png", "folder.png"}) {
      EXPECT_EQ(file->publish(taken), std::errc::file_exists) << taken;
    }
    EXPECT_EQ(read(dir_ / "victim"), "keep");
    EXPECT_EQ(read(dir_ / "pics" / "file.png"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "made")));
    EXPECT_FALSE(file->publish("new.png"));
  }
  EXPECT_EQ(read(dir_ / "pics" / "new.png"), "new bytes");
  {
    auto dropped = folder->begin_file();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_FALSE(dropped->write("never published"));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "pics")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dangling.png", "file.png", "folder.png", "link.png",
                                            "new.png"}));
}

TEST_F(FileWrite, APendingFileComparesOnlyWithRegularFiles) {
  auto folder = made_folder(dir_ / "pics");
  ASSERT_TRUE(folder.has_value());
  put(dir_ / "pics" / "same.png", "content");
  put(dir_ / "pics" / "other.png", "CONTENT");
  put(dir_ / "pics" / "longer.png", "content!");
  fs::create_symlink(dir_ / "pics" / "same.png", dir_ / "pics" / "link.png");
  ASSERT_EQ(::mkfifo((dir_ / "pics" / "fifo.png").c_str(), 0600), 0);
  auto file = folder->begin_file();
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->write("content"));
  EXPECT_TRUE(file->same_content_as("same.png"));
  for (const char* name : {"other.png", "longer.png", "link.png", "fifo.png", "missing.png"}) {
    EXPECT_FALSE(file->same_content_as(name)) << name;
  }
}

TEST_F(FileWrite, FilesLandInTheOpenedFolderWhateverItsPathBecomes) {
  auto folder = made_folder(dir_ / "pics");
  ASSERT_TRUE(folder.has_value());
  // The folder's path is swapped for a link to another folder after it was opened.
  fs::rename(dir_ / "pics", dir_ / "moved");
  fs::create_directories(dir_ / "other");
  fs::create_directory_symlink(dir_ / "other", dir_ / "pics");
  auto file = folder->begin_file();
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->write("x"));
  ASSERT_FALSE(file->publish("a.png"));
  EXPECT_EQ(read(dir_ / "moved" / "a.png"), "x");
  EXPECT_TRUE(fs::is_empty(dir_ / "other"));
}

TEST_F(FileWrite, FoldersInAFolderAreMadeAndOpenedButNeverThroughALink) {
  auto top = Folder::open(dir_);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->path(), dir_);
  auto made = top->open_or_create_folder("sub");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->path(), dir_ / "sub");
  EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
  ASSERT_TRUE(top->open_or_create_folder("sub").has_value());  // already there
  auto again = made->duplicate();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->path(), dir_ / "sub");
  auto claimed = top->create_new_folder("new");
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(claimed->path(), dir_ / "new");

  plant_what_is_no_folder();
  struct Case {
    const char* name;
    std::errc open_or_create;  // what open_or_create_folder says
    std::errc create_new;      // what create_new_folder says
  } cases[] = {
      {"sub", {}, std::errc::file_exists},
      {"linked", std::errc::too_many_symbolic_link_levels, std::errc::file_exists},
      {"dangling", std::errc::too_many_symbolic_link_levels, std::errc::file_exists},
      {"plain", std::errc::not_a_directory, std::errc::file_exists},
  };
  for (const Case& c : cases) {
    auto opened = top->open_or_create_folder(c.name);
    if (c.open_or_create == std::errc{}) {
      EXPECT_TRUE(opened.has_value()) << c.name;
    } else {
      ASSERT_FALSE(opened.has_value()) << c.name;
      EXPECT_EQ(opened.error(), c.open_or_create) << c.name;
    }
    auto created = top->create_new_folder(c.name);
    ASSERT_FALSE(created.has_value()) << c.name;
    EXPECT_EQ(created.error(), c.create_new) << c.name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "nowhere")));
  EXPECT_TRUE(fs::is_empty(dir_ / "target"));
  EXPECT_EQ(read(dir_ / "plain"), "x");

  // Made relative to the handle: the folder's path swapped for a link changes nothing.
  fs::rename(dir_ / "sub", dir_ / "moved");
  fs::create_directory_symlink(dir_ / "target", dir_ / "sub");
  ASSERT_TRUE(made->open_or_create_folder("inner").has_value());
  ASSERT_TRUE(made->create_new_folder("claimed").has_value());
  EXPECT_TRUE(fs::is_directory(dir_ / "moved" / "inner"));
  EXPECT_TRUE(fs::is_directory(dir_ / "moved" / "claimed"));
  EXPECT_TRUE(fs::is_empty(dir_ / "target"));
}

TEST_F(FileWrite, AFolderIsRemovedThroughItsHandleAndItsNameOnlyWhileItNamesIt) {
  fs::create_directories(dir_ / "elsewhere");
  put(dir_ / "elsewhere" / "keep", "keep");
  struct Case {
    const char* label;
    // Done to the folder "pkg" after it was made and filled; `dir` is the test's folder.
    std::function<void(const fs::path& dir)> meanwhile;
    std::set<std::string> left;  // the names in the test's folder afterwards
  };
  const Case cases[] = {
      {"left where it was made", [](const fs::path&) {}, {"elsewhere"}},
      // Moved away: emptied under its new name; the name it had is no longer its own.
      {"moved",
       [](const fs::path& dir) { fs::rename(dir / "pkg", dir / "moved"); },
       {"elsewhere", "moved"}},
      {"moved and its name given to another folder",
       [](const fs::path& dir) {
         fs::rename(dir / "pkg", dir / "moved");
         fs::create_directories(dir / "pkg" / "sub");
         put(dir / "pkg" / "sub" / "keep", "keep");
       },
       {"elsewhere", "moved", "pkg"}},
      // Empty, it could be removed; it is not the folder made, so it stays.
      {"moved and its name given to an empty folder",
       [](const fs::path& dir) {
         fs::rename(dir / "pkg", dir / "moved");
         fs::create_directories(dir / "pkg");
       },
       {"elsewhere", "moved", "pkg"}},
      {"moved and its name a link to another folder",
       [](const fs::path& dir) {
         fs::rename(dir / "pkg", dir / "moved");
         fs::create_directory_symlink(dir / "elsewhere", dir / "pkg");
       },
       {"elsewhere", "moved", "pkg"}},
  };
  auto top = Folder::open(dir_);
  ASSERT_TRUE(top.has_value());
  for (const Case& c : cases) {
    auto pkg = top->create_new_folder("pkg");
    ASSERT_TRUE(pkg.has_value()) << c.label;
    fs::create_directories(dir_ / "pkg" / "documents" / "deep");
    put(dir_ / "pkg" / "documents" / "deep" / "doc.md", "half");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "pkg" / "to-elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "pkg" / "documents" / "deep" / "up");
    fs::create_symlink(dir_ / "elsewhere" / "keep", dir_ / "pkg" / "documents" / "to-keep");
    c.meanwhile(dir_);

    top->remove_folder("pkg", *pkg);
    EXPECT_EQ(entries(), c.left) << c.label;
    // The folder made is emptied whatever its name; the links in it are never followed.
    if (c.left.contains("moved")) {
      EXPECT_TRUE(fs::is_empty(dir_ / "moved")) << c.label;
    }
    EXPECT_EQ(read(dir_ / "elsewhere" / "keep"), "keep") << c.label;
    if (fs::exists(dir_ / "pkg" / "sub")) {
      EXPECT_EQ(read(dir_ / "pkg" / "sub" / "keep"), "keep") << c.label;
    }
    for (const char* name : {"moved", "pkg"}) fs::remove_all(dir_ / name);
  }
}

TEST_F(FileWrite, APendingFileLeavesNothingBehind) {
  auto folder = Folder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  // Nameless while they are written, and dropped unpublished.
  {
    auto first = folder->begin_file();
    auto second = folder->begin_file();
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_FALSE(first->write("first"));
    EXPECT_TRUE(entries().empty());
  }
  EXPECT_TRUE(entries().empty());

  // A write that fails part-way, at the file-size limit, leaves nothing once the file is dropped.
  std::error_code cut;
  {
    test::FileSizeLimit limit(64 * 1024);
    auto file = folder->begin_file();
    ASSERT_TRUE(file.has_value());
    const std::string text(128 * 1024, 'x');
    const std::string_view pieces[] = {text, "tail"};
    cut = file->write(pieces);
  }
  EXPECT_EQ(cut, std::errc::file_too_large);
  EXPECT_TRUE(entries().empty());

  // A folder that is a file or is missing cannot be opened.
  put(dir_ / "plain", "x");
  EXPECT_EQ(Folder::open(dir_ / "plain").error(), std::errc::not_a_directory);
  EXPECT_EQ(Folder::open(dir_ / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries(), (std::set<std::string>{"plain"}));
}

// Makes every later open with O_TMPFILE in this process fail with EOPNOTSUPP, as on a file
// system that cannot hold a file without a name. False when the filter could not be installed.
bool refuse_unnamed_files() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  // O_TMPFILE holds O_DIRECTORY; its own bit tells it apart. The flags are openat's third
  // argument, whose low half is read (little-endian).
  constexpr std::uint32_t kUnnamedBit = O_TMPFILE & ~O_DIRECTORY;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kUnnamedBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Begins a file in <folder>, writes 2 MiB to it, says "written" and waits, never publishing it,
// until its standard input ends: <folder> <"unnamed", or "named" where files must have a name>.
const test::ChildRole kKilledWriter("file-write-killed-writer", [](const test::RoleArgs& args) {
  if (args.size() != 2 || (args[1] == "named" && !refuse_unnamed_files())) return 2;
  auto folder = Folder::open(args[0]);
  if (!folder) return 3;
  auto file = folder->begin_file();
  if (!file) return 4;
  const std::string piece(64 * 1024, 'w');
  for (int i = 0; i < 32; ++i) {
    if (file->write(piece)) return 5;
  }
  constexpr std::string_view kWritten = "written\n";
  if (::write(STDOUT_FILENO, kWritten.data(), kWritten.size()) < 0) return 6;
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 7;
});

// A writer killed while its file is half-written leaves nothing in the folder. Where files must
// have a name it leaves its hidden file, which the sweep of leftovers removes.
TEST_F(FileWrite, AWriterKilledPartWayLeavesNothingBehind) {
  for (const std::string kind : {"unnamed", "named"}) {
    const fs::path folder = dir_ / kind;
    fs::create_directory(folder);
    auto writer = test::RoleProcess::start("file-write-killed-writer", {folder.string(), kind});
    ASSERT_TRUE(writer.has_value()) << writer.error();
    const bool written = writer->wait_for_line("written");
    writer->kill();
    const auto ended = writer->finish();
    ASSERT_TRUE(written) << kind << ": " << ended.status.code << " " << ended.errors;
    EXPECT_EQ(ended.status.signal, SIGKILL) << kind;

    std::vector<fs::path> left(fs::directory_iterator(folder), fs::directory_iterator{});
    if (kind == "unnamed") {
      EXPECT_EQ(left, std::vector<fs::path>{}) << kind;
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].filename().string().starts_with(".quibex-")) << left[0];
    EXPECT_EQ(fs::file_size(left[0]), 2u << 20);
    Folder::open(folder)->remove_leftover_pending_files();
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

// Where files must have a name, pending files work under their hidden names: <folder>, holding
// the files "taken" and "replaced". Prints what went wrong.
const test::ChildRole kNamedOnly("file-write-named-only", [](const test::RoleArgs& args) {
  if (args.size() != 1 || !refuse_unnamed_files()) return 2;
  const fs::path dir = args[0];
  auto folder = Folder::open(dir);
  if (!folder) return 3;
  auto count = [&] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator{}); };
  std::string wrong;
  {
    auto file = folder->begin_file();
    auto dropped = folder->begin_file();
    if (!file || !dropped || file->write("fresh")) return 4;
    if (count() != 4) wrong += "the pending files have no names; ";
    if (file->publish("taken") != std::errc::file_exists) wrong += "a taken name was replaced; ";
    if (file->publish("fresh")) wrong += "a free name was refused; ";
  }
  if (auto whole = write_file_whole(dir / "replaced", "whole"); !whole)
    wrong += "write_file_whole failed: " + whole.error().message() + "; ";
  std::fputs(wrong.c_str(), stderr);
  return wrong.empty() ? 0 : 1;
});

TEST_F(FileWrite, WhereFilesMustHaveANamePendingFilesUseHiddenOnes) {
  put(dir_ / "taken", "taken");
  put(dir_ / "replaced", "old");
  const auto ended = test::run_role("file-write-named-only", {dir_.string()});
  EXPECT_TRUE(ended.status.success()) << ended.status.code << " " << ended.errors;
  EXPECT_EQ(entries(), (std::set<std::string>{"fresh", "replaced", "taken"}));
  EXPECT_EQ(read(dir_ / "fresh"), "fresh");
  EXPECT_EQ(read(dir_ / "replaced"), "whole");
  EXPECT_EQ(read(dir_ / "taken"), "taken");
}

// Only regular files named as pending files are named go; a link of such a name is never
// followed, and other names, folders and FIFOs stay.
TEST_F(FileWrite, TheSweepOfLeftoversRemovesOnlyHiddenPendingFiles) {
  put(dir_ / "victim", "keep");
  const std::string gone[] = {".quibex-0123456789abcdef.part", ".quibex-ffffffffffffffff.part"};
  for (const std::string& name : gone) put(dir_ / name, "half");
  const std::set<std::string> kept = {
      "victim",
      ".quibex-0123456789ABCDEF.part",
      ".quibex-0123456789abcde.part",
      ".quibex-0123456789abcdef.part.md",
      "quibex-0123456789abcdef.part",
      ".quibex-notes.part",
      ".quibex-1111111111111111.part",  // a link to "victim"
      ".quibex-2222222222222222.part",  // a folder
      ".quibex-3333333333333333.part",  // a FIFO
  };
  for (const std::string& name : kept) {
    if (name.starts_with(".quibex-1")) {
      fs::create_symlink(dir_ / "victim", dir_ / name);
    } else if (name.starts_with(".quibex-2")) {
      fs::create_directories(dir_ / name / "inside");
    } else if (name.starts_with(".quibex-3")) {
      ASSERT_EQ(::mkfifo((dir_ / name).c_str(), 0600), 0);
    } else if (name != "victim") {
      put(dir_ / name, "not ours");
    }
  }
  auto folder = Folder::open(dir_);
  ASSERT_TRUE(folder.has_value());
  folder->remove_leftover_pending_files();
  EXPECT_EQ(entries(), kept);
  EXPECT_EQ(read(dir_ / "victim"), "keep");
  EXPECT_TRUE(fs::exists(dir_ / ".quibex-2222222222222222.part" / "inside"));
}

TEST_F(FileWrite, WholeWritesReplaceTheFileOrLeaveItAsItWas) {
  const fs::path target = dir_ / "notes.md";
  ASSERT_TRUE(write_file_whole(target, "first").has_value());
  EXPECT_EQ(read(target), "first");
  // A replaced file keeps its permission bits, as a plain write would.
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(write_file_whole(target, "second").has_value());
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(mode_of(target), 0640u);

  // Cut off at the file-size limit: the file keeps its old text and no temporary file stays.
  std::expected<void, std::error_code> cut;
  {
    test::FileSizeLimit limit(64 * 1024);
    cut = write_file_whole(target, std::string(256 * 1024, 'y'));
  }
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), std::errc::file_too_large);
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(entries(), (std::set<std::string>{"notes.md"}));

  // A folder in the file's place is left alone; a missing folder creates nothing.
  fs::create_directories(dir_ / "dir.md" / "inside");
  EXPECT_EQ(write_file_whole(dir_ / "dir.md", "x").error(), std::errc::is_a_directory);
  EXPECT_EQ(write_file_whole(dir_ / "missing" / "x.md", "x").error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries(), (std::set<std::string>{"dir.md", "notes.md"}));

  // Through a link the file it leads to is replaced; the link stays a link.
  fs::create_directory(dir_ / "real");
  put(dir_ / "real" / "target.md", "old");
  fs::create_symlink(dir_ / "real" / "target.md", dir_ / "link.md");
  ASSERT_TRUE(write_file_whole(dir_ / "link.md", "through").has_value());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.md"));
  EXPECT_EQ(read(dir_ / "real" / "target.md"), "through");
  EXPECT_EQ(fs::directory_iterator(dir_ / "real")->path().filename(), "target.md");

  // A link that leads nowhere is replaced by the file; nothing appears where it pointed.
  fs::create_symlink(dir_ / "real" / "planted.md", dir_ / "dangling.md");
  ASSERT_TRUE(write_file_whole(dir_ / "dangling.md", "here").has_value());
  EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.md"));
  EXPECT_EQ(read(dir_ / "dangling.md"), "here");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "real" / "planted.md")));
}

// write_file_whole(<name>, <text>) in <folder> as the user "nobody": <folder> <name> <text>. The
// exit code is 0, or the error's value; 255 when the role could not become that user. It drops
// its rights itself, after the exec: the test program may lie where nobody cannot reach it.
const test::ChildRole kWriteAsNobody("file-write-as-nobody", [](const test::RoleArgs& args) {
  if (args.size() != 3 || ::chdir(args[0].c_str()) != 0 || ::setgroups(0, nullptr) != 0 ||
      ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    std::perror("becoming nobody");
    return 255;
  }
  const auto written = write_file_whole(args[1], args[2]);
  return written ? 0 : std::min(written.error().value(), 254);
});

// A user who may write a file but not its folder (mode 0555, or a sticky folder holding another
// user's file) saves over it as a plain write would, in place. Anything that is not a regular
// file there, a link that leads nowhere included, is never written through. The writes run in a
// child process that has become the unprivileged user "nobody".
TEST_F(FileWrite, WholeWritesFallBackToWritingInPlaceWhereTheFolderRefusesNewNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // write_file_whole(name, text) as nobody in `folder`: 0, or the error's value.
  auto write_as_nobody = [](const fs::path& folder, const std::string& name,
                            const std::string& text) {
    const auto ended = test::run_role("file-write-as-nobody", {folder.string(), name, text});
    if (!ended.status.success() && ended.status.code == 255) ADD_FAILURE() << ended.errors;
    return ended.status.signal == 0 ? ended.status.code : -1;
  };
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms::all);
  const struct {
    const char* what;
    mode_t folder_mode;
    std::function<void(const fs::path&)> plant;  // makes "notes.md" in the folder
    int error;
    const char* text_after;
  } cases[] = {
      {"a writable file in a folder it may not write", 0555,
       [](const fs::path& f) {
         put(f / "notes.md", "old text, longer than the new");
         ::chmod((f / "notes.md").c_str(), 0666);
       },
       0, "new"},
      {"another user's writable file in a sticky folder", 01777,
       [](const fs::path& f) {
         put(f / "notes.md", "old text, longer than the new");
         ::chmod((f / "notes.md").c_str(), 0666);
       },
       0, "new"},
      {"a file it may not write", 0555,
       [](const fs::path& f) {
         put(f / "notes.md", "old");
         ::chmod((f / "notes.md").c_str(), 0444);
       },
       EACCES, "old"},
      {"a link that leads nowhere", 0555,
       [this](const fs::path& f) {
         fs::create_symlink(dir_ / "open" / "planted.md", f / "notes.md");
       },
       EACCES, nullptr},
      {"no file", 0555, [](const fs::path&) {}, EACCES, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = dir_ / ("folder" + std::to_string(n++));
    fs::create_directory(folder);
    c.plant(folder);
    ::chmod(folder.c_str(), c.folder_mode);
    EXPECT_EQ(write_as_nobody(folder, "notes.md", "new"), c.error) << c.what;
    if (c.text_after) {
      EXPECT_EQ(read(folder / "notes.md"), c.text_after) << c.what;
      EXPECT_EQ(mode_of(folder / "notes.md"), c.error == 0 ? 0666u : 0444u) << c.what;
      EXPECT_EQ(fs::status(folder / "notes.md").type(), fs::file_type::regular) << c.what;
    }
    // No hidden file stays behind, and nothing appears where a link points.
    const auto names = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(names, c.text_after || fs::is_symlink(folder / "notes.md") ? 1 : 0) << c.what;
    EXPECT_TRUE(fs::is_empty(dir_ / "open")) << c.what;
  }
}

}  // namespace
}  // namespace quibex::platform
