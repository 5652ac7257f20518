// trail.exe on wine's console: text beyond ASCII and in the code page, a
// log's commands shown as text, colours rendered, and the console's code
// page, output mode and buffer left as they were found.
#include <gtest/gtest.h>

#include <cstdio>

#include "text_samples.h"
#include "trail_process.h"
#include "wine_console.h"

namespace {

// UTF-8 logs shown as text on a console whose code page is not UTF-8, a
// log in the code page itself as before, and the code page and output mode
// left as they were found.
class wine_code_page : public ::testing::TestWithParam<int> {};

TEST_P(wine_code_page, utf8_and_code_page_text_both_show_and_the_console_is_left_as_found) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    // A euro sign cut by the first 255-byte piece boundary: the piece after
    // it must still show as UTF-8, not as code-page characters.
    std::string cut = std::string(254, 'a') + "\u20ac after the cut: Gr\u00fc\u00dfe\n";
    write_file(log, "Gr\u00fc\u00dfe \u20ac\n" + std::string("caf\x82 in the code page\n") + cut + "last\n");
    console_report report;
    std::string text = run_on_console(GetParam(), log, "q", report);
    EXPECT_NE(text.find("Gr\u00fc\u00dfe \u20ac"), std::string::npos) << text;
    // 0x82 is e acute in both code pages.
    EXPECT_NE(text.find("caf\u00e9 in the code page"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(254, 'a')), std::string::npos) << text;
    EXPECT_NE(text.find("after the cut: Gr\u00fc\u00dfe"), std::string::npos) << text;
    // UTF-8 bytes shown as code-page 437 or 850 characters start with these.
    EXPECT_EQ(text.find("\u251c"), std::string::npos) << text;
    EXPECT_EQ(text.find("\u00c3"), std::string::npos) << text;

    EXPECT_EQ(report.page_before, GetParam());
    EXPECT_EQ(report.page_after, GetParam());
    EXPECT_EQ(report.mode_after, report.mode_before);
}

INSTANTIATE_TEST_SUITE_P(wine, wine_code_page, ::testing::Values(437, 850));

// Wine's console in a terminal passes escape sequences through whatever the
// output mode, so what is checked is the mode: virtual terminal processing
// on while trail runs, the mode as found once it has ended.
TEST(wine, colour_sequences_are_rendered_and_the_output_mode_put_back) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "\x1b[31mred\x1b[0m and plain\nlast\n");
    console_report report;
    const unsigned long virtual_terminal_processing = 4;
    // Now and then (about one run in six, the build before this one's too)
    // the helper never sees the mode change while the program runs under
    // wine: a look is taken again then.
    std::string text;
    for (int attempt = 0; attempt < 3 && report.mode_during == report.mode_before; ++attempt) {
        text = run_on_console(437, log, "x", report);
    }
    EXPECT_NE(text.find("red and plain"), std::string::npos) << text;
    EXPECT_EQ(report.mode_before & virtual_terminal_processing, 0u);
    EXPECT_EQ(report.mode_during, report.mode_before | virtual_terminal_processing);
    EXPECT_EQ(report.mode_after, report.mode_before);

    // A colour the log leaves on is reset as trail ends, on every road out,
    // before the helper writes its report (wine passes colours through).
    write_file(log, "\x1b[1;31mred, never turned off\nlast\n");
    for (const char* key : {"q", "x", "\x03"}) {
        std::string raw;
        run_on_console(437, log, key, report, &raw);
        std::size_t reset = raw.find("\x1b[0m", raw.find("last"));
        EXPECT_LT(reset, raw.find("codepage")) << key << "\n" << raw;
    }
}

// The console renders sequences, so a log's commands must reach it as text;
// UTF-16 logs show as their text through WriteConsoleW. Wine draws its own
// screen, so what is checked is the text it shows, and that none of the
// log's own commands came through to the terminal.
TEST(wine, hostile_lines_and_utf16_logs_show_as_text_on_code_page_437) {
    scratch_folder folder;
    std::string log = folder.file("hostile.log");
    write_file(log, "title \x1b]0;pwned\x07 end\nclip \x1b]52;c;eA==\x07\nclear \x1b[2J\x1b[3J query \x1b[21t\n"
                    "c0 \x01\x7f cr \rforged\nc1 \xc2\x9b" "2J\nraw \x9b" "6n\nlast\n");
    console_report report;
    std::string raw;
    std::string text = run_on_console(437, log, "q", report, &raw);
    for (const char* shown : {"title ^[]0;pwned^G end", "clip ^[]52;c;eA==^G", "clear ^[[2J^[[3J query ^[[21t",
                              "c0 ^A^? cr ^Mforged", "c1 <U+009B>2J",
                              // Not UTF-8: a character of the code page.
                              "raw \u00a2" "6n"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
    EXPECT_EQ(raw.find("\x1b]0;pwned"), std::string::npos);
    EXPECT_EQ(raw.find("\x1b]52"), std::string::npos);
    EXPECT_EQ(raw.find("\x1b[21t"), std::string::npos);
    EXPECT_EQ(report.page_after, 437);

    for (bool le : {true, false}) {
        std::string utf16_log = folder.file(le ? "le.log" : "be.log");
        std::u16string lines;
        for (int i = 1; i <= 30; ++i) {
            std::string n = std::to_string(i);
            lines += u"Zeile " + std::u16string(n.begin(), n.end()) + u" \u00e4\u00f6\u00fc \u4e0a \x1b]0;x\x07\n";
        }
        write_file(utf16_log, utf16_bytes(lines + u"last\n", le, true));
        text = run_on_console(437, utf16_log, "q", report);
        EXPECT_NE(text.find("Zeile 30 \u00e4\u00f6\u00fc \u4e0a ^[]0;x^G"), std::string::npos) << text;
        EXPECT_NE(text.find("Zeile 12 "), std::string::npos) << text;
        EXPECT_EQ(text.find("Zeile 11 "), std::string::npos) << text;
        EXPECT_EQ(report.page_before, 437);
        EXPECT_EQ(report.page_after, 437);
    }
}

TEST(wine, plus_gives_the_buffer_the_largest_window_size) {
    launch on_console;
    on_console.program = TRAIL_WINE_HELPER;
    trail_process helper({"buffer"}, on_console);
    EXPECT_EQ(helper.wait_exit(), 0);
    // Wine draws the helper's text with cursor movements between the
    // characters: read it with every escape sequence and space taken out.
    std::string text;
    for (char c : without_escapes(helper.shown)) {
        if (c != ' ') text += c;
    }
    int largest_columns = 0, largest_rows = 0, columns = 0, rows = 0;
    std::size_t at = text.find("largest");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "largest%dx%dbuffer%dx%d", &largest_columns, &largest_rows, &columns, &rows),
              4)
        << text;
    EXPECT_GT(largest_columns, 0);
    EXPECT_GT(largest_rows, 0);
    EXPECT_EQ(columns, largest_columns);
    EXPECT_EQ(rows, largest_rows);
}

}  // namespace
