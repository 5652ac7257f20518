// trail's entry: read the command line, start the follower thread, then
// serve the keyboard until the program is ended.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "follower/follower.h"
#include "front/command_line.h"
#include "front/keyboard.h"

namespace {

void write_text(console_handle handle, const char* text) { console_write(handle, text, std::strlen(text)); }

int refuse(const std::string& problem) {
    write_text(console_error(), (problem + "\n").c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    follow_state& state = shared_follow_state;
    state.console_out = console_output();
    argv = command_line_arguments(argc, argv);

    std::string problem;
    switch (read_command_line(argc, argv, state, problem)) {
        case help_requested:
            write_text(state.console_out, usage_text);
            return 0;
        case version_requested:
            write_text(state.console_out, version_text);
            return 0;
        case no_file_named:
            write_text(console_error(), usage_text);
            return 2;
        case usage_error:
            write_text(console_error(), (problem + "\n").c_str());
            write_text(console_error(), usage_text);
            return 2;
        case bad_value:
            return refuse(problem);
        case follow_requested:
            break;
    }

    // A pattern that does not compile is said before anything is shown.
    line_matcher* matcher = nullptr;
    if (state.patterns.any()) {
        std::string bad;
        matcher = compile_patterns(state.patterns, bad);
        if (!matcher) return refuse(bad);
    }

    state.offset_ring = static_cast<std::int64_t*>(std::malloc(sizeof(std::int64_t) * static_cast<std::size_t>(state.ring_size)));
    if (!state.offset_ring) return refuse(problem);

    // On a console the status lines go with the chunks; when the chunks go
    // to a pipe or file they must not be mixed in there, so they go to
    // standard error if that is a console, else nowhere.
    state.raw_output = !is_console(state.console_out);
    if (!state.raw_output) {
        state.status_out = state.console_out;
    } else if (is_console(console_error())) {
        state.status_out = console_error();
    }

    // Followers of many files need many descriptors: the soft limit is
    // often 1,024.
    raise_open_file_limit(argc - state.file_arg_index);
    // Labels of several files are plain where the user asks for no colour
    // (no-color.org).
    const char* no_color = std::getenv("NO_COLOR");
    state.label_colours = !no_color || !*no_color;
    // A dumb terminal (an editor's shell buffer) renders no sequence at all:
    // no colour, attribute or cursor movement goes to it, and a log's own
    // sequences show as text, like its other controls.
    const char* term = std::getenv("TERM");
    bool dumb = term && std::strcmp(term, "dumb") == 0;

    set_control_handler(quit_program);
    set_suspend_handler(before_suspend);
    // From here on the program ends only through quit_program, which puts
    // the console's modes back.
    if (!state.raw_output) {
        state.highlight = !dumb && render_escape_sequences(state.console_out);
        state.plain_console = dumb;
        if (dumb) state.label_colours = false;
        state.wide_console = console_takes_wide_text(state.console_out);
        // Marks are asked for, so they show even with NO_COLOR; the -e
        // matches are coloured as grep colours them.
        state.paint_marks = state.highlight && !state.patterns.marked.empty();
        state.paint_shown = state.highlight && state.label_colours && !state.patterns.shown.empty();
    }
    // Marks alone add nothing into a pipe: every line goes out as it is.
    if (state.patterns.filters() || state.paint_marks || state.paint_shown) state.filter = matcher;
    start_thread(follow_file);
    // Into a pipe the keyboard is the reader's (a pager's): trail leaves the
    // terminal's mode alone, and Ctrl+C ends it as it ends the pipeline.
    run_keyboard_loop(!is_pipe(state.console_out));
}
