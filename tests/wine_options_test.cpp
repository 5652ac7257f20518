// The options of tail on trail.exe under wine, into a pipe: the command line
// is read the same from the wide one, and --pid waits on a process handle.
#include <gtest/gtest.h>

#include <unistd.h>

#include "text_samples.h"
#include "trail_process.h"
#include "wine_console.h"

namespace {

// The launch used by every piped run here; the helper's launch copies it and changes only the
// program, while the console run starts from a default launch.
const launch piped_no_keyboard = output_piped(false);

TEST(wine_options, tail_options_and_a_misspelt_one) {
    scratch_folder folder;
    std::string log = folder.file("app.log");
    write_file(log, "one\ntwo\nthree\n");
    struct row {
        std::vector<std::string> args;
        std::string first;
    };
    // Each row pairs options with the exact output expected before anything is appended; for
    // example "-c 6" takes the last six bytes, which are exactly "three\n", and "-qn0" shows
    // nothing at the start.
    for (const row& r : std::vector<row>{{{"-n", "2"}, "two\nthree\n"},
                                         {{"-fn", "+3"}, "three\n"},
                                         {{"-c", "6"}, "three\n"},
                                         {{"-qn0"}, ""},
                                         {{"-2", "-x", "one"}, "two\nthree\n"}}) {
        std::vector<std::string> args = r.args;
        // The log goes after the options, so every row's options are parsed before the file name.
        args.push_back(log);
        trail_process trail(args, piped_no_keyboard);
        SCOPED_TRACE(::testing::PrintToString(r.args));
        // Appending only once trail holds the file keeps "more" out of the starting output;
        // appended earlier, "-n 2" would start with "three\nmore\n" instead.
        ASSERT_TRUE(wait_until_held(trail.pid, log));
        append_file(log, "more\n");
        ASSERT_TRUE(trail.wait_for_text("more\n"));
        EXPECT_EQ(trail.shown, r.first + "more\n");
        // Restoring the three lines gives the next row the same starting content.
        write_file(log, "one\ntwo\nthree\n");
    }
    trail_process misspelt({"--lines5", log}, piped_no_keyboard);
    EXPECT_EQ(misspelt.wait_exit(), 2);
    // rfind at position 0 returns 0 only when the error text begins with the message, so this
    // checks a prefix.
    EXPECT_EQ(misspelt.error_text.rfind("trail: unknown option '--lines5'", 0), 0u) << misspelt.error_text;
}

TEST(wine_options, pid_ends_trail_once_the_windows_process_has_ended) {
    scratch_folder folder;
    std::string log = folder.file("build.log"), stop = folder.file("stop");
    write_file(log, "compiling\n");
    launch helper_run = piped_no_keyboard;
    helper_run.program = TRAIL_WINE_HELPER;
    // The helper runs until the stop file exists; its first output line carries the number passed
    // to --pid.
    trail_process helper({"until", stop}, helper_run);
    ASSERT_TRUE(helper.wait_until([&] { return helper.shown.find('\n') != std::string::npos; }));
    // The pid is cut at the first CR or LF, since the line may end in "\r\n".
    std::string pid = helper.shown.substr(0, helper.shown.find_first_of("\r\n"));

    trail_process trail({"--pid=" + pid, log}, piped_no_keyboard);
    ASSERT_TRUE(trail.wait_for_text("compiling\n"));
    // Still following while the process lives.
    append_file(log, "linked\n");
    ASSERT_TRUE(trail.wait_for_text("linked\n"));
    // trail must still be following while the helper lives.
    ASSERT_TRUE(trail.running());
    append_file(log, "done\n");
    // "done" is appended before the stop file is written, so trail shows it before it ends with
    // the helper.
    write_file(stop, "");
    EXPECT_EQ(helper.wait_exit(), 0);
    EXPECT_EQ(trail.wait_exit(), 0);
    EXPECT_EQ(trail.shown, "compiling\nlinked\ndone\n");
}

// A pattern beyond ASCII comes from the wide command line and matches the
// same text in a UTF-8 and a UTF-16 log, into a pipe and on the console.
TEST(wine_options, a_pattern_beyond_ascii_matches_utf8_and_utf16_logs) {
    scratch_folder folder;
    const std::u16string lines = u"\u0434\u0438\u0441\u043a full\nok\n\u65e5\u5fd7 \u9519\u8bef\nlast\n";
    const std::string pattern = "\u0434\u0438\u0441\u043a|\u9519\u8bef|last";
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "UTF-8");
        std::string log = folder.file(utf16 ? "u16.log" : "u8.log");
        std::string utf8 = "\u0434\u0438\u0441\u043a full\nok\n\u65e5\u5fd7 \u9519\u8bef\nlast\n";
        write_file(log, utf16 ? utf16_bytes(lines, true, true) : utf8);
        // The "ok" line matches no alternative of the pattern, so it is left out of what is kept.
        std::string kept = utf16 ? utf16_bytes(u"\u0434\u0438\u0441\u043a full\n", true, true) +
                                       utf16_bytes(u"\u65e5\u5fd7 \u9519\u8bef\nlast\n", true)
                                 : "\u0434\u0438\u0441\u043a full\n\u65e5\u5fd7 \u9519\u8bef\nlast\n";
        trail_process piped({"-e", pattern, log}, piped_no_keyboard);
        // The wait goes by size because the UTF-16 bytes cannot be found as plain text.
        EXPECT_TRUE(piped.wait_until([&] { return piped.shown.size() >= kept.size(); }));
        EXPECT_EQ(piped.shown, kept);

        launch on_console;
        on_console.program = TRAIL_WINE_HELPER;
        trail_process console({"console", "437", dos_path(TRAIL_BINARY), "-e", pattern, dos_path(log)}, on_console);
        EXPECT_TRUE(console.wait_until([&] { return console.shown.find("last") != std::string::npos; }));
        // What matched is bold red, in either encoding; the text is checked
        // without the console's sequences.
        EXPECT_NE(console.shown.find("\x1b[1;31m\u9519\u8bef\x1b[m"), std::string::npos) << console.shown;
        // Matches are checked with their colour sequences, and the remaining text without them.
        std::string text = without_escapes(console.shown);
        EXPECT_NE(text.find("\u0434\u0438\u0441\u043a full"), std::string::npos) << text;
        EXPECT_NE(text.find("\u65e5\u5fd7 \u9519\u8bef"), std::string::npos) << text;
        EXPECT_EQ(text.find("ok"), std::string::npos) << text;
        // Typing q ends the console run, which must then exit with 0.
        console.type("q");
        EXPECT_EQ(console.wait_exit(), 0);
    }
}

}  // namespace
