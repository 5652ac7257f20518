// The command line: `trail [-N] FILE...` as ever, and the options of tail
// that its users type by habit (`trail -n 100 -f app.log`), read from a
// table.
#include "front/command_line.h"

#include <cstring>

const char usage_text[] =
    "usage: trail [-N] [OPTION]... [--] FILE...\n"
    "Shows the last N lines of each FILE (20 when N is left out or 0), then\n"
    "whatever is appended to it, as soon as it is. Waits for a FILE to be created,\n"
    "and follows it through truncation and rotation. With * or ? in its last part\n"
    "(quoted), FILE follows the newest match, then each file that comes to match.\n"
    "  -n, --lines=N         the last N lines; +N: from line N on\n"
    "  -c, --bytes=N         the last N bytes; +N: from byte N on\n"
    "  -e, --grep=PATTERN    only lines that match a PATTERN (Perl-style regex)\n"
    "  -x, --hide=PATTERN    no line that matches a PATTERN (both repeatable)\n"
    "  -m, --mark=PATTERN    show what matches in a colour of its own (repeatable)\n"
    "  -i, --ignore-case     patterns ignore case;  -Q, --literal: plain text\n"
    "  -q, --quiet           no headers or labels, even among several files\n"
    "  -v, --verbose         headers or labels, even for one file\n"
    "  -s, --sleep-interval=S  seconds between looks where trail must poll (0.1)\n"
    "      --pid=PID         end once process PID has ended and its lines are shown\n"
    "  -f, -F, --follow, --retry   accepted: trail always follows by name and waits\n"
    "      --help, --version\n"
    "Several files: on a terminal each line has its file's label; into a pipe\n"
    "each file's output follows a header, ==> FILE <==\n"
    "Examples: trail -n 100 app.log       trail -50 -e ERROR -e FATAL app.log\n"
    "          trail -n0 /var/log/*.log   trail -x 'GET /health' access.log\n"
    "          trail -m req-7f3a app.log  make & trail --pid=$! build.log\n"
    "Keys: q, x or Ctrl+C quit; + sets the console buffer to the largest window.\n";

const char version_text[] = "trail " TRAIL_VERSION "\n";

namespace {

enum option_id { opt_lines, opt_bytes, opt_follow, opt_follow_as, opt_retry, opt_quiet, opt_verbose, opt_sleep,
                 opt_pid, opt_grep, opt_hide, opt_mark, opt_ignore_case, opt_literal, opt_help, opt_version };

enum value_need { no_value, needs_value, may_have_value };

struct option_entry {
    char short_name;        // 0: long form only
    const char* long_name;  // null: short form only
    value_need value;
    option_id id;
};

const option_entry options[] = {
    {'n', "lines", needs_value, opt_lines},
    {'c', "bytes", needs_value, opt_bytes},
    {'f', "follow", may_have_value, opt_follow_as},
    {'F', nullptr, no_value, opt_follow},
    {0, "retry", no_value, opt_retry},
    {'q', "quiet", no_value, opt_quiet},
    {0, "silent", no_value, opt_quiet},
    {'v', "verbose", no_value, opt_verbose},
    {'s', "sleep-interval", needs_value, opt_sleep},
    {0, "pid", needs_value, opt_pid},
    {'e', "grep", needs_value, opt_grep},
    {'x', "hide", needs_value, opt_hide},
    {'m', "mark", needs_value, opt_mark},
    {'i', "ignore-case", no_value, opt_ignore_case},
    {'Q', "literal", no_value, opt_literal},
    {0, "help", no_value, opt_help},
    {0, "version", no_value, opt_version},
};

const option_entry* short_option(char letter) {
    for (const option_entry& option : options) {
        if (option.short_name == letter && letter != 0) return &option;
    }
    return nullptr;
}

const option_entry* long_option(const char* name, std::size_t length) {
    for (const option_entry& option : options) {
        if (option.long_name && std::strlen(option.long_name) == length &&
            std::strncmp(option.long_name, name, length) == 0) {
            return &option;
        }
    }
    return nullptr;
}

// Whether the argument is read as options: -- and long options, or a
// hyphen and a letter of a short option. Anything else that begins with a
// hyphen, first, is the count option of old.
bool is_option(const char* argument) {
    if (argument[0] != '-') return false;
    if (argument[1] == '-') return true;
    return short_option(argument[1]) != nullptr;
}

// Whether an argument after a first-place count reads as short options:
// each letter one of them, up to one that takes the rest as its value.
bool is_short_group(const char* argument) {
    for (const char* letter = argument + 1; *letter; ++letter) {
        const option_entry* option = short_option(*letter);
        if (!option) return false;
        if (option->value == needs_value) return true;
    }
    return true;
}

std::string quoted(const char* text) { return "'" + std::string(text).substr(0, 200) + "'"; }

// What is said should the count's line offsets not fit in memory, naming
// the count as it was given.
std::string memory_refusal(const char* count) {
    return "trail: bad line count " + quoted(count) + ": not enough memory for that many lines";
}

// Takes the count option -N (a hyphen, then what atol reads: 0 or no
// digits mean 20); false with problem set when it cannot be held.
bool take_count(const char* argument, follow_state& state, std::string& problem) {
    std::int64_t count = parse_count(argument + 1);
    if (count < 0 || count > largest_line_count) {
        problem = "trail: bad line count " + quoted(argument) +
                  ": the count must be a whole number from 0 to 2147483646";
        return false;
    }
    if (count == 0) count = default_line_count;
    state.ring_size = static_cast<std::int32_t>(count + 1);
    problem = memory_refusal(argument);
    return true;
}

// Takes one option and its value; false with problem set when it cannot be
// used.
bool take_option(const option_entry& option, const char* value, follow_state& state, std::string& problem,
                 command_line_verdict& verdict) {
    std::int64_t number = 0;
    bool plus = false;
    switch (option.id) {
        case opt_lines:
            if (!read_whole_number(value, number, plus) || (!plus && number > largest_line_count)) {
                problem = "trail: bad line count " + quoted(value) +
                          ": the count must be a whole number from 0 to 2147483646, or +N";
                verdict = bad_value;
                return false;
            }
            state.first_shown = plus ? start_from_line : start_last_lines;
            state.first_count = number;
            // Only the last lines need a slot for each line.
            state.ring_size = static_cast<std::int32_t>(plus ? default_line_count + 1 : number + 1);
            problem = memory_refusal(value);
            return true;
        case opt_bytes:
            if (!read_whole_number(value, number, plus)) {
                problem = "trail: bad byte count " + quoted(value) + ": the count must be a whole number, or +N";
                verdict = bad_value;
                return false;
            }
            state.first_shown = plus ? start_from_byte : start_last_bytes;
            state.first_count = number;
            state.ring_size = default_line_count + 1;
            return true;
        case opt_follow_as:
            if (value && std::strcmp(value, "name") != 0 && std::strcmp(value, "descriptor") != 0) {
                problem = "trail: --follow takes name or descriptor, not " + quoted(value);
                verdict = usage_error;
                return false;
            }
            return true;
        case opt_follow:
        case opt_retry:
            return true;  // trail always follows by name and waits for the file
        case opt_quiet:
            state.labelling = labels_never;
            return true;
        case opt_verbose:
            state.labelling = labels_always;
            return true;
        case opt_sleep:
            if (!read_seconds(value, state.poll_interval_ms)) {
                problem = "trail: bad sleep interval " + quoted(value) + ": seconds from 0 to 86400, such as 0.5";
                verdict = bad_value;
                return false;
            }
            return true;
        case opt_pid:
            if (!read_whole_number(value, number, plus) || value[0] == '-' || number < 1 || number > INT32_MAX) {
                problem = "trail: bad process ID " + quoted(value);
                verdict = bad_value;
                return false;
            }
            state.end_with_pid = number;
            return true;
        case opt_grep:
            state.patterns.shown.push_back(value);
            return true;
        case opt_hide:
            state.patterns.hidden.push_back(value);
            return true;
        case opt_mark:
            state.patterns.marked.push_back(value);
            return true;
        case opt_ignore_case:
            state.patterns.ignore_case = true;
            return true;
        case opt_literal:
            state.patterns.literal = true;
            return true;
        case opt_help:
            verdict = help_requested;
            return false;
        case opt_version:
            verdict = version_requested;
            return false;
    }
    return true;
}

}  // namespace

command_line_verdict read_command_line(int argc, char** argv, follow_state& state, std::string& problem) {
    state.arg_list = argv;
    state.arg_count = argc;
    state.file_arg_index = 1;
    state.ring_size = default_line_count + 1;
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) return help_requested;

    int index = 1;
    // The count option of old: a first argument with a hyphen that is no
    // option. Options may still follow it (trail -50 -e ERROR app.log), but
    // there an argument that does not read as options names the first file,
    // so that trail -20 -odd.log follows -odd.log as it always has.
    bool after_count = argc >= 2 && argv[1][0] == '-' && !is_option(argv[1]);
    if (after_count) {
        if (argc == 2) {
            state.file_arg_index = 2;
            return no_file_named;
        }
        if (!take_count(argv[1], state, problem)) return bad_value;
        index = 2;
    }

    command_line_verdict verdict = follow_requested;
    while (index < argc) {
        const char* argument = argv[index];
        if (std::strcmp(argument, "--") == 0) {
            ++index;
            break;
        }
        if (argument[0] != '-' || argument[1] == 0) break;  // the first file
        // -N among the options, as in trail -e ERROR -20 app.log.
        if (argument[1] >= '0' && argument[1] <= '9' && argument[std::strspn(argument + 1, "0123456789") + 1] == 0) {
            if (!take_count(argument, state, problem)) return bad_value;
            state.first_shown = start_last_lines;
            ++index;
            continue;
        }
        if (after_count && argument[1] != '-' && !is_short_group(argument)) break;  // a file such as -odd.log
        ++index;
        if (argument[1] == '-') {
            const char* name = argument + 2;
            const char* equals = std::strchr(name, '=');
            std::size_t length = equals ? static_cast<std::size_t>(equals - name) : std::strlen(name);
            const option_entry* option = long_option(name, length);
            if (!option || (equals && option->value == no_value)) {
                problem = "trail: unknown option " + quoted(argument);
                return usage_error;
            }
            const char* value = equals ? equals + 1 : nullptr;
            if (!value && option->value == needs_value) {
                if (index >= argc) {
                    problem = "trail: option " + quoted(argument) + " needs a value";
                    return usage_error;
                }
                value = argv[index++];
            }
            if (!take_option(*option, value, state, problem, verdict)) return verdict;
            continue;
        }
        // Short options, perhaps several in one (-fn50, -fn 50).
        for (const char* letter = argument + 1; *letter; ++letter) {
            const option_entry* option = short_option(*letter);
            if (!option) {
                problem = "trail: unknown option '-" + std::string(1, *letter) + "' in " + quoted(argument);
                return usage_error;
            }
            const char* value = nullptr;
            if (option->value == needs_value) {
                if (letter[1]) {
                    value = letter + 1;
                } else if (index < argc) {
                    value = argv[index++];
                } else {
                    problem = "trail: option '-" + std::string(1, *letter) + "' needs a value";
                    return usage_error;
                }
            }
            if (!take_option(*option, value, state, problem, verdict)) return verdict;
            if (value) break;
        }
    }
    state.file_arg_index = index;
    if (index >= argc) return no_file_named;
    return follow_requested;
}
