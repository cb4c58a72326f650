/*
 * Checks how the error output of uv becomes progress events and failure texts. UvOutputLines takes
 * the output in pieces of any size, hands on whole lines and keeps the end of the text;
 * classify_uv_line turns a line into a message and a share of progress; the failure functions put
 * a sentence before the captured text. The tests take these parts one by one, then the limits on
 * what is kept, and at last run a fake uv whose output passes through all of them as in the
 * set-up.
 */
#include "bootstrap/uv_runs.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/unicode.hpp"
#include "unit/temp_tree.hpp"

namespace quibex {
namespace {

namespace fs = std::filesystem;

// The expected messages are written out here, so a changed text in the code under test makes a
// test fail. The ellipsis is the single character U+2026, not three dots.
constexpr const char* kSettingUp = "Setting up Python 3.12\u2026";
constexpr const char* kCreating = "Creating the Python environment\u2026";
constexpr const char* kFetchingPython = "Downloading Python 3.12 runtime\u2026";
constexpr const char* kResolving = "Resolving package versions\u2026";
constexpr const char* kUnpacking = "Unpacking packages\u2026";
constexpr const char* kFinalising = "Finalising installation\u2026";
constexpr const char* kInstalling = "Installing packages\u2026";

struct LineCase {
  std::string line;
  std::string message;
  float pct;
};

// Returns void because ASSERT_TRUE needs it. A line without an event ends only this helper, and
// the rest of its cases are not looked at.
void expect_classes(UvStep step, const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    auto got = classify_uv_line(step, c.line);
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(got->message, c.message) << c.line;
    // Exact comparison is right here: the value is a fixed one chosen by the line's class, not the
    // result of a calculation.
    EXPECT_EQ(got->pct, c.pct) << c.line;
  }
}

TEST(UvLineClasses, EnvironmentCreationLooksForWordsAnywhere) {
  // Three classes, tried in this order: download or fetch words, then words for creating or the
  // environment, then the general message for what is left. Each line is judged alone, without
  // memory of the one before, which is why the progress can fall.
  expect_classes(UvStep::create_venv,
                 {
                     {"Using CPython 3.12.8", kSettingUp, 0.28f},
                     {"Downloading cpython-3.12.8-linux (16.3MiB)", kFetchingPython, 0.30f},
                     {"  now FETCHING the runtime", kFetchingPython, 0.30f},
                     {"Creating virtual environment at: venv", kCreating, 0.42f},
                     {"Python ENVIRONMENT ready", kCreating, 0.42f},
                     {"it was created", kCreating, 0.42f},
                     // Download words come first.
                     {"created after the download", kFetchingPython, 0.30f},
                     // A later line of no class goes back down.
                     {"Activate with: source venv/bin/activate", kSettingUp, 0.28f},
                 });
}

TEST(UvLineClasses, PackageInstallationLooksOnlyAtTheStartAndShowsDownloadsShortened) {
  // "Downloading " has 12 characters, so this line has exactly 90 and stays whole. The next has 91
  // and is cut to its first 89 plus the ellipsis, 90 again.
  const std::string line90 = "Downloading " + std::string(78, 'x');
  const std::string line91 = "downloading " + std::string(79, 'y');
  // 91 characters of two bytes each are cut by characters, not bytes.
  std::string wide = "Downloaded ";
  std::string wide_cut = "Downloaded ";
  // 11 + 80 = 91 characters, one too many, so 11 + 78 = 89 stay and the ellipsis follows. Counted
  // in bytes the line would be 171 long and be cut much earlier, perhaps within a character.
  for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";
  for (int i = 0; i < 78; ++i) wide_cut += "\xC3\xA9";
  wide_cut += "\u2026";

  // White space around the line and letter case do not matter for the class, but the word must
  // come first: "Packages resolved" falls to the general message. Download lines are shown trimmed
  // and in their own letter case.
  expect_classes(UvStep::install_packages,
                 {
                     {"Resolved 12 packages in 1.02s", kResolving, 0.58f},
                     {"   RESOLVED 12 packages", kResolving, 0.58f},
                     {"Packages resolved", kInstalling, 0.62f},
                     {" Downloading numpy (15.2MiB) ", "Downloading numpy (15.2MiB)", 0.72f},
                     {"DOWNLOADED numpy", "DOWNLOADED numpy", 0.72f},
                     {line90, line90, 0.72f},
                     {line91, line91.substr(0, 89) + "\u2026", 0.72f},
                     {wide, wide_cut, 0.72f},
                     {"Preparing packages... (0/3)", kUnpacking, 0.80f},
                     {"Prepared 3 packages in 4ms", kUnpacking, 0.80f},
                     {"Installed 3 packages in 9ms", kFinalising, 0.88f},
                     {" + markitdown==0.0.1", kInstalling, 0.62f},
                 });
}

TEST(UvLineClasses, BlankLinesGiveNoEvent) {
  // The last one consists of an ideographic space, a no-break space and a plain space, so trimming
  // has to know Unicode white space and not just ASCII.
  for (const char* blank : {"", "   ", "\t\r", "\u3000\u00a0 "}) {
    EXPECT_FALSE(classify_uv_line(UvStep::create_venv, blank)) << blank;
    EXPECT_FALSE(classify_uv_line(UvStep::install_packages, blank)) << blank;
  }
}

TEST(UvFailureTexts, ChooseTheSentenceAndKeepTheWholeOutput) {
  const std::string fetch =
      "Python 3.12 could not be downloaded. Check your internet connection "
      "and try again.\n\nDetail: ";
  const std::string create = "Could not create Python environment.\n\nDetail: ";
  const std::string network =
      "Packages could not be downloaded. Check your internet connection "
      "and try again.\n\nDetail: ";
  const std::string install = "Package installation failed.\n\nDetail: ";
  // For the packages letter case does not count, and "connect" is no network word while
  // "connection" is. Empty output gets the general sentence of its step.
  const struct {
    UvStep step;
    std::string captured;
    std::string sentence;
  } cases[] = {
      {UvStep::create_venv, "error: No interpreter found for Python 3.12\n", fetch},
      {UvStep::create_venv, "  failed to download cpython  \n", fetch},
      // Letter case counts for the environment: uv's own words.
      {UvStep::create_venv, "Download failed\n", create},
      {UvStep::create_venv, "error: no interpreter found\n", create},
      {UvStep::create_venv, "", create},
      {UvStep::install_packages, "error: Connection REFUSED\n", network},
      {UvStep::install_packages, "Failed to Resolve host\n", network},
      {UvStep::install_packages, "NETWORK unreachable\n", network},
      {UvStep::install_packages, "request TimeOut\n", network},
      {UvStep::install_packages, "could not connect\n", install},
      {UvStep::install_packages, "", install},
  };
  for (const auto& c : cases) {
    // The captured text follows the sentence unchanged, with its spaces and its last line break.
    EXPECT_EQ(uv_failure_message(c.step, c.captured), c.sentence + c.captured) << c.captured;
  }
}

TEST(UvFailureTexts, EngineInstallationDecodesWithReplacementAndKeepsItUntrimmed) {
  const std::string network =
      "Could not download packages \u2014 check your internet "
      "connection.\n\nDetail: ";
  const std::string other = "Installation failed.\n\nDetail: ";
  EXPECT_EQ(engine_install_failure_message("  Network is down \n"),
            network + "  Network is down \n");
  EXPECT_EQ(engine_install_failure_message("a refused Connection"),
            network + "a refused Connection");
  EXPECT_EQ(engine_install_failure_message("could not RESOLVE"), network + "could not RESOLVE");
  // "refused" and "connect" alone are no network words here.
  EXPECT_EQ(engine_install_failure_message("refused; connect"), other + "refused; connect");
  // The byte FF cannot occur in UTF-8, so it becomes U+FFFD; the text around it and the line break
  // stay.
  EXPECT_EQ(engine_install_failure_message("bad \xFF byte\n"), other + "bad \uFFFD byte\n");
  EXPECT_EQ(engine_install_failure_message(""), other);
}

// Lines as the events would see them, and the captured text, for output fed in pieces of
// `piece` bytes.
struct Read {
  std::vector<std::string> lines;
  std::string captured;
};
// Plays the part of the set-up's reading loop. A fresh reader is used each time, because it
// carries an unfinished line from one feed to the next.
Read read_output(std::string_view output, std::size_t piece) {
  Read r;
  UvOutputLines reader;
  // The view is copied into a string, so the lines outlive the reader.
  auto take = [&](std::string_view line) { r.lines.emplace_back(line); };
  for (std::size_t at = 0; at < output.size(); at += piece) {
    // substr stops at the end of the output, so the last piece may be shorter.
    reader.feed(output.substr(at, piece), take);
  }
  // A last line without a line break comes out only here, so the captured text is taken
  // afterwards.
  reader.finish(take);
  r.captured = reader.captured();
  return r;
}

TEST(UvOutputReading, SplitsLinesWhateverThePiecesAre) {
  const std::string long_line(20000, 'z');
  // A carriage return is dropped only as part of "\r\n"; the one at the very end has no line feed
  // after it and stays. Pieces of one byte part the two characters, and the long line spans
  // several pieces of 8192. The captured text has plain line feeds, one after the last line too.
  const std::string output = "one\r\ntwo\n\n  \r\n" + long_line + "\nlast without end\r";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8192}, output.size()}) {
    const Read r = read_output(output, piece);
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"one", "two", "", "  ", long_line, "last without end\r"}))
        << piece;
    EXPECT_EQ(r.captured, "one\ntwo\n\n  \n" + long_line + "\nlast without end\r\n") << piece;
  }
  EXPECT_EQ(read_output("", 1).captured, "");
}

TEST(UvOutputReading, OutputThatIsNotUtf8StopsTheEventsButIsStillCaptured) {
  // C3 opens a character of two bytes, but "(" cannot be its second. In the captured text C3 alone
  // is replaced and "(" stays.
  const std::string output = "Resolved 3 packages\nbad \xC3( here\r\nInstalled 3 packages\n";
  for (std::size_t piece : {std::size_t{1}, output.size()}) {
    const Read r = read_output(output, piece);
    // The valid line after the one that is not UTF-8 is not handed on either.
    EXPECT_EQ(r.lines, std::vector<std::string>{"Resolved 3 packages"});
    EXPECT_EQ(r.captured, "Resolved 3 packages\nbad \uFFFD( here\nInstalled 3 packages\n");
  }
}

// ---- Only the end of uv's output is kept ----------------------------------------------------

TEST(UvOutputTail, KeepsTheLastBytesFromACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  // The rule is to take the last `limit` bytes, then drop what is left of a character cut at the
  // front. Two euro signs make 6 bytes; the last 4 begin with the final byte of the first sign, so
  // 3 bytes remain. An emoji and "x" with a limit of 4 leave three bytes of the emoji, which go,
  // and "x". The result may thus be shorter than the limit, but not longer.
  const struct {
    std::vector<std::string> pieces;
    std::size_t limit;
    std::string kept;
  } cases[] = {
      {{"abc"}, 5, "abc"},
      {{"ab", "c"}, 3, "abc"},
      {{"abcdef"}, 4, "cdef"},
      {{"zz", "abc"}, 3, "abc"},
      {{"a", e_acute + e_acute}, 3, e_acute},
      {{euro + euro}, 4, euro},
      {{euro, euro}, 5, euro},
      {{"x" + emoji}, 4, emoji},
      {{emoji, "x"}, 4, "x"},
      // Many small pieces: the front is dropped as they come, never the end.
      {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 3, "789"},
      {{e_acute, e_acute, e_acute, e_acute, e_acute}, 3, e_acute},
      // A piece the size of the limit after others: the character it starts inside is left out.
      {{"\xC3",
        "\xA9"
        "bc"},
       3,
       "bc"},
  };
  for (const auto& c : cases) {
    OutputTail tail(c.limit);
    std::string whole;
    for (const std::string& piece : c.pieces) {
      tail.append(piece);
      whole += piece;
    }
    EXPECT_EQ(tail.text(), c.kept) << ::testing::PrintToString(c.pieces);
    if (unicode::is_valid_utf8(whole)) {
      EXPECT_EQ(utf8_tail(whole, c.limit), c.kept);
    }
  }
}

// uv can write megabytes before it fails: every line still gives its event, but the captured
// text is only the end, where uv says why it stopped.
TEST(UvOutputTail, ALongOutputIsCapturedOnlyAtItsEnd) {
  std::string output;
  std::size_t lines = 0;
  // Each line holds a character of two bytes and one of three, so both the ends of the pieces and
  // the cut at the front can fall inside a character.
  while (output.size() < 1'300'000) {
    output += "Downloading pak\xC3\xA9t-" + std::to_string(lines++) + " \xE2\x80\x94 done\n";
  }
  output += "error: the reason\n";
  ++lines;
  for (std::size_t piece : {std::size_t{8192}, std::size_t{65536}, output.size()}) {
    const Read r = read_output(output, piece);
    EXPECT_EQ(r.lines.size(), lines) << piece;
    EXPECT_LE(r.captured.size(), kUvOutputKept) << piece;
    // A UTF-8 character has at most 4 bytes, so a cut inside one leaves up to 3 bytes of it to
    // drop. More missing than that would mean that text was lost.
    EXPECT_GE(r.captured.size(), kUvOutputKept - 3) << piece;
    EXPECT_TRUE(unicode::is_valid_utf8(r.captured)) << piece;
    // The output is valid UTF-8 with plain line feeds and ends in one, so capturing changes
    // nothing and the kept text is a true end of it.
    EXPECT_TRUE(output.ends_with(r.captured)) << piece;
  }
  const std::string captured = read_output(output, 8192).captured;
  // The message takes the captured text whole, without cutting it a second time.
  EXPECT_EQ(uv_failure_message(UvStep::install_packages, captured),
            "Package installation failed.\n\nDetail: " + captured);
}

// A line that never ends is not held whole either: it is handed on in pieces cut between
// characters, which together are the line.
TEST(UvOutputTail, ALineWithoutEndIsTakenInPieces) {
  std::string line;
  while (line.size() < 3 * kUvOutputKept) line += "a\xC3\xA9";  // cuts fall inside characters
  for (const std::string& output : {line, line + "\n"}) {
    for (std::size_t piece : {std::size_t{1000}, output.size()}) {
      const Read r = read_output(output, piece);
      // The line is at least three times kUvOutputKept long and no piece may be longer than that,
      // so fewer than three could not hold it.
      ASSERT_GE(r.lines.size(), 3u) << piece;
      std::string joined;
      for (const std::string& l : r.lines) {
        EXPECT_LE(l.size(), kUvOutputKept);
        EXPECT_TRUE(unicode::is_valid_utf8(l));
        joined += l;
      }
      // Nothing may be lost or doubled where the pieces meet, whether or not a line feed ends the
      // line.
      EXPECT_EQ(joined, line) << piece;
      EXPECT_LE(r.captured.size(), kUvOutputKept);
      // The line feed stands at the end of the captured text even for the output that has none.
      EXPECT_TRUE(r.captured.ends_with(r.lines.back() + "\n"));
    }
  }
}

TEST(UvOutputTail, AnEngineFailureKeepsItsSentenceAndTheEndOfTheDecodedOutput) {
  const std::string other = "Installation failed.\n\nDetail: ";
  // Bytes that are not UTF-8 grow threefold when replaced: the bound holds after decoding.
  const std::string output = std::string(100'000, '\xFF') + "error: disk full\n";
  const std::string message = engine_install_failure_message(output);
  ASSERT_TRUE(message.starts_with(other));
  const std::string detail = message.substr(other.size());
  EXPECT_LE(detail.size(), kUvOutputKept);
  EXPECT_GE(detail.size(), kUvOutputKept - 3);
  EXPECT_TRUE(unicode::is_valid_utf8(detail));
  // The characters before uv's own words are whole, so the cut was made at the front and not at
  // the end.
  EXPECT_TRUE(detail.ends_with("\uFFFD\uFFFDerror: disk full\n"));
}

// The fake uv run as the set-up runs it: its error output, read and classified, is what the
// progress events are made of. stdout goes to /dev/null, as in the set-up.
struct FakeRun {
  // Stays -1 when the program could not be started or did not end by itself, so a check for 0
  // fails then too.
  int exit_code = -1;
  std::vector<UvProgressLine> events;
  std::string captured;
};
FakeRun run_fake_uv(UvStep step, const std::vector<std::string>& arguments) {
  // The quotes keep the shell from splitting paths with spaces or reading signs such as "=" and
  // "*"; an argument must not hold a single quote itself.
  std::string command = "'" QUIBEX_TEST_SOURCE_DIR "/fake_uv/uv'";
  for (const auto& a : arguments) command += " '" + a + "'";
  // The order matters: the error output is first sent to where stdout goes, the pipe, and only
  // then is stdout turned to /dev/null. The other way round both would be thrown away.
  command += " 2>&1 >/dev/null";
  FakeRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and an empty run handed back.
    ADD_FAILURE() << "popen failed";
    return run;
  }
  UvOutputLines reader;
  auto take = [&](std::string_view line) {
    // Blank lines give no event and are left out, so the events may be fewer than the lines.
    if (auto event = classify_uv_line(step, line)) run.events.push_back(*event);
  };
  char buffer[8192];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) reader.feed({buffer, n}, take);
  reader.finish(take);
  // pclose waits for the program and gives its wait status, from which the exit code must be
  // taken. A program ended by a signal has none and is reported as -1.
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.captured = reader.captured();
  return run;
}

// Reduces the events to their shares of progress, so that a whole run compares with one list.
std::vector<float> pcts(const std::vector<UvProgressLine>& events) {
  std::vector<float> out;
  for (const auto& e : events) out.push_back(e.pct);
  return out;
}

TEST(FakeUv, AnswersTheSetUpCommandLinesWithClassifiableOutput) {
  test::TempTree tree;
  const fs::path venv = tree.root() / "venv";
  const FakeRun made = run_fake_uv(UvStep::create_venv, uv_venv_arguments(venv));
  // The later runs use the Python of this environment, so the test stops here when it was not
  // made.
  ASSERT_EQ(made.exit_code, 0) << made.captured;
  EXPECT_TRUE(fs::exists(venv / "bin" / "python"));
  // The last line is of no class of its own, so the progress goes back from 0.42 to 0.28.
  EXPECT_EQ(pcts(made.events), (std::vector<float>{0.28f, 0.42f, 0.28f})) << made.captured;

  // Two packages are locked, the first with its hash on a continued line.
  const fs::path lock = tree.file("requirements.lock",
                                  "# locked\n"
                                  "markitdown==0.1.1 \\\n    --hash=sha256:aa\n"
                                  "openai==1.2.3 --hash=sha256:bb\n");
  const FakeRun installed =
      run_fake_uv(UvStep::install_packages, uv_install_arguments(venv / "bin" / "python", lock));
  ASSERT_EQ(installed.exit_code, 0) << installed.captured;
  // Resolving comes first, then four download lines, preparing and installing. The two lines at
  // the end fall to the general message and go back to 0.62.
  EXPECT_EQ(pcts(installed.events),
            (std::vector<float>{0.58f, 0.72f, 0.72f, 0.72f, 0.72f, 0.80f, 0.88f, 0.62f, 0.62f}))
      << installed.captured;
  EXPECT_EQ(installed.events[1].message, "Downloading markitdown (1.0MiB)");

  const FakeRun missing = run_fake_uv(
      UvStep::install_packages, uv_install_arguments(venv / "bin" / "python", tree.root() / "no"));
  EXPECT_NE(missing.exit_code, 0);
  // The fake's complaint about the file holds no network word, so the general sentence is chosen,
  // and the user sees the path that was not found.
  EXPECT_EQ(uv_failure_message(UvStep::install_packages, missing.captured),
            "Package installation failed.\n\nDetail: error: File not found: `" +
                (tree.root() / "no").string() + "`\n");
}

}  // namespace
}  // namespace quibex
