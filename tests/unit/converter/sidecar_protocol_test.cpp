/*
 * Checks the sidecar protocol pieces one at a time, without starting a process. Requests are
 * serialized to single JSON lines; output bytes are assembled into lines, parsed, and matched by
 * id to whoever waits. RequestWait then decides from messages, silence, exit or a failed write how
 * a request ends, and whether a cancel-timeout line goes out with that end. Times are passed in as
 * values, so nothing here sleeps. The expected texts are compared byte for byte, since both the
 * line format and the error wording are part of what is checked.
 */
#include "converter/sidecar_protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/unicode.hpp"

namespace quibex {
namespace {

using namespace std::chrono_literals;
using Clock = RequestWait::Clock;

// Keys come out sorted at each depth whatever the insertion order: params gets path, audio_model,
// llm and is written as audio_model, llm, path.
TEST(SidecarRequestLine, IsCompactSortedUtf8AndEndsInOneLineFeed) {
  EXPECT_EQ(*serialize_request_line(make_request("1", "health", json::object())),
            "{\"id\":\"1\",\"method\":\"health\",\"params\":{},\"v\":1}\n");
  EXPECT_EQ(serialize_request_line(make_request("1", "health", json::object()))->size(), 47u);
  json params;
  params["path"] =
      "C:\\docs\\r\xC3\xA9sum\xC3\xA9 \"x\".pdf";  // UTF-8 kept, quote and backslash escaped
  params["audio_model"] = "small";
  params["llm"] = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(*serialize_request_line(make_request("12", "convert-one", params)),
            "{\"id\":\"12\",\"method\":\"convert-one\",\"params\":{\"audio_model\":\"small\","
            "\"llm\":{\"a\":{\"b\":null,\"y\":true},\"z\":1},"
            "\"path\":\"C:\\\\docs\\\\r\xC3\xA9sum\xC3\xA9 \\\"x\\\".pdf\"},\"v\":1}\n");
  // The explicit length 4 covers a, line feed, b and 0x01. Both control characters must come out
  // escaped, because a raw line feed inside a value would split the request into two lines.
  json control;
  control["t"] = std::string("a\nb\x01", 4);
  EXPECT_EQ(*serialize_request_line(control), "{\"t\":\"a\\nb\\u0001\"}\n");
  // A string that is not UTF-8 comes back as an error value and not as an exception, so the caller
  // has to check the result before dereferencing it.
  auto bad = serialize_request_line(make_request("1", "cleanup", {{"markdown", "\xFF"}}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos);
}

// The plain cancel has empty params, while the timeout form names the abandoned request inside
// params. The outer ids are fixed words, so they do not collide with the numeric ids that
// next_request_id() hands out.
TEST(SidecarRequestLine, CancelLinesHaveTheirFixedForms) {
  EXPECT_EQ(cancel_line(), "{\"id\":\"cancel\",\"method\":\"cancel\",\"params\":{},\"v\":1}\n");
  EXPECT_EQ(cancel_line().size(), 52u);
  auto timeout = cancel_timeout_line("7");
  EXPECT_EQ(
      *timeout,
      "{\"id\":\"cancel-timeout\",\"method\":\"cancel\",\"params\":{\"id\":\"7\"},\"v\":1}\n");
  EXPECT_EQ(timeout->size(), 68u);
}

// Read before any test runs (the counter is constant-initialised).
const std::uint64_t kInitialRequestId = NEXT_REQUEST_ID.load();

// The first value is checked through kInitialRequestId because other tests in the process may
// already have taken ids by the time this one runs.
TEST(SidecarRequestId, StartsAtOneAndNeverHandsOutANumberTwice) {
  EXPECT_EQ(kInitialRequestId, 1u);
  constexpr int kThreads = 4, kEach = 1000;
  // Sized before the threads start, so no inner vector moves while they run, and each thread
  // appends to its own one without a lock.
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(next_request_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& part : taken) all.insert(part.begin(), part.end());
  // Four threads taking 1000 each must leave 4000 distinct numbers; a number handed out twice
  // would shrink the set.
  ASSERT_EQ(all.size(), std::size_t{kThreads * kEach});
  // Compares the span with the count, so the run may begin anywhere: 5 to 4004 gives 4004 - 5 + 1
  // = 4000. A skipped number would make the span larger.
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, all.size());  // one contiguous run
}

// A line is kept when the whole of it, apart from surrounding white space, is one JSON object
// whose id is a string. Text after the object spoils the line, and a numeric id is not converted.
TEST(SidecarOutputLine, KeepsOnlyObjectsWithATextId) {
  struct Case {
    std::string line;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"   \n", std::nullopt},
      {"not json\n", std::nullopt},
      {"[1,2]\n", std::nullopt},
      {"42\n", std::nullopt},
      {"{\"id\":5,\"ok\":true}\n", std::nullopt},
      {"{\"ok\":true}\n", std::nullopt},
      {"{\"id\":\"5\"} trailing\n", std::nullopt},
      {"{\"id\":\"5\",\"ok\":true}\r\n", "5"},
      {"\xC2\xA0 \t{\"id\":\"abc\"}\xE3\x80\x80", "abc"},  // Unicode spaces around the object
      {"{\"id\":\"x\",\"id\":\"y\"}", "y"},                // a repeated key keeps its last value
  };
  for (const auto& c : cases) {
    auto routed = parse_output_line(c.line);
    ASSERT_EQ(routed.has_value(), c.id.has_value()) << c.line;
    if (routed) {
      EXPECT_EQ(routed->id, *c.id) << c.line;
    }
  }
}

// Three outcomes are told apart. Bytes that are not UTF-8 mean the output can no longer be read,
// while a valid line without a text id is just skipped and reading goes on.
TEST(SidecarOutputLine, InvalidUtf8EndsTheStreamAndOtherLinesAreRoutedOrDropped) {
  EXPECT_TRUE(std::holds_alternative<OutputUnreadable>(read_output_line("{\"id\":\"\xFF\"}\n")));
  EXPECT_TRUE(std::holds_alternative<DroppedLine>(read_output_line("{\"id\":1}\n")));
  auto routed = read_output_line("{\"id\":\"\xC3\xA9\",\"ok\":true}\n");
  ASSERT_TRUE(std::holds_alternative<RoutedMessage>(routed));
  EXPECT_EQ(std::get<RoutedMessage>(routed).id, "\xC3\xA9");
  EXPECT_EQ(std::get<RoutedMessage>(routed).message["ok"], true);
}

TEST(SidecarOutputLine, LinesArePutTogetherAcrossReadsWhateverTheirLength) {
  // Longer than three read buffers, so even the largest read size below needs several rounds to
  // complete it.
  const std::string long_line = std::string(3 * kOutputReadBuffer + 5, 'x') + "\r\n";
  // The long line already ends in \r\n, so the line feed after it makes an empty line of its own,
  // expected as "\n".
  const std::string stream = "a\n" + long_line + "\n" + "tail without line feed";
  for (std::size_t read_size : {std::size_t{1}, std::size_t{7}, kOutputReadBuffer}) {
    LineAssembler assembler;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t n = std::min(read_size, stream.size() - at);
      // The protocol is to copy into space(), report the count with filled(), then call
      // take_line() until it returns false. A single read here is at most kOutputReadBuffer bytes.
      std::copy_n(stream.data() + at, n, assembler.space());
      assembler.filled(n);
      at += n;
      while (assembler.take_line(line)) lines.push_back(std::exchange(line, {}));
    }
    // Terminators stay on the line, \r\n included, and the result must not depend on how the
    // stream was split into reads.
    EXPECT_EQ(lines, (std::vector<std::string>{"a\n", long_line, "\n"})) << read_size;
    EXPECT_EQ(line, "tail without line feed") << read_size;  // the rest at the end of the stream
  }
}

// The limit counts the text without its line feed: 100 bytes plus a line feed pass whole, while
// 101 bytes are cut to 100 and lose their terminator. The excess is skipped up to the next line
// feed, so the short line after it is still read correctly.
TEST(SidecarOutputLine, ALineLongerThanTheLimitKeepsOnlyItsStartAndNeverGrowsPastIt) {
  constexpr std::size_t kLimit = 100;
  const std::string exact(kLimit, 'e');
  const std::string stream = "short\n" + std::string(5 * kOutputReadBuffer, 'y') + "\n" + exact +
                             "\n" + std::string(kLimit + 1, 'z') + "\r\n" + "a\n" +
                             std::string(3 * kLimit, 't');
  struct Line {
    std::string text;
    bool cut;
    bool operator==(const Line&) const = default;
  };
  const std::vector<Line> expected = {{"short\n", false},
                                      {std::string(kLimit, 'y'), true},
                                      {exact + "\n", false},
                                      {std::string(kLimit, 'z'), true},
                                      {"a\n", false}};
  // One byte at a time crosses the limit inside a run of small reads; kLimit + 1 can bring a whole
  // exact line with its line feed in one read.
  for (std::size_t read_size :
       {std::size_t{1}, std::size_t{7}, std::size_t{kLimit + 1}, kOutputReadBuffer}) {
    LineAssembler assembler(kLimit);
    std::vector<Line> lines;
    std::string line;
    std::size_t longest = 0;  // what the line buffer ever held, line feed included
    for (std::size_t at = 0; at < stream.size();) {
      std::size_t n = std::min(read_size, stream.size() - at);
      std::copy_n(stream.data() + at, n, assembler.space());
      assembler.filled(n);
      at += n;
      for (;;) {
        // The size is measured after a false return as well, since an unfinished line stays in the
        // same string between reads and could grow there unnoticed.
        const bool done = assembler.take_line(line);
        longest = std::max(longest, line.size());
        if (!done) break;
        // cut() tells about the line just taken, so it is read before the next take_line(). The
        // exchange leaves the string empty for the next line.
        lines.push_back({std::exchange(line, {}), assembler.cut()});
      }
    }
    EXPECT_EQ(lines, expected) << read_size;
    // The one extra byte is the line feed of a line that exactly fills the limit: 100 + 1 = 101.
    EXPECT_LE(longest, kLimit + 1) << read_size;
    // The unfinished tail at the end of the stream is cut too.
    EXPECT_EQ(line, std::string(kLimit, 't')) << read_size;
    // cut() also answers for a line that has had no line feed yet, so the reader can ask it when
    // the stream ends.
    EXPECT_TRUE(assembler.cut()) << read_size;
  }
}

// The largest limit is worded in MiB, but 65536 stays in bytes although it is exactly 64 KiB.
TEST(SidecarOutputLine, TheReplyLineLimitIsNamedInItsError) {
  EXPECT_EQ(reply_line_too_long(kMaxReplyLine),
            "Sidecar sent a reply line longer than 512 MiB. Restart the app.");
  EXPECT_EQ(reply_line_too_long(65536),
            "Sidecar sent a reply line longer than 65536 bytes. Restart the app.");
}

// The id must be text because output lines are matched by text id; a number is refused and not
// turned into a string.
TEST(SidecarRequestId, OnlyANonEmptyTextIdIsAccepted) {
  EXPECT_EQ(request_id(make_request("batch-3", "convert-one", json::object())), "batch-3");
  // The null value stands for a request with no id key at all, which the loop builds by erasing
  // it.
  for (json id : {json(), json(7), json(""), json::array({"1"})}) {
    json request = make_request("x", "health", json::object());
    if (id.is_null())
      request.erase("id");
    else
      request["id"] = id;
    EXPECT_EQ(request_id(request).error(), "Sidecar request has no id.") << request.dump();
  }
}

// A sink that only says which request it belongs to.
struct Waiter {
  std::string name;
};
using Router = RequestRouter<Waiter>;

// Ids are compared byte for byte, without folding case or trimming: neither "A" nor "5 " finds an
// entry.
TEST(SidecarRouter, FindsOnlyTheRequestWaitingUnderTheExactId) {
  Router router;
  (void)router.add("5", Waiter{"five"});
  (void)router.add("a", Waiter{"lower"});
  ASSERT_NE(router.waiting("5"), nullptr);
  EXPECT_EQ(router.waiting("5")->name, "five");
  EXPECT_EQ(router.waiting("A"), nullptr);
  EXPECT_EQ(router.waiting("5 "), nullptr);
  EXPECT_EQ(router.waiting("cancel"), nullptr);
  EXPECT_EQ(router.size(), 2u);  // looking up removes nothing
}

// add() returns a ticket along with the sink it displaced. Removal needs both id and ticket, so a
// request that was taken over cannot end its successor's wait when it cleans up late.
TEST(SidecarRouter, ASecondRequestUnderTheSameIdTakesItOverAndTheFirstCannotRemoveIt) {
  Router router;
  auto first = router.add("7", Waiter{"first"});
  EXPECT_FALSE(first.replaced.has_value());
  auto second = router.add("7", Waiter{"second"});
  ASSERT_TRUE(second.replaced.has_value());
  EXPECT_EQ(second.replaced->name, "first");  // released by the caller: the first wait ends
  EXPECT_EQ(router.waiting("7")->name, "second");

  // The first request finishes and removes "its" entry, which is no longer its own.
  EXPECT_FALSE(router.remove("7", first.ticket).has_value());
  EXPECT_EQ(router.waiting("7")->name, "second");
  auto removed = router.remove("7", second.ticket);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->name, "second");
  EXPECT_EQ(router.waiting("7"), nullptr);
  // Removing twice, or under an id that was not added, gives an empty result and no error, so
  // clean-up can run after the entry is already gone.
  EXPECT_FALSE(router.remove("7", second.ticket).has_value());
  EXPECT_FALSE(router.remove("never", second.ticket).has_value());
}

// Ending the stream hands the sinks back to the caller and empties the router, which stays usable
// afterwards.
TEST(SidecarRouter, TheEndOfTheStreamReleasesEveryWaitingRequest) {
  Router router;
  auto a = router.add("a", Waiter{"a"});
  (void)router.add("b", Waiter{"b"});
  auto released = router.end_of_stream();
  std::set<std::string> names;
  for (const Waiter& w : released) names.insert(w.name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(router.size(), 0u);
  // A request that registers afterwards waits as usual; an old removal does not touch it.
  auto again = router.add("a", Waiter{"a2"});
  // The ticket must differ although the id is the same and the router was emptied in between; a
  // reused ticket would let the late removal take the new entry.
  EXPECT_NE(again.ticket, a.ticket);
  EXPECT_FALSE(router.remove("a", a.ticket).has_value());
  EXPECT_EQ(router.waiting("a")->name, "a2");
}

TEST(SidecarOutputLine, Utf8ValidationRejectsMalformedSequences) {
  EXPECT_TRUE(unicode::is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  // In order: a byte UTF-8 does not use, a lone lead byte, an overlong slash, a surrogate half, a
  // code point above U+10FFFF, a sequence missing its last byte, and a stray continuation byte.
  for (std::string bad :
       {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\x80"})
    EXPECT_FALSE(unicode::is_valid_utf8(bad)) << bad.size();
}

// The lines an exit error shows, as the reader of the error sees them.
std::vector<std::string> shown_lines(const RecentOutput& recent) {
  // With no lines kept, the exit error has a different text without the heading, and that gives an
  // empty list here.
  std::string text = recent.exit_error();
  if (!text.starts_with(kSidecarExitedWithOutput)) return {};
  text.erase(0, kSidecarExitedWithOutput.size());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // The last line has no line feed after it, so the loop leaves it for this step.
  lines.push_back(text.substr(start));
  return lines;
}

// Blank lines take up none of the forty places. Leading spaces are kept, which preserves the
// indentation of a traceback, while trailing ones go together with the line end.
TEST(SidecarRecentOutput, KeepsTheLastFortyNonEmptyLinesTrimmedAtTheEnd) {
  RecentOutput recent;
  EXPECT_EQ(recent.exit_error(), "Sidecar exited unexpectedly. Restart the app.");
  recent.add("   \r\n");
  recent.add("\n");
  EXPECT_TRUE(shown_lines(recent).empty());
  for (int i = 1; i <= 41; ++i) recent.add("  line " + std::to_string(i) + " \r\n");
  ASSERT_EQ(shown_lines(recent).size(), 40u);
  EXPECT_EQ(shown_lines(recent).front(), "  line 2");
  EXPECT_EQ(shown_lines(recent).back(), "  line 41");
  std::string text = recent.exit_error();
  // rfind with position 0 can match at the very start alone, so this is a prefix test.
  EXPECT_EQ(text.rfind("Sidecar exited unexpectedly. Recent output:\n  line 2\n  line 3\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 10), "\n  line 41");
}

TEST(SidecarRecentOutput, ACutLineEndsWithAMarkAfterItsLastWholeCharacter) {
  // What the reader keeps of a long line: kErrorLineLimit bytes, splitting a character.
  std::string kept = "a";
  while (kept.size() + 2 <= kErrorLineLimit) kept += "\xC3\xA9";
  kept += "\xC3";  // the first byte of the next character
  // Holds for an even limit: with 10, one byte and four pairs make 9, and the lone lead byte makes
  // 10.
  ASSERT_EQ(kept.size(), kErrorLineLimit);
  RecentOutput recent;
  recent.add(kept, true);
  // The text and its padding take 11 bytes, so the spaces fill the line up to the limit. They are
  // trimmed before the mark is added, which puts the mark right after "padded".
  recent.add("  padded   " + std::string(kErrorLineLimit - 11, ' '), true);
  recent.add(std::string(kErrorLineLimit, ' '), true);  // nothing left: not kept
  recent.add("short \n");
  ASSERT_EQ(shown_lines(recent).size(), 3u);
  // The dangling lead byte is dropped before the three-byte ellipsis is appended; otherwise the
  // shown line would not be valid UTF-8.
  EXPECT_EQ(shown_lines(recent)[0], kept.substr(0, kErrorLineLimit - 1) + "\xE2\x80\xA6");
  EXPECT_TRUE(unicode::is_valid_utf8(shown_lines(recent)[0]));
  EXPECT_EQ(shown_lines(recent)[1], "  padded\xE2\x80\xA6");
  EXPECT_EQ(shown_lines(recent)[2], "short");
  // Forty cut lines make an exit text of about forty times the limit, whatever their length was.
  for (int i = 0; i < 50; ++i) recent.add(std::string(kErrorLineLimit, 'x'), true);
  // Each line may add three bytes of mark and one line feed to its text, hence the 4; the 64
  // leaves room for the heading.
  EXPECT_LE(recent.exit_error().size(), kRecentOutputLines * (kErrorLineLimit + 4) + 64);
}

// The type is compared exactly: "progress" moves the deadline, while "Progress" ends the wait as a
// reply. Progress at 100 s moves a 150 s limit from 150 s to 250 s.
TEST(SidecarRequestWait, ProgressRestartsTheSilenceLimitAndAnyOtherTypeIsFinal) {
  RequestWait wait("5", 150s);
  Clock::time_point t0{};
  wait.written(t0);
  EXPECT_EQ(wait.deadline(), t0 + 150s);
  auto step = wait.message(json{{"id", "5"}, {"type", "progress"}, {"stage", "x"}}, t0 + 100s);
  ASSERT_TRUE(std::holds_alternative<RequestWait::Progress>(step));
  EXPECT_EQ(std::get<RequestWait::Progress>(step).message["stage"], "x");
  EXPECT_EQ(wait.deadline(), t0 + 250s);

  step = wait.message(json{{"id", "5"}, {"type", "Progress"}}, t0 + 120s);
  ASSERT_TRUE(std::holds_alternative<RequestWait::Finish>(step));
  auto& finish = std::get<RequestWait::Finish>(step);
  ASSERT_TRUE(finish.outcome.has_value());
  EXPECT_EQ((*finish.outcome)["type"], "Progress");
  // A final reply means the sidecar has finished with the request, so there is nothing to call
  // off.
  EXPECT_FALSE(finish.cancel_timeout.has_value());
}

// The outcome's error side is kept for a wait that got no reply. A refusal by the sidecar arrives
// as a value, and the caller reads its code from the message.
TEST(SidecarRequestWait, AnOkFalseReplyIsAFinalReplyNotAnError) {
  RequestWait wait("9", 1s);
  wait.written(Clock::time_point{});
  auto step = wait.message(json{{"id", "9"}, {"ok", false}, {"error", {{"code", "CANCELLED"}}}},
                           Clock::time_point{});
  auto& finish = std::get<RequestWait::Finish>(step);
  ASSERT_TRUE(finish.outcome.has_value());
  EXPECT_EQ((*finish.outcome)["error"]["code"], "CANCELLED");
}

TEST(SidecarRequestWait, SilenceAndExitAbandonTheRequestWithACancelTimeoutLine) {
  RequestWait silent("7", 150s);
  silent.written(Clock::time_point{});
  // With no time of the last output given, the process is not taken for frozen, so the
  // cancel-timeout line is produced.
  auto finish = silent.silent();
  EXPECT_EQ(finish.outcome.error(), "Sidecar went silent for 150 seconds. Restart the app.");
  EXPECT_EQ(
      finish.cancel_timeout,
      "{\"id\":\"cancel-timeout\",\"method\":\"cancel\",\"params\":{\"id\":\"7\"},\"v\":1}\n");

  RecentOutput recent;
  recent.add("Traceback (most recent call last):\n");
  recent.add("  File \"main.py\", line 1\n");
  // The quote in the id checks that the cancel-timeout line is serialized as JSON, with the id
  // escaped, and not pasted together.
  RequestWait exited("x\"y", 150s);
  finish = exited.closed(recent);
  EXPECT_EQ(finish.outcome.error(),
            "Sidecar exited unexpectedly. Recent output:\nTraceback (most recent call last):\n"
            "  File \"main.py\", line 1");
  EXPECT_EQ(
      finish.cancel_timeout,
      "{\"id\":\"cancel-timeout\",\"method\":\"cancel\",\"params\":{\"id\":\"x\\\"y\"},\"v\":1}\n");
}

// The sidecar counts as frozen when its last line is no later than the start of the current wait.
// Progress restarts the wait at t0 + 50 s, so a line at t0 + 10 s no longer shows life, but one at
// t0 + 51 s does.
TEST(SidecarRequestWait, SilenceWithoutAnyOutputLineSinceTheWaitBeganMeansAFrozenSidecar) {
  const std::string told =
      "{\"id\":\"cancel-timeout\",\"method\":\"cancel\",\"params\":{\"id\":\"6\"},\"v\":1}\n";
  const Clock::time_point t0 = Clock::time_point{} + 1000s;
  struct Case {
    const char* what;
    bool progress_at_t0_plus_50;  // the wait began again then
    // Empty means the time is unknown, and then the sidecar is not judged frozen;
    // time_point::min() means it is known that no line came, which does count as frozen.
    std::optional<Clock::time_point> last_output;
    bool frozen;
  };
  const Case cases[] = {
      {"nothing known of the process", false, std::nullopt, false},
      {"no line ever", false, Clock::time_point::min(), true},
      {"the last line came before the write ended", false, t0 - 1s, true},
      {"a line as the wait began", false, t0, true},
      {"a line during the wait", false, t0 + 1s, false},
      {"a line just before the deadline", false, t0 + 149s, false},
      {"the progress that began the wait again was the last line", true, t0 + 50s, true},
      {"a line before that progress", true, t0 + 10s, true},
      {"a line after that progress", true, t0 + 51s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RequestWait wait("6", 150s);
    wait.written(t0);
    if (c.progress_at_t0_plus_50)
      (void)wait.message(json{{"id", "6"}, {"type", "progress"}}, t0 + 50s);
    auto finish = wait.silent(c.last_output);
    // The user sees the same text in both cases; the difference lies in the flag and the
    // cancel-timeout line.
    EXPECT_EQ(finish.outcome.error(), "Sidecar went silent for 150 seconds. Restart the app.");
    EXPECT_EQ(finish.sidecar_frozen, c.frozen);
    // A frozen sidecar is killed, not told; one that lives is told the request was abandoned.
    EXPECT_EQ(finish.cancel_timeout, c.frozen ? std::nullopt : std::optional(told));
  }
}

// Both ways a write can fail end the request without a cancel-timeout line. They differ in the
// text: write_failed() passes on the given reason, and write_timed_out() uses the silence message
// with the limit of the wait.
TEST(SidecarRequestWait, AFailedWriteSendsNoCancelTimeout) {
  RequestWait wait("3", 150s);
  auto finish = wait.write_failed("Could not write to sidecar: Broken pipe");
  EXPECT_EQ(finish.outcome.error(), "Could not write to sidecar: Broken pipe");
  EXPECT_FALSE(finish.cancel_timeout.has_value());

  // A line that could not be written in time is silence, but nothing more can be written.
  RequestWait stuck("4", 150s);
  finish = stuck.write_timed_out();
  EXPECT_EQ(finish.outcome.error(), "Sidecar went silent for 150 seconds. Restart the app.");
  EXPECT_FALSE(finish.cancel_timeout.has_value());
}

// The reason is passed through unchanged as the error, and the sidecar is still told that the
// request was abandoned, as after silence.
TEST(SidecarRequestWait, AGivenUpOutputEndsTheWaitWithItsReason) {
  RequestWait wait("8", 150s);
  wait.written(Clock::time_point{});
  auto finish = wait.given_up(reply_line_too_long(1024));
  EXPECT_EQ(finish.outcome.error(),
            "Sidecar sent a reply line longer than 1024 bytes. Restart the app.");
  EXPECT_EQ(
      finish.cancel_timeout,
      "{\"id\":\"cancel-timeout\",\"method\":\"cancel\",\"params\":{\"id\":\"8\"},\"v\":1}\n");
}

}  // namespace
}  // namespace quibex
