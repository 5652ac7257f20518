// Reading trail's command line: options (those tail users type by habit,
// or a count as the first argument), then the names of the files to follow.
#pragma once

#include <cstdint>
#include <string>

#include "follower/follower.h"
#include "front/option_values.h"

enum command_line_verdict {
    follow_requested,  // follow_state holds the files' index and what to show first
    help_requested,    // --help, or -h alone
    version_requested, // --version
    no_file_named,     // nothing to follow: show the usage
    usage_error,       // an option trail does not know, or one missing its value: problem, then the usage
    bad_value,         // an option's value cannot be used: problem says which and why
};

const std::int32_t default_line_count = 20;
// ring_size is the count plus one and must fit a signed 32-bit integer.
const std::int64_t largest_line_count = INT32_MAX - 1;

extern const char usage_text[];
// "trail X.Y.Z" and a line feed.
extern const char version_text[];

// Fills arg_list, arg_count, file_arg_index (the first file's name; every
// argument from there on names a file) and what to show first and how of
// state from the command line.
//
// A first argument that begins with a hyphen and is none of the options is
// the count option, whatever follows the hyphen (0 or no digits mean 20).
// Options are read after it as anywhere, except that an argument that does
// not read as options (-odd.log) is then the first file. Otherwise options
// are read until the first argument that is not one (or after --), as tail
// reads them: -n N, -c N, -f, -F, -q, -v, -s N, their long forms,
// --pid=PID; short ones may be combined (-fn 50, -n50). problem: the one
// line to show for usage_error and bad_value; with follow_requested, the
// one to show should the line count's offsets not fit in memory.
command_line_verdict read_command_line(int argc, char** argv, follow_state& state, std::string& problem);
