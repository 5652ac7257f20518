// Running trail.exe on wine's console through the helper, and reading what
// the console showed: shared by the wine tests.
#pragma once

#include <string>
#include <vector>

// text with every from replaced by to.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// The Windows path of a file here, as wine maps it (Z: is the root).
std::string dos_path(const std::string& path);

// What wine's console showed, its escape sequences taken out.
std::string without_escapes(const std::string& raw);

// The helper's report: the console's code page before and after the
// program it ran, its output mode before, during and after, and the
// program's exit code.
struct console_report {
    int page_before = -1, page_after = -1, exit_code = -1;
    unsigned long mode_before = 0, mode_during = 0, mode_after = 0;
};

// Runs trail.exe on the logs through the helper, on a console with the given
// code page, until it shows "last"; then ends it with key. Returns what the
// console showed, escape sequences taken out, and the helper's report (raw:
// what it showed as it was).
std::string run_on_console(int code_page, const std::vector<std::string>& logs, const char* key,
                           console_report& report, std::string* raw = nullptr);
std::string run_on_console(int code_page, const std::string& log, const char* key, console_report& report,
                           std::string* raw = nullptr);
