// The options tail users type, end to end into a pipe: what the first
// screen holds for each, that what is appended follows, and --pid ending
// trail once the process it names has ended and its last lines are shown.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trail_process.h"

namespace {

std::string numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

bool shows(trail_process& trail, const std::string& expected) {
    return trail.wait_until([&] { return trail.shown.size() >= expected.size(); }) && trail.shown == expected;
}

struct options : ::testing::Test {
    scratch_folder folder;
    std::string a = folder.file("a.log"), b = folder.file("b.log");
    std::string text = numbered(10);
    void SetUp() override {
        write_file(a, text);
        write_file(b, "b 1\n");
    }
};

TEST_F(options, each_shows_its_first_screen_then_what_is_appended) {
    auto header = [](const std::string& name) { return "==> " + name + " <==\n"; };
    struct row {
        std::vector<std::string> args;  // the files follow
        bool both;                      // b.log too
        std::string first;
    };
    const std::vector<row> rows = {
        {{"-n", "3"}, false, "line 8\nline 9\nline 10\n"},
        {{"--lines=+9"}, false, "line 9\nline 10\n"},
        {{"-n", "0"}, false, ""},
        {{"-c", "8"}, false, "line 10\n"},
        {{"-c", "+64"}, false, text.substr(63)},
        {{"-fn", "2"}, false, "line 9\nline 10\n"},
        {{"-F", "--retry", "--follow=name", "-n1"}, false, "line 10\n"},
        {{"-v", "-n", "1"}, false, header("A") + "line 10\n"},
        {{"-q", "-n", "1"}, true, "line 10\nb 1\n"},
        {{"-n", "1", "--"}, false, "line 10\n"},
        // Options after a count given first.
        {{"-3", "-e", "e", "-x", "line 9"}, false, "line 7\nline 8\nline 10\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = r.args;
        args.push_back(a);
        if (r.both) args.push_back(b);
        std::string expected = r.first;
        std::size_t named = expected.find("==> A <==");
        if (named != std::string::npos) expected.replace(named, 9, "==> " + a + " <==");
        trail_process trail(args, output_piped(false));
        SCOPED_TRACE(::testing::PrintToString(r.args));
        ASSERT_TRUE(shows(trail, expected)) << trail.shown;
        ASSERT_TRUE(wait_until_held(trail.pid, a));
        append_file(a, "more\n");
        EXPECT_TRUE(shows(trail, expected + "more\n")) << trail.shown;
        write_file(a, text);
    }
}

// After a count given first, -- ends the options and is no file: a file
// named -f is followed alone, with no header.
TEST_F(options, a_count_then_dashes_then_a_file_named_like_an_option) {
    write_file(folder.file("-f"), "dash 1\ndash 2\n");
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    trail_process trail({"-1", "--", "-f"}, output_piped(false));
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(shows(trail, "dash 2\n")) << trail.shown;
    append_file(folder.file("-f"), "dash 3\n");
    EXPECT_TRUE(shows(trail, "dash 2\ndash 3\n")) << trail.shown;
}

// Unlabelled among several files on a terminal, a colour one log leaves
// on still ends before another's line; -v labels even one file.
TEST_F(options, quiet_and_verbose_on_a_terminal) {
    write_file(a, "\x1b[31mred left on\n");
    trail_process quiet({"-q", a, b});
    EXPECT_TRUE(quiet.wait_for_text("\x1b[31mred left on\n\x1b[0mb 1\n")) << quiet.shown;
    trail_process verbose({"-v", b});
    EXPECT_TRUE(verbose.wait_for_text("b.log| \x1b[0mb 1\n")) << verbose.shown;
}

TEST_F(options, pid_ends_trail_once_the_process_has_ended_and_its_lines_are_shown) {
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        pause();
        _exit(0);
    }
    trail_process trail({"-n", "1", "--pid=" + std::to_string(writer), a}, output_piped(false));
    ASSERT_TRUE(shows(trail, "line 10\n")) << trail.shown;
    // Still following while the process lives.
    append_file(a, "still here\n");
    ASSERT_TRUE(shows(trail, "line 10\nstill here\n")) << trail.shown;
    ASSERT_TRUE(trail.running());
    append_file(a, "last words\n");
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(trail.wait_exit(), 0);
    EXPECT_EQ(trail.shown, "line 10\nstill here\nlast words\n");

    // A process that has ended already: the first screen, then the end.
    trail_process late({"-n", "2", "--pid=" + std::to_string(writer), a}, output_piped(false));
    EXPECT_EQ(late.wait_exit(), 0);
    EXPECT_EQ(late.shown, "still here\nlast words\n");
}

}  // namespace
