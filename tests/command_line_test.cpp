// The command line: the count option's parsing, the options tail users
// type, where the file names are taken from, and the lines that are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "front/command_line.h"

namespace {

struct parsed {
    command_line_verdict verdict;
    std::int32_t ring_size;
    std::int32_t file_arg_index;
    std::unique_ptr<follow_state> state;
    std::string problem;
    // The arguments, which the state points into (a vector moved keeps its
    // strings where they are).
    std::vector<std::string> args;
};

parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "trail");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto state = std::make_unique<follow_state>();
    std::string problem;
    command_line_verdict verdict = read_command_line(static_cast<int>(args.size()), argv.data(), *state, problem);
    EXPECT_EQ(state->arg_list, argv.data());
    return {verdict, state->ring_size, state->file_arg_index, std::move(state), problem, std::move(args)};
}

void expect_follow(std::vector<std::string> args, std::int32_t ring_size, std::int32_t file_arg_index) {
    parsed result = parse(args);
    EXPECT_EQ(result.verdict, follow_requested) << args[0];
    EXPECT_EQ(result.ring_size, ring_size) << args[0];
    EXPECT_EQ(result.file_arg_index, file_arg_index) << args[0];
}

TEST(command_line, count_option_and_file_position) {
    expect_follow({"app.log"}, 21, 1);
    expect_follow({"-5", "app.log"}, 6, 2);
    expect_follow({"-1", "app.log"}, 2, 2);
    expect_follow({"-7x", "app.log"}, 8, 2);
    expect_follow({"-0", "app.log"}, 21, 2);
    expect_follow({"-", "app.log"}, 21, 2);
    expect_follow({"-abc", "app.log"}, 21, 2);
    // Only the first argument can be the option; after the first file every
    // argument names a file, and after the count one that does not read as
    // options is that first file.
    expect_follow({"app.log", "-5"}, 21, 1);
    expect_follow({"-3", "-dashed.log", "ignored"}, 4, 2);
    expect_follow({"-20", "-odd.log"}, 21, 2);
    expect_follow({"-20", "-fz", "a"}, 21, 2);
    // atol's rules after the hyphen: white space, a plus sign.
    expect_follow({"- 12", "app.log"}, 13, 2);
    expect_follow({"-+9", "app.log"}, 10, 2);
    // -h with a file is a count option without digits, like -abc.
    expect_follow({"-h", "app.log"}, 21, 2);
    expect_follow({"-2147483646", "app.log"}, INT32_MAX, 2);
}

TEST(command_line, help_version_and_missing_file) {
    EXPECT_EQ(parse({"--help"}).verdict, help_requested);
    EXPECT_EQ(parse({"-h"}).verdict, help_requested);
    EXPECT_EQ(parse({"--version"}).verdict, version_requested);
    // Options are read up to the first file.
    EXPECT_EQ(parse({"--version", "app.log"}).verdict, version_requested);
    EXPECT_EQ(parse({"-n", "5", "--help"}).verdict, help_requested);
    EXPECT_EQ(parse({}).verdict, no_file_named);
    EXPECT_EQ(parse({"-5"}).verdict, no_file_named);
    EXPECT_EQ(parse({"-"}).verdict, no_file_named);
    EXPECT_EQ(std::string(usage_text).rfind("usage: trail", 0), 0u);
    EXPECT_NE(std::string(usage_text).find("--version"), std::string::npos);
}

TEST(command_line, counts_that_cannot_be_held_are_refused) {
    EXPECT_EQ(parse({"- -1", "app.log"}).verdict, bad_value);
    EXPECT_EQ(parse({"-2147483647", "app.log"}).verdict, bad_value);
    EXPECT_EQ(parse({"-4294967317", "app.log"}).verdict, bad_value);  // 2^32 + 21 wraps to 21 in 32 bits
    EXPECT_EQ(parse({"-99999999999999999999999", "app.log"}).verdict, bad_value);
    EXPECT_NE(parse({"-2147483647", "app.log"}).problem.find("'-2147483647'"), std::string::npos);
}

// The options of tail, alone and combined: what each sets, and where the
// files begin.
TEST(command_line, tail_options) {
    struct row {
        std::vector<std::string> args;
        start_rule rule;
        std::int64_t count;  // lines (as ring_size - 1) or the rule's number
        label_choice labels;
        std::int32_t poll;
        std::int64_t pid;
        std::int32_t first_file;
    };
    const row rows[] = {
        {{"-n", "100", "app.log"}, start_last_lines, 100, labels_among_several, 100, 0, 3},
        {{"-n100", "app.log"}, start_last_lines, 100, labels_among_several, 100, 0, 2},
        {{"--lines=7", "a", "b"}, start_last_lines, 7, labels_among_several, 100, 0, 2},
        {{"--lines", "7", "a"}, start_last_lines, 7, labels_among_several, 100, 0, 3},
        {{"-n", "0", "a"}, start_last_lines, 0, labels_among_several, 100, 0, 3},
        {{"-n", "-3", "a"}, start_last_lines, 3, labels_among_several, 100, 0, 3},
        {{"-n", "+5", "a"}, start_from_line, 5, labels_among_several, 100, 0, 3},
        {{"-c", "300", "a"}, start_last_bytes, 300, labels_among_several, 100, 0, 3},
        {{"--bytes=+2", "a"}, start_from_byte, 2, labels_among_several, 100, 0, 2},
        {{"-fn", "50", "a"}, start_last_lines, 50, labels_among_several, 100, 0, 3},
        {{"-Fqn2", "a"}, start_last_lines, 2, labels_never, 100, 0, 2},
        {{"-f", "-F", "--follow", "--follow=name", "--retry", "a"}, start_last_lines, 20, labels_among_several, 100, 0, 6},
        {{"--quiet", "-v", "a"}, start_last_lines, 20, labels_always, 100, 0, 3},
        {{"--silent", "a"}, start_last_lines, 20, labels_never, 100, 0, 2},
        {{"-s", "0.5", "a"}, start_last_lines, 20, labels_among_several, 500, 0, 3},
        {{"--sleep-interval=2", "a"}, start_last_lines, 20, labels_among_several, 2000, 0, 2},
        {{"--pid=4321", "a"}, start_last_lines, 20, labels_among_several, 100, 4321, 2},
        {{"--pid", "77", "-n", "1", "a"}, start_last_lines, 1, labels_among_several, 100, 77, 5},
        // -- ends the options; after the first file everything is a file.
        {{"-n", "2", "--", "-odd.log", "-n"}, start_last_lines, 2, labels_among_several, 100, 0, 4},
        {{"-q", "a", "-v", "--pid=1"}, start_last_lines, 20, labels_never, 100, 0, 2},
        // -N among the options is the line count.
        {{"-e", "x", "-7", "a"}, start_last_lines, 7, labels_among_several, 100, 0, 4},
        {{"-c", "5", "-0", "a"}, start_last_lines, 20, labels_among_several, 100, 0, 4},
        // Options after a count given first; the later count wins.
        {{"-3", "-e", "ERROR", "-x", "ignored", "app.log"}, start_last_lines, 3, labels_among_several, 100, 0, 6},
        {{"-2", "-e", "hit", "a", "b"}, start_last_lines, 2, labels_among_several, 100, 0, 4},
        {{"-3", "--", "-f"}, start_last_lines, 3, labels_among_several, 100, 0, 3},
        {{"-50", "-n", "10", "a"}, start_last_lines, 10, labels_among_several, 100, 0, 4},
        {{"-50", "-qs2", "--pid=9", "-7", "a"}, start_last_lines, 7, labels_never, 2000, 9, 5},
        {{"-abc", "-n", "+4", "-", "b"}, start_from_line, 4, labels_among_several, 100, 0, 4},
    };
    for (const row& expected : rows) {
        parsed result = parse(expected.args);
        std::string line = ::testing::PrintToString(expected.args);
        ASSERT_EQ(result.verdict, follow_requested) << line << " " << result.problem;
        const follow_state& state = *result.state;
        EXPECT_EQ(state.first_shown, expected.rule) << line;
        if (expected.rule == start_last_lines) {
            EXPECT_EQ(state.ring_size - 1, expected.count) << line;
        } else {
            EXPECT_EQ(state.first_count, expected.count) << line;
        }
        EXPECT_EQ(state.labelling, expected.labels) << line;
        EXPECT_EQ(state.poll_interval_ms, expected.poll) << line;
        EXPECT_EQ(state.end_with_pid, expected.pid) << line;
        EXPECT_EQ(result.file_arg_index, expected.first_file) << line;
    }
}

TEST(command_line, options_misspelt_or_misused_are_refused) {
    const std::vector<std::vector<std::string>> usage_errors = {
        {"--gerp", "a"}, {"--lines5", "a"}, {"--5", "a"}, {"-fz", "a"}, {"-f", "-7x", "a"},
        {"--follow=inode", "a"}, {"--retry=3", "a"}, {"-n"}, {"--pid"},
        {"-20", "--gerp", "a"}, {"-20", "-e"}, {"-20", "-n"}, {"-5", "--lines"},
    };
    for (const auto& args : usage_errors) {
        parsed result = parse(args);
        EXPECT_EQ(result.verdict, usage_error) << ::testing::PrintToString(args);
        EXPECT_EQ(result.problem.rfind("trail: ", 0), 0u) << result.problem;
    }
    EXPECT_EQ(parse({"-20", "-e"}).problem, "trail: option '-e' needs a value");
    // Each refused with a line that quotes the value.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad_values = {
        {{"-n", "ten", "a"}, "ten"}, {{"-n", "2147483647", "a"}, "2147483647"}, {{"-c", "5k", "a"}, "5k"},
        {{"-n", "", "a"}, ""}, {{"-s", "fast", "a"}, "fast"}, {{"-s", "-1", "a"}, "-1"},
        {{"--pid=0", "a"}, "0"}, {{"--pid=-5", "a"}, "-5"}, {{"--pid=x", "a"}, "x"},
    };
    for (const auto& [args, value] : bad_values) {
        parsed result = parse(args);
        EXPECT_EQ(result.verdict, bad_value) << ::testing::PrintToString(args);
        EXPECT_NE(result.problem.find("'" + value + "'"), std::string::npos) << result.problem;
    }
    // A count of lines given up for bytes takes no memory for its lines.
    EXPECT_EQ(parse({"-n", "2000000000", "-c", "5", "a"}).ring_size, 21);
    // Options and no file.
    EXPECT_EQ(parse({"-f", "-n", "5"}).verdict, no_file_named);
}

// The filters' options gather their patterns in the order given.
TEST(command_line, filter_options) {
    parsed result = parse({"-e", "ERROR", "--grep=FATAL", "-x", "health", "--hide", "ping", "-iQ", "-n5", "a"});
    ASSERT_EQ(result.verdict, follow_requested) << result.problem;
    const pattern_request& patterns = result.state->patterns;
    EXPECT_EQ(std::vector<std::string>(patterns.shown.begin(), patterns.shown.end()),
              (std::vector<std::string>{"ERROR", "FATAL"}));
    EXPECT_EQ(std::vector<std::string>(patterns.hidden.begin(), patterns.hidden.end()),
              (std::vector<std::string>{"health", "ping"}));
    EXPECT_TRUE(patterns.ignore_case && patterns.literal);
    EXPECT_EQ(result.ring_size, 6);
    EXPECT_EQ(result.file_arg_index, 10);
    EXPECT_FALSE(parse({"--ignore-case", "--literal", "a"}).state->patterns.any());
    EXPECT_EQ(parse({"-e"}).verdict, usage_error);
}

TEST(command_line, parse_count_reads_like_atol) {
    EXPECT_EQ(parse_count(""), 0);
    EXPECT_EQ(parse_count("abc"), 0);
    EXPECT_EQ(parse_count("42"), 42);
    EXPECT_EQ(parse_count("42abc"), 42);
    EXPECT_EQ(parse_count(" \t\n\v\f\r42"), 42);
    EXPECT_EQ(parse_count("-42"), -42);
    EXPECT_EQ(parse_count("+42"), 42);
    EXPECT_EQ(parse_count("- 42"), 0);
    EXPECT_EQ(parse_count("--42"), 0);
    EXPECT_EQ(parse_count("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_count("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(parse_count("-99999999999999999999"), -INT64_MAX);
}

}  // namespace
