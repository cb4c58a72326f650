/*
 * Runs the uv set-up against a loopback HTTP server and checks what it returns and what it leaves
 * on disk. The fixture's ensure() publishes the archive bytes, injects address and digest, and
 * calls ensure_uv on a folder in a temporary tree; each test then compares the result, the
 * folder's contents and, where it matters, the requests the server saw. The last two tests do
 * without the fixture: one clears old folders, the other unpacks and runs the archive built into a
 * development build.
 */
#include "bootstrap/uv_setup.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "unit/bootstrap/loopback_http.hpp"
#include "unit/bootstrap/test_files.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;
using testing::fake_executable;
using testing::file_bytes;
using testing::HttpResponse;
using testing::LoopbackHttp;
using testing::make_tar_gz;
using testing::sha256_hex;

// uv served from a loopback server, with the address and digest injected.
class EnsureUv : public ::testing::Test {
 protected:
  // An empty `digest` means the true one of `archive_bytes`, so the integrity check passes; a test
  // hands one in to force a mismatch. `cap` limits both the download and the unpacked executable.
  std::expected<fs::path, std::string> ensure(const std::string& archive_bytes,
                                              std::string digest = "",
                                              std::uint64_t cap = kUvDownloadBodyCap) {
    // Must be set before ensure_uv runs, because the server's handler reads `served` when a
    // request arrives. Address and digest are kept in members too, so their text outlasts this
    // call even if the release only refers to it.
    served = archive_bytes;
    url = server.url("/uv-x86_64-unknown-linux-gnu.tar.gz");
    sha256 = digest.empty() ? sha256_hex(archive_bytes) : digest;
    UvFetch fetch;
    fetch.release = kUvReleaseLinuxX64;
    fetch.release.url = url;
    fetch.release.sha256 = sha256;
    fetch.time_limit = std::chrono::seconds(10);
    fetch.body_cap = cap;
    return ensure_uv(bin, fetch, [this](const DownloadTick& t) { ticks.push_back(t); });
  }

  testing::ProxyVariablesCleared no_proxy;
  std::string served;
  std::string url;
  std::string sha256;
  // Declared after `served`, which its handler reads, so that the server is destroyed first.
  LoopbackHttp server{[this](const std::string&) { return HttpResponse::ok(served); }};
  test::TempTree tree;
  // Only a path: the folder does not exist until ensure_uv or a test makes it. It is built from
  // `tree`, which therefore has to be declared earlier.
  fs::path bin = tree.root() / "data" / "bin";
  std::vector<DownloadTick> ticks;
  const std::string executable = fake_executable();
  // "uvx" comes before "uv", so an unpacker that took the first entry, or one whose name merely
  // starts with "uv", would deliver the wrong file.
  const std::string release = make_tar_gz({
      {"uv-x86_64-unknown-linux-gnu/uvx", "uvx"},
      {"uv-x86_64-unknown-linux-gnu/uv", executable},
  });
};

TEST_F(EnsureUv, DownloadsUnpacksAndDeletesTheArchive) {
  auto uv = ensure(release);
  ASSERT_TRUE(uv) << uv.error();
  EXPECT_EQ(*uv, bin / "uv");
  EXPECT_EQ(file_bytes(bin / "uv"), executable);
  // Compares the whole mode, so a missing execute bit and an extra write bit both fail.
  EXPECT_EQ(fs::status(bin / "uv").permissions(), fs::perms(0755));
  EXPECT_FALSE(fs::exists(bin / "uv.tar.gz"));
  EXPECT_EQ(server.request_lines().size(), 1u);
}

TEST_F(EnsureUv, ReusesAnExecutableLargerThan1024Bytes) {
  // One byte above the limit. The content is no program at all, which shows that size alone
  // decides on reuse.
  tree.file("data/bin/uv", std::string(1025, 'k'));
  auto uv = ensure(release);
  ASSERT_TRUE(uv) << uv.error();
  EXPECT_EQ(file_bytes(bin / "uv"), std::string(1025, 'k'));
  EXPECT_TRUE(server.request_lines().empty());
  EXPECT_TRUE(ticks.empty());

  // One of exactly 1024 bytes is taken for a broken one and replaced.
  tree.file("data/bin/uv", std::string(1024, 'k'));
  ASSERT_TRUE(ensure(release));
  EXPECT_EQ(file_bytes(bin / "uv"), executable);
  // The reuse above made no request, so this one belongs to the second call.
  EXPECT_EQ(server.request_lines().size(), 1u);
}

// What downloads killed part-way left in `bin` goes at the next set-up, also one that reuses
// uv; a link of such a name, the file it leads to and names of other forms stay.
TEST_F(EnsureUv, LeftoversOfKilledDownloadsGoAtTheNextSetUp) {
  // Large enough to be reused, so the clean-up is seen on the path that downloads nothing.
  tree.file("data/bin/uv", std::string(1025, 'k'));
  const std::string leftovers[] = {".quibex-00112233445566aa.part", ".quibex-8899aabbccddeeff.part",
                                   ".quibex-0123456789abcdef.part"};
  for (const std::string& name : leftovers) tree.file("data/bin/" + name, std::string(4096, 'h'));
  const fs::path outside = tree.file("outside/kept", "kept");
  // The name has the same form as the leftovers, sixteen hex digits between prefix and suffix, so
  // being a link is all that spares it.
  fs::create_symlink(outside, bin / ".quibex-1111111111111111.part");
  tree.file("data/bin/.quibex-notes.part", "not ours");

  auto uv = ensure(release);
  ASSERT_TRUE(uv) << uv.error();
  EXPECT_TRUE(server.request_lines().empty());
  std::set<std::string> left;
  // Directory order is unspecified, hence the set. Comparing the full listing also catches files
  // that should not be there.
  for (const auto& entry : fs::directory_iterator(bin)) left.insert(entry.path().filename());
  EXPECT_EQ(left,
            (std::set<std::string>{".quibex-1111111111111111.part", ".quibex-notes.part", "uv"}));
  EXPECT_TRUE(fs::is_symlink(bin / ".quibex-1111111111111111.part"));
  EXPECT_EQ(file_bytes(outside), "kept");
}

TEST_F(EnsureUv, ADigestMismatchWritesNothing) {
  auto uv = ensure(release, std::string(64, '0'));
  ASSERT_FALSE(uv);
  EXPECT_TRUE(
      uv.error().starts_with("Setup tools failed integrity check (SHA256 mismatch).\n\n"
                             "Expected: " +
                             std::string(64, '0') + "\nGot:    " + sha256_hex(release)))
      << uv.error();
  // is_empty throws for a missing path, so this also requires that the folder was made before the
  // download failed.
  EXPECT_TRUE(fs::is_empty(bin));
}

// A link planted where the archive goes, to a file or to nothing, is replaced by the archive and
// never written through.
TEST_F(EnsureUv, ALinkWhereTheArchiveGoesIsNeverWrittenThrough) {
  const fs::path kept = tree.file("outside/kept", "kept");
  const fs::path absent = tree.root() / "outside" / "absent";
  for (const fs::path& target : {kept, absent}) {
    // Each round needs a fresh folder: a uv left by the first could be reused, and the second link
    // would then never be met.
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::create_symlink(target, bin / "uv.tar.gz");
    auto uv = ensure(release);
    ASSERT_TRUE(uv) << uv.error();
    EXPECT_EQ(file_bytes(bin / "uv"), executable);
    // Writing through the dangling link would have created "absent" here.
    EXPECT_EQ(test::tree_entries(tree.root() / "outside"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(file_bytes(kept) == "kept") << "the file the link leads to was written";
  }
}

TEST_F(EnsureUv, AnArchiveWithoutUvIsLeftBehindForInspection) {
  // The digest is computed from this archive, so the integrity check passes and the failure comes
  // from the search for "uv".
  const std::string archive = make_tar_gz({{"uv-x86_64-unknown-linux-gnu/uvx", executable}});
  auto uv = ensure(archive);
  ASSERT_FALSE(uv);
  EXPECT_EQ(uv.error(), "uv not found in archive");
  EXPECT_EQ(file_bytes(bin / "uv.tar.gz"), archive);
  EXPECT_FALSE(fs::exists(bin / "uv"));
}

// The download's cap holds for the executable unpacked from it too: a small archive that unpacks
// to more is refused, and the archive stays for inspection.
TEST_F(EnsureUv, AnExecutableLargerThanADownloadMayBeIsRefused) {
  const std::string archive =
      make_tar_gz({{"uv-x86_64-unknown-linux-gnu/uv", std::string(std::size_t{2} << 20, 'u')}});
  // Two MiB of one letter shrink far below the 1 MiB cap, so the download is accepted and only the
  // unpacking can exceed it. The cap, 1 << 20, is the 1048576 in the message.
  ASSERT_LT(archive.size(), std::size_t{1} << 20);
  auto uv = ensure(archive, "", std::uint64_t{1} << 20);
  ASSERT_FALSE(uv);
  EXPECT_EQ(uv.error(), "The unpacked uv grew past the 1048576 bytes it may have");
  EXPECT_EQ(file_bytes(bin / "uv.tar.gz"), archive);
  // Only the archive is left: no partly unpacked file under any name.
  EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

TEST_F(EnsureUv, FailuresOfTheFolderOrTheServerComeBackUnchanged) {
  // A regular file at the folder's path makes creating the folder fail. Only a non-empty error is
  // asked for, as its wording is not fixed here; the file is removed afterwards so that the second
  // half can get as far as the server.
  tree.file("data/bin", "a file where the folder goes");
  auto blocked = ensure(release);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  fs::remove(tree.root() / "data" / "bin");

  LoopbackHttp missing([](const std::string&) { return HttpResponse::status("404 Not Found"); });
  UvFetch fetch;
  fetch.release = kUvReleaseLinuxX64;
  const std::string address = missing.url("/uv.tar.gz");
  fetch.release.url = address;
  // A null progress callback is accepted.
  auto gone = ensure_uv(bin, fetch, nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "HTTP status client error (404 Not Found) for url (" + address + ")");
  EXPECT_TRUE(fs::is_empty(bin));
}

TEST(ClearPreviousEnvironment, RemovesBothFoldersAndAcceptsMissingOnes) {
  test::TempTree tree;
  tree.file("venv/bin/python", "x");
  tree.file("bin/uv", "x");
  tree.file("keep/config.json", "{}");
  ASSERT_TRUE(clear_previous_environment(tree.root() / "venv", tree.root() / "bin"));
  EXPECT_FALSE(fs::exists(tree.root() / "venv"));
  EXPECT_FALSE(fs::exists(tree.root() / "bin"));
  EXPECT_TRUE(fs::exists(tree.root() / "keep" / "config.json"));
  // The second call finds neither folder and must still succeed.
  EXPECT_TRUE(clear_previous_environment(tree.root() / "venv", tree.root() / "bin"));
}

// A development-profile build downloads the archive made from tests/fake_uv at configure time:
// its address and digest must belong together, and what comes out must run.
TEST(DevelopmentProfileUv, TheBuiltInArchiveUnpacksToAWorkingFakeUv) {
  const UvRelease release = built_in_uv_release();
  if (!release.url.starts_with("file://")) GTEST_SKIP() << "not a development-profile build";
  test::TempTree tree;
  auto uv = ensure_uv(tree.root() / "bin", UvFetch{}, nullptr);
  ASSERT_TRUE(uv) << uv.error();
  // A smaller file would not be reused, and every later set-up would fetch it again.
  EXPECT_GT(fs::file_size(*uv), kUvReuseThreshold);

  FILE* pipe = ::popen(("'" + uv->string() + "' --version").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  // The result is stored and asserted only after pclose, since a failing ASSERT leaves the test at
  // once and would leave the pipe open.
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  EXPECT_EQ(::pclose(pipe), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "uv 0.5.11 (fake)\n");
}

}  // namespace
}  // namespace quibex
