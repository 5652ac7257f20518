// trail as a good neighbour on the terminal and in a pipeline: whole lines
// into a pipe, a status line that fits a narrow terminal and goes with
// trail, nothing but plain text for a dumb terminal, and the output's
// failures and the want of descriptors said, never passed off.
#include <gtest/gtest.h>

#include <unistd.h>

#include "trail_process.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Into a pipe a line is a line, however long: the first screen of 526-byte
// lines is the last 20 whole lines, as tail gives them.
TEST(neighbour, the_last_lines_into_a_pipe_are_whole_lines) {
    scratch_folder folder;
    std::string log = folder.file("long.log");
    std::string text, last;
    for (int i = 0; i < 40; ++i) {
        std::string line = "line" + std::to_string(i) + " ";
        while (line.size() < 525) line += "x";
        text += line + "\n";
        if (i >= 20) last += line + "\n";
    }
    write_file(log, text);
    for (const std::vector<std::string>& count : {std::vector<std::string>{"-n", "20"}, {"-20"}}) {
        std::vector<std::string> args = count;
        args.push_back(log);
        trail_process trail(args, output_piped(false));
        ASSERT_TRUE(trail.wait_until([&] { return trail.shown.size() >= last.size(); }));
        EXPECT_EQ(trail.shown, last) << count[0];
    }
}

// On a 30-column terminal each rewrite of the waiting line fits, so none
// scrolls a row away; q blanks it, and the prompt comes back on a clean
// line.
TEST(neighbour, the_status_line_fits_the_terminal_and_goes_with_trail) {
    scratch_folder folder;
    launch narrow;
    narrow.columns = 30;
    trail_process trail({folder.file("missing.log")}, narrow);
    ASSERT_TRUE(trail.wait_until([&] { return count_of(trail.shown, "\r") >= 5; }));
    ASSERT_TRUE(trail.wait_for_key_mode());
    EXPECT_EQ(trail.shown.find('\n'), std::string::npos);
    std::size_t start = 0;
    for (std::size_t end = trail.shown.find('\r'); end != std::string::npos; end = trail.shown.find('\r', start)) {
        EXPECT_LE(end - start, 29u) << trail.shown.substr(start, end - start);
        start = end + 1;
    }
    trail.type("q");
    EXPECT_EQ(trail.wait_exit(), 0);
    std::string blank = "\r" + std::string(29, ' ') + "\r";
    ASSERT_GE(trail.shown.size(), blank.size());
    EXPECT_EQ(trail.shown.substr(trail.shown.size() - blank.size()), blank);
}

// TERM=dumb: a log's colours, marks and the labels of several files go out
// as plain text; a control still shows as text.
TEST(neighbour, a_dumb_terminal_gets_no_sequence) {
    scratch_folder folder;
    std::string a = folder.file("a.log"), b = folder.file("b.log");
    write_file(a, "\x1b[31mred\x1b[0m and a tab\t and a bell \x07 mark me\n");
    write_file(b, "plain\n");
    launch dumb;
    dumb.environment = {"TERM=dumb"};
    trail_process trail({"-m", "mark", a, b}, dumb);
    ASSERT_TRUE(trail.wait_for_text("plain\n"));
    EXPECT_NE(trail.shown.find("^[[31mred^[[0m and a tab\t and a bell ^G mark me\n"), std::string::npos)
        << trail.shown;
    EXPECT_EQ(trail.shown.find('\x1b'), std::string::npos) << trail.shown;
}

// A write that can never pass is said, and trail ends with 1; a full disk
// is said once, and trail keeps its place and goes on.
TEST(neighbour, output_failures_are_said) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "one\n");
    launch closed = output_piped(false);
    closed.output_to_pipe = false;
    closed.output_closed = true;
    trail_process gone({log}, closed);
    EXPECT_EQ(gone.wait_exit(), 1);
    EXPECT_EQ(gone.error_text, "trail: cannot write to standard output: Bad file descriptor\n");

    launch full = output_piped(false);
    full.output_to_pipe = false;
    full.output_file = "/dev/full";
    trail_process stuck({log}, full);
    std::string said = "trail: standard output is full, trying again: No space left on device\n";
    ASSERT_TRUE(stuck.wait_until([&] { return stuck.error_text.size() >= said.size(); }));
    // Tried again every 100 ms meanwhile, and said no more.
    EXPECT_FALSE(stuck.wait_until([&] { return stuck.error_text.size() > said.size(); }, std::chrono::seconds(1)));
    EXPECT_TRUE(stuck.running());
    EXPECT_EQ(stuck.error_text, said);
}

// Past the limit on open files, a file is said to be refused for it (not
// waited for, which it is not), on standard error into a pipe; its name's
// controls as text (the last one's would retitle the terminal).
TEST(neighbour, a_file_refused_for_want_of_descriptors_is_said) {
    scratch_folder folder;
    std::vector<std::string> args = {"-n0"};
    for (int i = 0; i < 30; ++i) {
        args.push_back(folder.file("f" + std::to_string(i) + (i == 29 ? "\x1b]0;pwned\x07" : "") + ".log"));
        write_file(args.back(), "x\n");
    }
    launch few = output_piped(false);
    few.open_files_limit = 20;
    trail_process trail(args, few);
    ASSERT_TRUE(trail.wait_until([&] { return trail.error_text.find("pwned^G.log: too many") != std::string::npos; }));
    EXPECT_EQ(trail.error_text.rfind("trail: cannot open " + folder.path + "/f", 0), 0u) << trail.error_text;
    EXPECT_NE(trail.error_text.find("/f29^[]0;pwned^G.log: too many open files; trying again\n"), std::string::npos);
    EXPECT_EQ(trail.error_text.find('\x1b'), std::string::npos);
    EXPECT_EQ(trail.error_text.find("Waiting"), std::string::npos);
    EXPECT_TRUE(trail.running());
}

}  // namespace
