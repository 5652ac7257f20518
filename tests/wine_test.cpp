// trail.exe, the Win32 build, run under wine in a pseudo-terminal and with
// its output a pipe.
//
// Wine's console renders a screen rather than passing bytes through: it
// wraps each write in cursor hide and show sequences, may draw the blanking
// line as an erase to the end of the line, and ends every line with a
// carriage return and line feed. shown_by_wine() undoes exactly these; all
// else the program writes is compared as it is. Byte 3 typed at the
// terminal reaches trail.exe as a Ctrl+C control event.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <tuple>

#include "text_samples.h"
#include "trail_process.h"
#include "wine_console.h"

namespace {

const launch piped_no_keyboard = output_piped(false);

std::string line_ends_folded(const std::string& text) { return replaced(text, "\r\n", "\n"); }

std::string shown_by_wine(const std::string& raw) {
    std::string text = replaced(replaced(raw, "\x1b[?25l", ""), "\x1b[?25h", "");
    return line_ends_folded(replaced(text, "\x1b[K", blanking_line));
}

bool shows(trail_process& trail, const std::string& expected) {
    return trail.wait_until([&] { return shown_by_wine(trail.shown) == line_ends_folded(expected); });
}

int run_helper(const std::vector<std::string>& args) {
    std::string command = "wine " + std::string(TRAIL_WINE_HELPER);
    for (const std::string& arg : args) command += " '" + arg + "'";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(wine, last_lines_following_and_the_quit_keys) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    std::string lines;
    for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
    write_file(log, lines);
    trail_process trail({"-3", log});
    std::string expected = blanking_line + "line 28\nline 29\nline 30\n";
    ASSERT_TRUE(shows(trail, expected)) << shown_by_wine(trail.shown);

    append_file(log, "abc");
    expected += "abc\r\n";
    ASSERT_TRUE(shows(trail, expected)) << shown_by_wine(trail.shown);
    append_file(log, "def\n" + std::string("ab\0cd\n", 6) + std::string("\0lead\n", 6) + std::string(300, 'w') + "\n");
    expected += "def\nab\r\nlead\n" + std::string(255, 'w') + "\r\n" + std::string(45, 'w') + "\n";
    ASSERT_TRUE(shows(trail, expected)) << shown_by_wine(trail.shown);

    trail.type("QX+a");
    append_file(log, "still here\n");
    expected += "still here\n";
    ASSERT_TRUE(shows(trail, expected)) << shown_by_wine(trail.shown);
    EXPECT_TRUE(trail.running());
    trail.type("q");
    EXPECT_EQ(trail.wait_exit(), 0);
}

TEST(wine, waits_for_the_file_and_ends_on_x_and_ctrl_c) {
    scratch_folder folder;
    std::string log = folder.file("later.log");
    trail_process trail({log});
    ASSERT_TRUE(trail.wait_until([&] {
        std::string text = shown_by_wine(trail.shown);
        return text.find(waiting_message + waiting_message) != std::string::npos;
    }));
    write_file(log, "hello\n");
    ASSERT_TRUE(trail.wait_until([&] {
        std::string text = shown_by_wine(trail.shown);
        return text.size() >= 6 && text.compare(text.size() - 6, 6, "hello\n") == 0;
    }));
    std::string text = shown_by_wine(trail.shown);
    EXPECT_EQ(text.substr(text.find(blanking_line)), blanking_line + "hello\n");
    trail.type("x");
    EXPECT_EQ(trail.wait_exit(), 0);

    trail_process waiting({folder.file("never.log")});
    ASSERT_TRUE(waiting.wait_until([&] { return shown_by_wine(waiting.shown).find(waiting_message) != std::string::npos; }));
    waiting.type("\x03");
    EXPECT_EQ(waiting.wait_exit(), 0);
}

TEST(wine, output_to_a_pipe_is_the_files_bytes) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    std::string data = std::string("first\r\nsecond\0with zero\n", 25) + std::string(300, 'p') + "\nunfinished";
    write_file(log, data);
    trail_process trail({"-5", log}, piped_no_keyboard);
    ASSERT_TRUE(trail.wait_until([&] { return trail.shown.size() >= data.size(); }));
    EXPECT_EQ(trail.shown, data);
    append_file(log, " now\n");
    ASSERT_TRUE(trail.wait_for_text("unfinished now\n"));
    EXPECT_EQ(trail.shown, data + " now\n");
    EXPECT_EQ(trail.error_text, "");
    // The reader goes away: the next write finds the pipe closed. (Windows
    // also fails a write of nothing to such a pipe, which trail tries while
    // idle; wine lets that one succeed, so here new data is what tells.)
    trail.close_output();
    append_file(log, "to nobody\n");
    EXPECT_EQ(trail.wait_exit(), 0);
}

TEST(wine, usage_and_bad_counts) {
    trail_process usage({}, piped_no_keyboard);
    EXPECT_EQ(usage.wait_exit(), 2);
    EXPECT_EQ(usage.error_text.rfind("usage: trail", 0), 0u) << usage.error_text;
    trail_process bad({"-2147483647", "x.log"}, piped_no_keyboard);
    EXPECT_EQ(bad.wait_exit(), 2);
    EXPECT_NE(bad.error_text.find("'-2147483647'"), std::string::npos) << bad.error_text;
    EXPECT_EQ(bad.shown, "");
}

TEST(wine, a_name_outside_the_code_page_opens) {
    scratch_folder folder;
    std::string log = folder.file("журнал-日志.log");
    write_file(log, "unicode name\n");
    trail_process trail({log}, piped_no_keyboard);
    ASSERT_TRUE(trail.wait_for_text("unicode name\n"));
    EXPECT_EQ(trail.shown, "unicode name\n");
}

TEST(wine, a_windows_writer_may_rename_and_delete_the_followed_file) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "before\n");
    trail_process trail({log}, piped_no_keyboard);
    ASSERT_TRUE(trail.wait_for_text("before\n"));
    std::string rotated = folder.file("app.log.1");
    ASSERT_EQ(run_helper({"rename", log, rotated}), 0);
    append_file(rotated, "after the rename\n");
    ASSERT_TRUE(trail.wait_for_text("after the rename\n"));
    // Deleting succeeds; as on Windows, the name goes once trail lets go.
    ASSERT_EQ(run_helper({"delete", rotated}), 0);
    append_file(rotated, "after the delete\n");
    ASSERT_TRUE(trail.wait_for_text("after the delete\n"));
    EXPECT_EQ(trail.shown, "before\nafter the rename\nafter the delete\n");
    EXPECT_TRUE(trail.running());
}

// Rotation by a Windows writer: renamed then created, deleted then created.
// Created with CREATE_NEW, so a deleted file that trail still held would keep
// the name taken: the create goes through once trail has let it go. Wine's
// own DeleteFile leaves the name in place until the last handle closes and
// tells the holders nothing (no delete pending, the link still counted), so
// the delete is made here as Windows 10 makes it by default, POSIX-style:
// the name goes at once and the held file has no link left.
TEST(wine, a_windows_writer_rotating_the_followed_file) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "first\n");
    trail_process trail({log}, piped_no_keyboard);
    ASSERT_TRUE(trail.wait_for_text("first\n"));

    ASSERT_EQ(run_helper({"rename", log, folder.file("app.log.1")}), 0);
    ASSERT_EQ(run_helper({"create", log, "second\n"}), 0);
    ASSERT_TRUE(trail.wait_for_text("first\nsecond\n"));
    append_file(log, "second goes on\n");
    ASSERT_TRUE(trail.wait_for_text("second goes on\n"));

    ASSERT_EQ(unlink(log.c_str()), 0);
    ASSERT_EQ(run_helper({"create", log, "third\n"}), 0);
    std::string expected = "first\nsecond\nsecond goes on\nthird\n";
    ASSERT_TRUE(trail.wait_for_text(expected));
    EXPECT_EQ(trail.shown, expected);
}

// Keys reach trail.exe with its output a file: the key read blocks in the
// console's read, which is what wine's console (like any) answers at once,
// rather than polling for pending keys. Into a pipe the keyboard is the
// reader's: q and x are left to it, and Ctrl+C, a console event, still
// ends trail.
class wine_quit_key : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(wine_quit_key, ends_it_into_a_file_and_into_a_pipe_only_by_ctrl_c) {
    auto [key, to_file] = GetParam();
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "shown first\n");
    launch how = output_piped(true);
    if (to_file) {
        how.output_to_pipe = false;
        how.output_file = folder.file("copy.log");
    }
    trail_process trail({log}, how);
    ASSERT_TRUE(trail.wait_for_text("shown first\n"));
    trail.type(key);
    if (!to_file && std::string(key) != "\x03") {
        append_file(log, "still shown\n");
        ASSERT_TRUE(trail.wait_for_text("still shown\n"));
        EXPECT_TRUE(trail.running());
        // Its reader gone, the next line it writes ends it.
        trail.close_output();
        append_file(log, "into no pipe\n");
    }
    EXPECT_EQ(trail.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(wine, wine_quit_key,
                         ::testing::Combine(::testing::Values("q", "x", "\x03"), ::testing::Values(false, true)));

// A wildcard in a Windows path (backslashes, a drive), matched ignoring
// case and by the long name only: app.logx is no match for *.log, though
// its short 8.3 name would be.
TEST(wine, a_wildcard_follows_the_newest_match_of_a_windows_path_whatever_its_case) {
    scratch_folder folder;
    auto aged = [](const std::string& path, const std::string& data, int seconds_ago) {
        write_file(path, data);
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds_ago;
        times[1] = times[0];
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    aged(folder.file("U_EX261207.LOG"), "two days ago\n", 300);
    aged(folder.file("u_ex261208.log"), "yesterday\n", 200);
    aged(folder.file("u_ex261208.logx"), "the 8.3 trap\n", 100);
    trail_process trail({dos_path(folder.path) + "\\U_EX*.LOG"}, piped_no_keyboard);
    ASSERT_TRUE(trail.wait_for_text("yesterday\n"));
    write_file(folder.file("U_Ex261209.Log"), "today\n");
    append_file(folder.file("u_ex261208.logx"), "not followed\n");
    ASSERT_TRUE(trail.wait_for_text("yesterday\ntoday\n"));
    append_file(folder.file("U_Ex261209.Log"), "today again\n");
    ASSERT_TRUE(trail.wait_for_text("yesterday\ntoday\ntoday again\n"));
    EXPECT_EQ(trail.shown, "yesterday\ntoday\ntoday again\n");
}

}  // namespace

namespace {

// Several files: into a pipe under headers (each name as given; a pattern's
// match by the folder as given and its own name), on the console a label
// on every line.
TEST(wine, several_files_under_headers_into_a_pipe_and_labels_on_the_console) {
    scratch_folder folder;
    std::string a = folder.file("a.log");
    write_file(a, "a1\n");
    write_file(folder.file("day-1.txt"), "d1\nlast\n");
    std::string match = dos_path(folder.path) + "\\day-1.txt";
    trail_process trail({dos_path(a), dos_path(folder.path) + "\\DAY-*.TXT"}, piped_no_keyboard);
    std::string expected = "==> " + dos_path(a) + " <==\na1\n\n==> " + match + " <==\nd1\nlast\n";
    ASSERT_TRUE(trail.wait_until([&] { return trail.shown.size() >= expected.size(); }));
    EXPECT_EQ(trail.shown, expected);
    append_file(a, "a2\n");
    expected += "\n==> " + dos_path(a) + " <==\na2\n";
    ASSERT_TRUE(trail.wait_until([&] { return trail.shown.size() >= expected.size(); }));
    EXPECT_EQ(trail.shown, expected);

    console_report report;
    std::string text = run_on_console(437, {a, folder.file("day-1.txt")}, "q", report);
    for (const char* shown : {"a.log    | a1", "day-1.txt| d1", "day-1.txt| last"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
    EXPECT_EQ(report.page_after, 437);
}

}  // namespace
