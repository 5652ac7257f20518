// Filters end to end (-e, -x, -i, -Q): the first screen is the last N kept
// lines however far apart they lie, what is appended is decided a whole
// line at a time, and what goes out of a kept line is what would without
// filters, into a pipe and on a terminal, among several files too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>

#include "text_samples.h"
#include "trail_process.h"

namespace {

std::string filler(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "filler line " + std::to_string(i) + " of no interest at all\n";
    return text;
}

// Until the file text trail shows (the status texts taken out) is as long
// as expected, then whether it is that.
bool shows(trail_process& trail, const std::string& expected) {
    auto text = [&] { return without_status_texts(trail.shown); };
    return trail.wait_until([&] { return text().size() >= expected.size(); }) && text() == expected;
}

// Param: into a pipe, or on a terminal, where the matches are left
// unpainted (NO_COLOR) for these: painting has a test of its own.
struct filters : ::testing::TestWithParam<bool> {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    std::unique_ptr<trail_process> start(std::vector<std::string> args) const {
        if (GetParam()) return std::make_unique<trail_process>(args, output_piped(false));
        launch plain;
        plain.program = "env";
        args.insert(args.begin(), {"NO_COLOR=1", trail_binary()});
        return std::make_unique<trail_process>(args, plain);
    }
};

// Matches far apart, across the scan's blocks: the last three kept lines
// first, then appended lines kept and dropped, a line written in two parts
// decided once whole.
TEST_P(filters, the_first_screen_is_the_last_kept_lines_then_appends_are_decided_whole) {
    write_file(log, "ERROR first\n" + filler(0, 40000) + "ERROR second\n" + filler(40000, 80000) +
                        "ERROR ignore this one\n" + filler(80000, 120000) + "ERROR third\n" + filler(120000, 130000) +
                        "\x1b[31mERR\x1b[0mOR coloured\n" + filler(130000, 130010));
    auto started = start({"-e", "ERROR", "-x", "ignore", "-3", log});
    trail_process& trail = *started;
    std::string expected = "ERROR second\nERROR third\n\x1b[31mERR\x1b[0mOR coloured\n";
    ASSERT_TRUE(shows(trail, expected)) << trail.shown;
    ASSERT_TRUE(wait_until_held(trail.pid, log));
    append_file(log, "info kept out\nERROR ignore me too\nERROR new\n");
    expected += "ERROR new\n";
    ASSERT_TRUE(shows(trail, expected)) << trail.shown;
    append_file(log, "partial ERR");
    ASSERT_TRUE(trail.wait_for_poll_pause());
    append_file(log, "OR done\ninfo\nERROR last\n");
    expected += "partial ERROR done\nERROR last\n";
    EXPECT_TRUE(shows(trail, expected)) << trail.shown;
}

TEST_P(filters, case_literal_text_and_long_lines) {
    std::string long_kept = "MATCH" + std::string(1100 * 1024, 'k') + "\n";
    std::string long_hidden = std::string(1100 * 1024, 'h') + "MATCH\n";
    struct row {
        std::vector<std::string> options;
        std::string text, kept;
    };
    const std::vector<row> rows = {
        {{"-i", "-e", "error"}, "Error one\nnothing\nERROR two\n", "Error one\nERROR two\n"},
        {{"-Q", "-e", "a.c", "-e", "(x"}, "abc\nan a.c\n(x)\n", "an a.c\n(x)\n"},
        {{"-i", "-e", "ошибка"}, "ОШИБКА диска\ndisk\n", "ОШИБКА диска\n"},
        {{"-e", ""}, "one\ntwo\n", "one\ntwo\n"},
        {{"-x", "^#"}, "# comment\ncode\n", "code\n"},
        {{"-e", "MATCH"}, long_hidden + long_kept + "MATCH short\n", long_kept + "MATCH short\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.options));
        write_file(log, r.text);
        std::vector<std::string> args = r.options;
        args.push_back(log);
        auto started = start(args);
        trail_process& trail = *started;
        std::string expected = r.kept;
        if (!GetParam()) {
            // A terminal shows a long line in pieces of 255 bytes.
            for (std::size_t at = 0; (at = expected.find(std::string(300, 'k'), at)) != std::string::npos;) {
                std::size_t start = expected.rfind('\n', at) + 1;
                std::size_t end = expected.find('\n', at) + 1;
                std::string line = expected.substr(start, end - start), pieces;
                for (std::size_t p = 0; p < line.size(); p += 255) {
                    pieces += line.substr(p, 255);
                    if (p + 255 < line.size()) pieces += "\r\n";
                }
                expected.replace(start, end - start, pieces);
                at = start + pieces.size();
            }
        }
        EXPECT_TRUE(shows(trail, expected)) << without_status_texts(trail.shown).substr(0, 300);
    }
}

INSTANTIATE_TEST_SUITE_P(output, filters, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "into_a_pipe" : "on_a_terminal"; });

// On a terminal -e matches are bold red and marks take their colours, the
// line's own colour resuming after each, a mark cut by a piece's end
// painted on both sides of it; with NO_COLOR only the marks; into a pipe
// nothing is added.
TEST(filter, marks_are_painted_on_a_terminal_only) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    std::string text = "plain req-1 and ERROR\n\x1b[32mgreen req-2 green\x1b[0m\n" + std::string(252, 'x') +
                       "req-3 across\n";
    write_file(log, text);
    const std::string red = "\x1b[31m", yellow = "\x1b[33m", bold_red = "\x1b[1;31m", back = "\x1b[m";
    const std::string marked = "plain " + red + "req-1" + back + " and " + yellow + "ERROR" + back + "\n\x1b[32mgreen " +
                               red + "req-2" + back + "\x1b[32m green\x1b[0m\n" + std::string(252, 'x') + red + "req" +
                               back + "\r\n" + red + "-3" + back + " across\n";
    struct row {
        std::vector<std::string> args;
        launch how;
        std::string expected;
    };
    launch no_color;
    no_color.program = "env";
    const std::vector<row> rows = {
        {{"-m", "req-.", "-m", "ERROR", log}, launch{}, marked},
        {{"-e", "ERROR", log}, launch{}, "plain req-1 and " + bold_red + "ERROR" + back + "\n"},
        {{"NO_COLOR=1", trail_binary(), "-e", "req", "-m", "ERROR", log}, no_color,
         "plain req-1 and " + yellow.substr(0, 2) + "31mERROR" + back + "\n\x1b[32mgreen req-2 green\x1b[0m\n" +
             std::string(252, 'x') + "req\r\n-3 across\n"},
        {{"-m", "req", "-m", "ERROR", log}, output_piped(false), text},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.args));
        trail_process trail(r.args, r.how);
        EXPECT_TRUE(shows(trail, r.expected)) << ::testing::PrintToString(without_status_texts(trail.shown));
    }
    // Appended lines are painted as the first screen's are: a tab, CR LF,
    // UTF-8 and a log's own colours among them.
    trail_process following(rows[0].args);
    ASSERT_TRUE(shows(following, marked));
    append_file(log, "tab\treq-4\r\ncaf\xc3\xa9 ERROR\n" + text + "last req-5\n");
    EXPECT_TRUE(shows(following, marked + "tab\t" + red + "req-4" + back + "\r\ncaf\xc3\xa9 " + yellow + "ERROR" + back +
                                     "\n" + marked + "last " + red + "req-5" + back + "\n"))
        << ::testing::PrintToString(without_status_texts(following.shown));
}

TEST(filter, a_utf16_log_is_matched_and_painted_on_its_text) {
    scratch_folder folder;
    std::string log = folder.file("u16.log");
    write_file(log, utf16_bytes(u"диск полон\r\nok\r\nдиск снова\r\n", true, true));
    trail_process trail({"-e", "диск", log}, output_piped(false));
    std::string expected = utf16_bytes(u"диск полон\r\n", true, true) + utf16_bytes(u"диск снова\r\n", true);
    EXPECT_TRUE(shows(trail, expected)) << trail.shown;
    // On a terminal, marks in the decoded text: around the log's colours,
    // and across the end of a piece (127 units).
    std::string painted_log = folder.file("painted16.log");
    std::u16string long_line = std::u16string(125, u'x') + u"диск end\n";
    write_file(painted_log, utf16_bytes(u"нет\nдиск \x1b[32mполон диск\x1b[0m\n" + long_line, false, true));
    trail_process painted({"-m", "диск", painted_log}, launch{});
    const std::string red = "\x1b[31m", back = "\x1b[m";
    EXPECT_TRUE(shows(painted, "нет\n" + red + "диск" + back + " \x1b[32mполон " + red + "диск" + back +
                                   "\x1b[32m\x1b[0m\n" + std::string(125, 'x') + red + "ди" + back + "\r\n" + red +
                                   "ск" + back + " end\n"))
        << ::testing::PrintToString(without_status_texts(painted.shown));
}

// Among several files a header goes only before a file's kept lines.
TEST(filter, several_files_have_headers_only_before_kept_lines) {
    scratch_folder folder;
    std::string a = folder.file("a.log"), b = folder.file("b.log");
    write_file(a, "a quiet\n");
    write_file(b, "b quiet\nb ERROR\n");
    trail_process trail({"-e", "ERROR", a, b}, output_piped(false));
    std::string expected = "==> " + b + " <==\nb ERROR\n";
    ASSERT_TRUE(shows(trail, expected)) << trail.shown;
    ASSERT_TRUE(wait_until_held(trail.pid, a));
    append_file(a, "a still quiet\na ERROR\n");
    expected += "\n==> " + a + " <==\na ERROR\n";
    EXPECT_TRUE(shows(trail, expected)) << trail.shown;
}

TEST(filter, bad_patterns_are_refused_and_a_runaway_one_is_stopped) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "one\n");
    trail_process bad({"-e", "ok", "-x", "a{2,1}", log}, output_piped(false));
    EXPECT_EQ(bad.wait_exit(), 2);
    EXPECT_EQ(bad.error_text.rfind("trail: bad pattern 'a{2,1}': ", 0), 0u) << bad.error_text;
    EXPECT_NE(bad.error_text.find("at offset 5\n"), std::string::npos) << bad.error_text;
    EXPECT_EQ(bad.shown, "");

    // A line the engine gives up on is shown, said once; trail goes on.
    std::string crafted = std::string(40, 'a') + "b\n";
    write_file(log, crafted + "aaa\n" + crafted);
    trail_process runaway({"-e", "^(a+)+$", log}, output_piped(false));
    std::string expected = crafted + "aaa\n" + crafted;
    ASSERT_TRUE(shows(runaway, expected)) << runaway.shown;
    ASSERT_TRUE(wait_until_held(runaway.pid, log));
    append_file(log, "bbb\naa\n");
    expected += "aa\n";
    EXPECT_TRUE(shows(runaway, expected)) << runaway.shown;
    std::string note = "trail: the pattern '^(a+)+$' ran past its limits on a line; such lines are shown\n";
    EXPECT_TRUE(runaway.wait_until([&] { return runaway.error_text.size() >= note.size(); }));
    EXPECT_EQ(runaway.error_text, note);
}

// A terabyte read back for a word it lacks (a sparse file: holes read as
// zeros, and no machine reads that in half a second): the search says how
// far it has got on the status line, and q ends trail in the middle of it.
TEST(filter, a_long_search_shows_its_progress_and_q_ends_it) {
    scratch_folder folder;
    std::string log = folder.file("huge.log");
    write_file(log, "start\n");
    const off_t tebibyte = off_t(1) << 40;
    if (truncate(log.c_str(), tebibyte) != 0) GTEST_SKIP() << "no sparse file of 1 TiB here";
    append_file(log, "end\n");
    trail_process trail({"-e", "WORD", log});
    ASSERT_TRUE(trail.wait_for_text(" of 1024.0 GiB")) << trail.shown;
    EXPECT_NE(trail.shown.find("Searching " + log + ": "), std::string::npos) << trail.shown;
    trail.type("q");
    EXPECT_EQ(trail.wait_exit(), 0);
}

}  // namespace
