/*
 * Checks the download of the uv archive from the progress arithmetic up to real transfers. The
 * meter runs on time points the test makes up, and the redirect rule is a plain function of two
 * addresses. The remaining tests download from servers on this machine, or from file addresses,
 * through the fixture's get, which also checks that the file has no name until it is published.
 * Progress events gather in the fixture's ticks, over all calls a test makes.
 */
#include "bootstrap/uv_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "unit/bootstrap/loopback_http.hpp"
#include "unit/bootstrap/test_files.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;
using testing::HttpResponse;
using testing::LoopbackHttp;
using testing::sha256_hex;

// ---- The progress arithmetic, on a clock the test sets -----------------------------------

class Meter : public ::testing::Test {
 protected:
  // Times are given as offsets from t0, so no meter test depends on the real clock or has to wait.
  DownloadMeter::Clock::time_point at(std::chrono::milliseconds ms) const { return t0 + ms; }
  DownloadMeter meter;
  DownloadMeter::Clock::time_point t0{std::chrono::seconds(1000)};
};

TEST_F(Meter, SendsAtMostOneEventPerHundredMilliseconds) {
  meter.start(t0, 1000);
  // Bytes added while no event is due still count: the event at 100 ms reports 300, not 100. The
  // next one is due 100 ms after the last event, so 199 ms is too early and 200 ms is enough.
  EXPECT_FALSE(meter.add(100, at(50ms)));
  EXPECT_FALSE(meter.add(100, at(99ms)));
  auto first = meter.add(100, at(100ms));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->received, 300u);
  EXPECT_FALSE(meter.add(100, at(199ms)));
  EXPECT_TRUE(meter.add(100, at(200ms)));
}

TEST_F(Meter, ProgressRunsFromFivePercentToTwentyAndNoFurther) {
  const struct {
    // The share of the body received is spread over the range from 0.05 to 0.20: 500 of 1000 bytes
    // give 0.05 + 0.15 * 0.5 = 0.125. With a total of 0 or none there is no share to compute, and
    // the value stays at 0.05 instead of dividing by zero.
    std::optional<std::uint64_t> total;
    std::uint64_t received;
    float pct;
  } cases[] = {
      {1000, 500, 0.05f + 0.15f * 0.5f},
      {1000, 1000, 0.20f},
      {1000, 5000, 0.20f},  // a body longer than announced
      {0, 500, 0.05f},      // a Content-Length of 0
      {std::nullopt, 500, 0.05f},
  };
  for (const auto& c : cases) {
    // A meter sums up what it is given, so each case needs a fresh one. 150 ms is past the first
    // 100 ms, which makes an event due.
    DownloadMeter m;
    m.start(t0, c.total);
    auto tick = m.add(c.received, at(150ms));
    ASSERT_TRUE(tick);
    EXPECT_FLOAT_EQ(tick->pct, c.pct) << c.received;
    EXPECT_EQ(tick->total, c.total);
  }
}

TEST_F(Meter, SpeedIsTheAverageUntilAWindowCloses) {
  meter.start(t0, std::nullopt);
  auto early = meter.add(300, at(150ms));
  ASSERT_TRUE(early);
  // No window has closed yet, so this is the average since the start, 2000 bytes per second.
  EXPECT_DOUBLE_EQ(early->speed, 300 / 0.150);

  // The first window closes at 0.4 s: 800 bytes over 0.4 s.
  auto windowed = meter.add(500, at(400ms));
  ASSERT_TRUE(windowed);
  EXPECT_DOUBLE_EQ(windowed->speed, 800 / 0.400);

  // Until the next window closes the last measured speed stands.
  auto kept = meter.add(5000, at(600ms));
  ASSERT_TRUE(kept);
  // Still 2000 bytes per second. An average since the start would already give 5800 / 0.6, about
  // 9667.
  EXPECT_DOUBLE_EQ(kept->speed, 800 / 0.400);
  auto next = meter.add(1000, at(800ms));
  ASSERT_TRUE(next);
  // The second window runs from 400 to 800 ms and holds the 5000 bytes that came at 600 ms as well
  // as the last 1000, so 6000 bytes over 0.4 s.
  EXPECT_DOUBLE_EQ(next->speed, 6000 / 0.400);
}

// ---- Redirects --------------------------------------------------------------------------------

TEST(UvRedirects, OnlyHttpsUnlessTheDownloadStartedOnThisMachine) {
  const std::string release = "https://github.com/astral-sh/uv/releases/download/uv.tar.gz";
  const std::string loopback = "http://127.0.0.1:4711/uv.tar.gz";
  const std::string dev_archive = "file:///build/dev-uv/uv-x86_64-unknown-linux-gnu.tar.gz";
  const std::string plain = "http://uv-release.invalid/uv.tar.gz";
  const struct {
    const std::string& start;
    std::string target;
    bool followed;
  } cases[] = {
      {release, "https://objects.githubusercontent.com/uv.tar.gz", true},
      {release, "HTTPS://Objects.Example.com/uv.tar.gz", true},
      {release, "http://objects.githubusercontent.com/uv.tar.gz", false},
      {release, "ftp://objects.githubusercontent.com/uv.tar.gz", false},
      {release, "file:///etc/passwd", false},
      {release, "http://127.0.0.1:4711/uv.tar.gz", false},
      {release, "http://localhost/uv.tar.gz", false},
      {release, "not an address", false},
      {release, "", false},
      {loopback, "http://127.0.0.1:4711/releases/uv.tar.gz", true},
      {loopback, "http://localhost:8080/uv.tar.gz", true},
      {loopback, "http://[::1]:8080/uv.tar.gz", true},
      {loopback, "http://127.1.2.3/uv.tar.gz", true},
      {loopback, "file:///tmp/uv.tar.gz", true},
      {loopback, "https://example.com/uv.tar.gz", true},
      {loopback, "http://example.com/uv.tar.gz", false},
      {loopback, "http://127.0.0.1.example.com/uv.tar.gz", false},
      {loopback, "http://128.0.0.1/uv.tar.gz", false},
      {loopback, "http://127.0.0.256/uv.tar.gz", false},
      {loopback, "ftp://127.0.0.1/uv.tar.gz", false},
      {dev_archive, "file:///build/dev-uv/other.tar.gz", true},
      {dev_archive, "http://localhost:9/uv.tar.gz", true},
      {dev_archive, "ftp://localhost/uv.tar.gz", false},
      {plain, "http://127.0.0.1/uv.tar.gz", false},
      {plain, "https://example.com/uv.tar.gz", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uv_redirect_allowed(c.start, c.target), c.followed) << c.start << " -> " << c.target;
  }
}

// ---- Downloads from a loopback server -------------------------------------------------------

class Download : public ::testing::Test {
 protected:
  // A body of `size` bytes that differ from one position to the next.
  static std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    // The cast keeps the low eight bits: position 1 gives 7919 >> 3 = 989, stored as 221. The
    // pattern repeats after 2048 bytes, so pieces swapped, lost or written twice change the
    // content unless they shift it by a multiple of that.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) >> 3);
    return body;
  }

  // Downloads into the test's folder and gives what the downloaded file holds. Nothing there has
  // a name meanwhile, nor after a failed download; a good one gives its file, which is published,
  // read and removed.
  std::expected<std::string, std::string> get(const std::string& url, const std::string& digest,
                                              std::chrono::milliseconds limit = 10s,
                                              std::uint64_t cap = kUvDownloadBodyCap) {
    UvDownloadRequest request{url, digest, limit, cap};
    // The download is given an open folder instead of a path and makes its file in there.
    auto folder = platform::Folder::open(into.root());
    if (!folder) return std::unexpected("test folder: " + folder.error().message());
    std::string bytes;
    {
      // The inner block ends the life of the file object before the published name is removed
      // below.
      auto file =
          download_uv(request, *folder, [this](const DownloadTick& t) { ticks.push_back(t); });
      if (!file) {
        // A failed download must leave nothing in the folder, not even a temporary file.
        EXPECT_EQ(test::tree_entries(into.root()), std::vector<std::string>{}) << url;
        return std::unexpected(file.error());
      }
      // The body is complete and its digest accepted, yet the folder still looks empty: the file
      // gets its name only by publish.
      EXPECT_EQ(test::tree_entries(into.root()), std::vector<std::string>{}) << url;
      if (const std::error_code error = file->publish("downloaded"))
        return std::unexpected("publishing the download: " + error.message());
      bytes = test::read_file(into.root() / "downloaded");
    }
    // Without this a second get in the same test would find the old file and fail its check for an
    // empty folder.
    std::filesystem::remove(into.root() / "downloaded");
    return bytes;
  }

  // Waits until a file in the test's folder that this process holds open (the download's, which
  // has no name there) holds `size` bytes; false when none has within a few seconds.
  bool file_reaches(std::uint64_t size) const {
    // The slash at the end keeps a sibling folder whose name merely begins the same from matching.
    const std::string prefix = into.str() + "/";
    const auto until = std::chrono::steady_clock::now() + 3s;
    // Looks at least once, then about every millisecond until the time is up.
    do {
      for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // For a file without a name, Linux still shows a path inside its folder here, so the
        // prefix finds it. A descriptor closed since the listing gives an error and an empty path,
        // which does not match and is passed over.
        if (!std::filesystem::read_symlink(fd.path(), ec).string().starts_with(prefix)) continue;
        struct stat st {};
        // stat goes through the descriptor's entry to the open file itself, so it works without a
        // name. The size has to match exactly: the server holds back the next piece while it waits
        // here, so the file cannot grow past it.
        if (::stat(fd.path().c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size)
          return true;
      }
      std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  testing::ProxyVariablesCleared no_proxy;
  test::TempTree into;
  std::vector<DownloadTick> ticks;
};

// The body goes to its file piece by piece as it arrives, not held back until its end: the
// server sends each piece only once the file holds every byte sent before it.
TEST_F(Download, TheBodyLandsInItsFileAsItArrives) {
  // Sent in four pieces of 100'000 bytes. The server calls after_piece with the running total, so
  // the waits are for 100'000, 200'000 and 300'000; the full size is left out, as nothing is held
  // back after it.
  const std::string body = body_of(4 * 100'000);
  std::vector<bool> landed;
  LoopbackHttp server([&](const std::string&) {
    HttpResponse r = HttpResponse::ok(body, true, 4);
    r.after_piece = [&](std::uint64_t sent) {
      // After a first miss the rest are not waited for.
      if (sent < body.size())
        landed.push_back((landed.empty() || landed.back()) && file_reaches(sent));
    };
    return r;
  });
  auto got = get(server.url("/uv.tar.gz"), sha256_hex(body));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, body);
  // One entry for each of the three waits; a download that kept the body in memory would make the
  // first one false.
  EXPECT_EQ(landed, std::vector<bool>(3, true));
}

TEST_F(Download, ASlowBodyReportsRisingProgressAndComesBackWhole) {
  const std::string body = body_of(200'000);
  // Ten pieces 60 ms apart take over half a second. With at most one event per 100 ms that gives
  // several events, of which the test asks for three, to leave room for a slow machine.
  LoopbackHttp server([&](const std::string&) { return HttpResponse::ok(body, true, 10, 60ms); });
  auto got = get(server.url("/uv.tar.gz"), sha256_hex(body));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, body);

  ASSERT_GE(ticks.size(), 3u);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].total, body.size());
    EXPECT_GT(ticks[i].speed, 0);
    EXPECT_GE(ticks[i].pct, 0.05f);
    EXPECT_LE(ticks[i].pct, 0.20f);
    // Each event's share must fit its own byte count: 100'000 of 200'000 bytes give 0.125.
    EXPECT_FLOAT_EQ(ticks[i].pct, 0.05f + 0.15f * static_cast<float>(ticks[i].received) /
                                              static_cast<float>(body.size()));
    // Strictly more each time, so an event that brings no new bytes would fail here.
    if (i > 0) {
      EXPECT_GT(ticks[i].received, ticks[i - 1].received);
    }
  }
  // A single GET: the size is learned from the answer to it, not from a request made beforehand.
  EXPECT_EQ(server.request_lines(), std::vector<std::string>{"GET /uv.tar.gz HTTP/1.1"});
}

TEST_F(Download, WithoutContentLengthProgressStaysAtFivePercentWithSpeed) {
  const std::string body = body_of(50'000);
  // The second argument leaves out the Content-Length. The body then has no known total, but its
  // speed can still be measured.
  LoopbackHttp server([&](const std::string&) { return HttpResponse::ok(body, false, 5, 60ms); });
  auto got = get(server.url("/uv.tar.gz"), sha256_hex(body));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, body);
  ASSERT_FALSE(ticks.empty());
  for (const auto& tick : ticks) {
    EXPECT_EQ(tick.pct, 0.05f);
    EXPECT_FALSE(tick.total);
    EXPECT_GT(tick.speed, 0);
  }
}

TEST_F(Download, AQuickBodySendsNoEvent) {
  const std::string body = body_of(1000);
  // Head and body in one write, so that they arrive together however busy the machine is.
  LoopbackHttp server([&](const std::string&) {
    HttpResponse r = HttpResponse::ok(body);
    r.head += r.pieces.front();
    r.pieces.clear();
    return r;
  });
  ASSERT_TRUE(get(server.url("/uv.tar.gz"), sha256_hex(body)));
  // The meter sends nothing in the first 100 ms, and the end of a body brings no event of its own.
  EXPECT_TRUE(ticks.empty());
}

TEST_F(Download, RedirectsAreFollowedAndOnlyTheFinalBodyCounts) {
  const std::string body = body_of(30'000);
  LoopbackHttp server([&](const std::string& line) {
    // The space after the path makes the match exact, since the request line goes on with the HTTP
    // version.
    if (line.starts_with("GET /latest ")) return HttpResponse::redirect("/releases/uv.tar.gz");
    return HttpResponse::ok(body, true, 3, 80ms);
  });
  auto got = get(server.url("/latest"), sha256_hex(body));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, body);
  EXPECT_EQ(server.request_lines(),
            (std::vector<std::string>{"GET /latest HTTP/1.1", "GET /releases/uv.tar.gz HTTP/1.1"}));
  // The total must be that of the archive, not the length of the redirect's own answer.
  for (const auto& tick : ticks) EXPECT_EQ(tick.total, body.size());
}

// A redirect elsewhere than https (or, for a download that starts on this machine, another
// local address) ends the download at once, before anything is sent there. The FTP server here
// accepts and never greets: a client that followed would wait out the whole time limit.
TEST_F(Download, ARedirectItMustNotFollowEndsTheDownloadAtOnce) {
  LoopbackHttp ftp([](const std::string&) { return HttpResponse{}; });
  // curl-style clients can speak FTP too, so the scheme alone does not stop a request from being
  // sent; the redirect rule has to.
  const std::string ftp_url = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/uv.tar.gz";
  LoopbackHttp server([&](const std::string& line) {
    if (line.starts_with("GET /elsewhere ")) {
      return HttpResponse::redirect("http://uv-release.invalid/uv.tar.gz");
    }
    return HttpResponse::redirect(ftp_url);
  });
  // The digest is a mere filler, as the download must end before there is a body to compare. The
  // same holds for the other tests that expect an error and pass the digest of an empty text.
  auto to_ftp = get(server.url("/uv.tar.gz"), sha256_hex(""), 5s);
  ASSERT_FALSE(to_ftp);
  EXPECT_EQ(to_ftp.error(),
            "The download was redirected to " + ftp_url + ", which is not an https address");
  // The host name cannot be resolved. An error that names the redirect, and not a failed lookup,
  // shows that the address was refused before it was tried.
  auto elsewhere = get(server.url("/elsewhere"), sha256_hex(""), 5s);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(),
            "The download was redirected to http://uv-release.invalid/uv.tar.gz, which is not an "
            "https address");
  EXPECT_TRUE(ticks.empty());
}

TEST_F(Download, ErrorStatusesNameTheStatusAndTheAddress) {
  LoopbackHttp server([](const std::string& line) {
    if (line.starts_with("GET /gone "))
      return HttpResponse::status("404 Not Found", "no such file");
    if (line.starts_with("GET /moved ")) return HttpResponse::redirect("/broken");
    return HttpResponse::status("503 Service Unavailable");
  });
  EXPECT_EQ(get(server.url("/gone"), sha256_hex("")).error(),
            "HTTP status client error (404 Not Found) for url (" + server.url("/gone") + ")");
  // The address in the text is the one that answered with the error, /broken, and not /moved,
  // where the download began.
  EXPECT_EQ(
      get(server.url("/moved"), sha256_hex("")).error(),
      "HTTP status server error (503 Service Unavailable) for url (" + server.url("/broken") + ")");
  EXPECT_TRUE(ticks.empty());
}

TEST_F(Download, ADigestMismatchNamesBothDigests) {
  const std::string body = body_of(4000);
  // Has the length and the letters of a real digest, so it is refused for its value and not for
  // its form.
  const std::string expected(64, 'a');
  LoopbackHttp server([&](const std::string&) { return HttpResponse::ok(body); });
  EXPECT_EQ(get(server.url("/uv.tar.gz"), expected).error(),
            "Setup tools failed integrity check (SHA256 mismatch).\n\nExpected: " + expected +
                "\nGot:    " + sha256_hex(body) +
                "\n\nThis may indicate a corrupted download or a compromised package. Try again, "
                "and if it persists, report this issue.");
}

TEST_F(Download, TheTimeLimitCoversTheWholeBody) {
  // The head and a first piece come at once; the rest never does.
  LoopbackHttp server([](const std::string&) {
    HttpResponse r = HttpResponse::ok(std::string(1000, 'x'));
    // The head stays as it was made for 1000 bytes, but just 100 are sent, and stall then keeps
    // the connection open. A limit that covered only connecting, or the wait for the head, would
    // not end this.
    r.pieces = {std::string(100, 'x')};
    r.stall = true;
    return r;
  });
  const auto started = std::chrono::steady_clock::now();
  auto got = get(server.url("/uv.tar.gz"), sha256_hex(""), 400ms);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("timed out"), std::string::npos) << got.error();
  // The bound is far above the 400 ms limit, for slow machines, yet below the 10 s that get uses
  // by default.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(Download, ABodyOverTheCapIsRefusedWhetherAnnouncedOrNot) {
  const std::string body = body_of(5000);
  LoopbackHttp server([&](const std::string& line) {
    // The same 5000 bytes are sent with and without a Content-Length. With it, the download can be
    // refused from the head alone; without it, only the count of received bytes can tell that 4096
    // is passed. The two error texts show which check took effect.
    return HttpResponse::ok(body, line.starts_with("GET /announced "), 5, 0ms);
  });
  auto announced = get(server.url("/announced"), sha256_hex(body), 10s, 4096);
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error(),
            "The server announced 5000 bytes, more than the 4096 bytes a download may have");
  auto unannounced = get(server.url("/unannounced"), sha256_hex(body), 10s, 4096);
  ASSERT_FALSE(unannounced);
  EXPECT_EQ(unannounced.error(), "The download grew past the 4096 bytes a download may have");
  // A body of exactly the cap is fine.
  EXPECT_TRUE(get(server.url("/announced"), sha256_hex(body), 10s, 5000));
}

TEST_F(Download, GoesThroughTheProxyOfTheUsualVariables) {
  const std::string body = body_of(2000);
  LoopbackHttp proxy([&](const std::string&) { return HttpResponse::ok(body); });
  ::setenv("http_proxy", proxy.origin().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.origin().c_str(), 1);
  // A name that never resolves: only the proxy can answer for it.
  const std::string url = "http://uv-release.invalid/download/uv.tar.gz";
  auto got = get(url, sha256_hex(body));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, body);
  // A request to a proxy carries the full address in its first line, where a request to the server
  // itself has just the path.
  EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
}

TEST_F(Download, FileAddressesWorkAsTheDevelopmentProfileUsesThem) {
  // The source lies in a tree of its own, because get expects the download folder to be empty
  // until the file is published.
  test::TempTree tree;
  const std::string body = body_of(3000);
  const auto path = tree.file("uv.tar.gz", body);
  auto got = get("file://" + path.string(), sha256_hex(body));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, body);

  auto missing = get("file://" + (tree.root() / "missing.tar.gz").string(), sha256_hex(""));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace quibex
