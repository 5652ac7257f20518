// Running trail.exe on wine's console through the helper (wine_helper.cpp),
// which reports the console's code page and output mode around it.
#include "wine_console.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "trail_process.h"

// The search resumes just past the inserted text, so the replacement is never searched again; for
// example, "/a/b" with "/" replaced by "\\" becomes "\a\b".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// For example, "/tmp/x.log" becomes "Z:\tmp\x.log".
std::string dos_path(const std::string& path) { return "Z:" + replaced(path, "/", "\\"); }

std::string without_escapes(const std::string& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only sequences that begin with ESC and '[' are dropped: the loop skips to their final
        // letter, and the outer ++i skips the letter too. So "\x1b[31mred" leaves "red", while any
        // other ESC byte is kept.
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[i]))) ++i;
        } else {
            text += raw[i];
        }
    }
    return text;
}

namespace {

// The report is the helper's last line.
bool read_report(const std::string& shown, console_report& report) {
    // Spaces are taken out because wine may draw the report with cursor moves between its
    // characters.
    std::string text;
    for (char c : without_escapes(shown)) {
        if (c != ' ') text += c;
    }
    // The last "codepage" is taken, and the report counts only when all six numbers parse.
    std::size_t at = text.rfind("codepage");
    return at != std::string::npos &&
           std::sscanf(text.c_str() + at, "codepage%d/%dmode%lu/%lu/%luexit%d", &report.page_before, &report.page_after,
                       &report.mode_before, &report.mode_during, &report.mode_after, &report.exit_code) == 6;
}

}  // namespace

std::string run_on_console(int code_page, const std::vector<std::string>& logs, const char* key,
                           console_report& report, std::string* raw) {
    launch on_console;
    on_console.program = TRAIL_WINE_HELPER;
    std::vector<std::string> args = {"console", std::to_string(code_page), dos_path(TRAIL_BINARY)};
    for (const std::string& log : logs) args.push_back(dos_path(log));
    trail_process helper(args, on_console);
    // The helper must show "last" before the key is typed, or trail may not have reached the end
    // of the log.
    bool shown = helper.wait_until([&] { return without_escapes(helper.shown).find("last") != std::string::npos; });
    EXPECT_TRUE(shown) << helper.shown;
    helper.type(key);
    EXPECT_EQ(helper.wait_exit(), 0);
    EXPECT_TRUE(read_report(helper.shown, report)) << helper.shown;
    EXPECT_EQ(report.exit_code, 0);
    if (raw) *raw = helper.shown;
    return without_escapes(helper.shown);
}

std::string run_on_console(int code_page, const std::string& log, const char* key, console_report& report,
                           std::string* raw) {
    // Wraps the single log in a vector.
    return run_on_console(code_page, std::vector<std::string>{log}, key, report, raw);
}
