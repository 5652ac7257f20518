// What goes out for the followed files: their bytes as they are into a pipe
// or a file, their chunks as a console shows them, and the status texts.
//
// With several files, each file's output is told apart (shown/labels.h):
// into a pipe by a header whenever the bytes come from another file than
// the last, on a console by a label on every line. A file's turn takes one
// read block of it (or, just opened, everything up to the end it had), so
// that a file written flat out cannot hold up the others; small outputs of
// many files are gathered into fewer writes.
#include "follower/follower.h"

namespace {

const char waiting_message[] = "Waiting for file to be created ...";
// The blanking line is three spaces more than the message is long (where
// the console is that wide), then back to the line start.
const std::size_t blanking_columns = 37;
// Among several files, for one that is waited for while others are shown.
const char waited_for_text[] = "Waiting for file to be created ...\r\n";
// For a file that is there but cannot be opened now.
const char refused_text[] = ": too many open files; trying again";

// Into a pipe, writes that gather past this go out at once.
const std::size_t gathered_most = 64 * 1024;

// Says a problem with the output on standard error, as a whole line.
void say_output_problem(const char* what, const write_problem& problem) {
    std::string line = std::string("trail: ") + what + ": " + problem.reason + "\n";
    console_write(console_error(), line.data(), line.size());
}

// To a pipe or a file nothing may be lost. A full disk is said once and
// the write tried again until it goes through, trail keeping its place; a
// write that can never pass (no standard output, an I/O error) is said, and
// trail ends with 1: a failure is never passed off as success.
void write_everything(const follow_state& state, const char* bytes, std::size_t length) {
    bool said_full = false;
    for (;;) {
        write_problem problem;
        std::size_t written = console_write(state.console_out, bytes, length, &problem);
        bytes += written;
        length -= written;
        if (length == 0) return;
        if (problem.stop == write_refused) {
            say_output_problem("cannot write to standard output", problem);
            end_status();
            end_process(1);
        }
        if (problem.stop == write_no_room && !said_full) {
            said_full = true;
            say_output_problem("standard output is full, trying again", problem);
        }
        pause_ms(100);
    }
}

void write_gathered(follow_state& state) {
    if (state.pending_output.empty()) return;
    write_everything(state, state.pending_output.data(), state.pending_output.size());
    state.pending_output.clear();
}

void write_status(const follow_state& state, const char* text, std::size_t length) {
    if (state.status_out != no_handle) console_write(state.status_out, text, length);
}

// Into a pipe: what can be read now, all in one write (nothing is added to
// the bytes), after the file's header among several files.
std::size_t serve_into_pipe(follow_state& state, followed_file& file) {
    const char* bytes = nullptr;
    std::size_t length = read_available(state, file, bytes);
    if (!state.labelled) {
        if (length > 0) write_everything(state, bytes, length);
        return length;
    }
    if (length > 0 || file.header_due) add_header(state.headers, file.key, file.name, file.header_due, state.pending_output);
    file.header_due = false;
    gather_output(state, bytes, length);
    return length;
}

// On a console each chunk is ended as a line: the chunks there are go out
// together, each shown as on its own, in batches of about 32 KiB (on
// Windows a write is a round trip to the console host). Among several
// files each line begins with its file's label.
std::size_t serve_on_console(follow_state& state, followed_file& file, shown_batch& batch) {
    std::size_t taken = 0;
    console_side& console = *file.console;
    // Among several files even unlabelled lines (-q) get an empty label: a
    // colour one log leaves on is still reset before another's line.
    const file_label* label = state.labelled || state.several ? &console.label : nullptr;
    while (batch_has_room(batch)) {
        // Whole lines of plain text show as they are: copied together, not
        // a chunk at a time.
        shown_text& text = console.shown;
        if (!label && file.reading.encoding == encoding_bytes && text.pending_length == 0) {
            const char* bytes = nullptr;
            std::size_t held = read_ahead_held(state, file, bytes);
            std::size_t room = batch_room(batch);
            std::size_t plain = show_plain_lines(text, batch, bytes, held < room ? held : room, chunk_max);
            if (plain > 0) {
                take_read_ahead(file, plain);
                taken += plain;
                continue;
            }
        }
        const char* chunk = nullptr;
        std::size_t length = next_chunk(state, file, chunk);
        if (length == 0) break;
        taken += length;
        // A chunk at offset 0 starts the file's text (a new file, or the
        // same one after a truncation).
        bool starts_file = read_position(state, file) == static_cast<std::int64_t>(length);
        show_chunk(console.shown, file.reading.encoding, starts_file, chunk, length, batch, label);
    }
    // One file's batch goes out as it is; among several, lines of other
    // files may join it until it is full or the follower waits.
    if (!state.several || !batch_has_room(batch)) write_batch(state.console_out, batch);
    return taken;
}

}  // namespace

std::size_t serve_file(follow_state& state, followed_file& file, shown_batch& batch) {
    state.turn_limited = state.files.size() > 1;
    state.turn_reads = 0;
    state.turn_over = false;
    std::size_t taken = 0;
    for (;;) {
        std::size_t got = state.filter        ? serve_filtered(state, file, batch)
                          : state.raw_output ? serve_into_pipe(state, file)
                                             : serve_on_console(state, file, batch);
        if (got == 0) {
            // Read to the end there is now: nothing more until it changes.
            if (!state.turn_over) file.ready = false;
            break;
        }
        taken += got;
        after_data(state, file);
        // One file alone: back to the loop after each batch, as it reads on.
        if (!state.turn_limited || file.watched_file == no_handle) break;
    }
    return taken;
}

void gather_output(follow_state& state, const char* bytes, std::size_t length) {
    if (state.pending_output.size() + length > gathered_most) {
        write_gathered(state);
        write_everything(state, bytes, length);
    } else {
        state.pending_output.append(bytes, length);
    }
}

void flush_output(follow_state& state, shown_batch& batch) {
    if (state.raw_output) {
        write_gathered(state);
    } else {
        write_batch(state.console_out, batch);
    }
}

void show_waiting_message(follow_state& state, shown_batch& batch) {
    flush_output(state, batch);
    if (state.status_out == no_handle) return;
    std::size_t width;
    std::string line = fit_status(waiting_message, 0, 0, status_columns(state.status_out), "", width);
    // A file that is there but cannot be opened for want of a descriptor
    // is not waited for: said as it is.
    for (const followed_file& file : state.files) {
        if (!file.short_of_descriptors) continue;
        line = status_naming(state.status_out, "Cannot open ", file.name, refused_text, width);
        break;
    }
    show_status(state.status_out, line, width);
}

void show_blanking_line(follow_state& state, shown_batch& batch) {
    flush_output(state, batch);
    if (state.status_out == no_handle) return;
    std::size_t columns = status_columns(state.status_out);
    blank_status(state.status_out, columns < blanking_columns ? columns : blanking_columns);
}

void show_file_waited_for(follow_state& state, followed_file& file, shown_batch& batch) {
    std::size_t width;
    if (file.short_of_descriptors && state.raw_output) {
        // An error the user must hear of: on standard error, wherever it goes.
        std::string line = "trail: cannot open " + shown_form(file.name, width) + refused_text + "\n";
        write_gathered(state);
        console_write(console_error(), line.data(), line.size());
        return;
    }
    if (state.raw_output) {
        // Kept off the output: on standard error, when that is a console.
        if (state.status_out == no_handle) return;
        std::string line = "==> " + shown_form(file.name, width) + " <== " + waited_for_text;
        write_gathered(state);
        write_status(state, line.data(), line.size());
        return;
    }
    // On a console, a line under its label.
    std::string line =
        file.short_of_descriptors ? std::string("Cannot open") + refused_text + "\r\n" : std::string(waited_for_text);
    shown_text plain;
    plain.highlight = state.highlight;
    plain.wide_console = state.wide_console;
    plain.plain = state.plain_console;
    if (!batch_has_room(batch)) write_batch(state.console_out, batch);
    show_chunk(plain, encoding_bytes, false, line.data(), line.size(), batch, &file.console->label);
}

void name_changed(follow_state& state) {
    if (!state.labelled || state.raw_output) return;
    std::vector<label_request> requests;
    requests.reserve(state.files.size());
    for (followed_file& file : state.files) {
        if (file.duplicate) continue;
        std::size_t last = static_cast<std::size_t>(last_part(file.name.c_str()) - file.name.c_str());
        requests.push_back(label_request{&file.name, last, &file.console->label});
    }
    make_labels(requests, state.highlight && state.label_colours);
}
