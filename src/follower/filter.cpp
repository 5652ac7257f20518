// Following with filters (-e, -x): a file's bytes are taken a line at a
// time, and a line goes out only when the filters keep it. A line is
// decided when its line feed comes and held until then, up to line_most
// bytes; a longer one is decided on those, and the rest of it goes with
// them. What goes out of a kept line is what would have gone out without
// filters: its bytes as they are into a pipe (after its file's header among
// several files), its 255-byte pieces as a console shows them.
#include <cstring>

#include "follower/follower.h"

namespace {

// The most of a file one turn takes into a pipe, as without filters. On a
// console a turn goes on until its batch is full, so that kept lines go
// out in writes as large as without patterns, up to hidden_turn_most when
// the filters hide most of them.
const std::size_t turn_most = read_block_size;
const std::size_t hidden_turn_most = 16 * read_block_size;

bool turn_goes_on(const follow_state& state, const shown_batch& batch, std::size_t taken) {
    if (state.raw_output) return taken < turn_most;
    return taken < hidden_turn_most && batch_has_room(batch);
}

bool ends_line(const followed_file& file, const char* chunk, std::size_t length) {
    if (length == 0) return false;
    if (!is_utf16(file.reading.encoding)) return chunk[length - 1] == '\n';
    if (length < 2) return false;
    bool little_endian = file.reading.encoding == encoding_utf16le;
    return chunk[length - 2] == (little_endian ? '\n' : 0) && chunk[length - 1] == (little_endian ? 0 : '\n');
}

// The colours of -m marks, in the order given, round again after the last;
// what an -e pattern matched is bold red, as grep shows it.
const char* const mark_colours[] = {"\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[36m", "\x1b[35m", "\x1b[34m"};
const char shown_match_colour[] = "\x1b[1;31m";

}  // namespace

bool paints_lines(const follow_state& state) {
    return !state.raw_output && (state.paint_shown || state.paint_marks);
}

void begin_painted_line(follow_state& state, followed_file& file, const char* line, std::size_t length,
                        std::int64_t offset) {
    if (!paints_lines(state)) return;
    static std::string scratch, decoded;
    static std::vector<text_cut> cuts;
    static std::vector<mark_span> spans;
    if (length > line_most) length = line_most;
    const char* text = nullptr;
    std::size_t text_length = seen_text(line, length, file.reading.encoding, offset == 0, scratch, decoded, text, &cuts);
    find_marks(*state.filter, text, text_length, state.paint_shown, spans);
    shown_text& shown = file.console->shown;
    shown.spans.clear();
    // The spans are in order and apart, so one pass over the places where
    // sequences were taken out puts each back into the line: a mark starts
    // after a sequence taken out where it starts, and ends before one.
    std::size_t cut = 0, shift = 0;
    auto in_line = [&](std::size_t seen, bool after_cuts_there) {
        while (cut < cuts.size() && (cuts[cut].at < seen || (after_cuts_there && cuts[cut].at == seen))) {
            shift += cuts[cut++].length;
        }
        return static_cast<std::int64_t>(seen + shift);
    };
    for (const mark_span& span : spans) {
        const char* colour = span.colour < 0 ? shown_match_colour : mark_colours[span.colour % 6];
        std::int64_t start = in_line(span.start, true);
        shown.spans.push_back(painted_span{start, in_line(span.end, false), colour});
    }
}

void end_painted_line(followed_file& file) {
    if (!file.console) return;
    shown_text& shown = file.console->shown;
    shown.spans.clear();
    shown.span_at = 0;
    shown.painting = false;
}

namespace {

// Empties the held line; the room a long one took is given back.
void forget_held(held_line& held) {
    held.bytes.clear();
    if (held.bytes.capacity() > read_block_size) held.bytes.shrink_to_fit();
}

// A whole kept line (or its first line_most bytes), painted and shown.
void show_line(follow_state& state, followed_file& file, const char* line, std::size_t length, std::int64_t offset,
               shown_batch& batch) {
    begin_painted_line(state, file, line, length, offset);
    emit_kept(state, file, line, length, offset, offset, batch);
    end_painted_line(file);
}

}  // namespace

void emit_kept(follow_state& state, followed_file& file, const char* bytes, std::size_t length, std::int64_t offset,
               std::int64_t line_start, shown_batch& batch) {
    if (length == 0) return;
    if (state.raw_output) {
        if (state.labelled) add_header(state.headers, file.key, file.name, false, state.pending_output);
        gather_output(state, bytes, length);
        return;
    }
    // The console shows a line in pieces counted from its start, as it
    // would have been read.
    console_side& console = *file.console;
    const file_label* label = state.labelled || state.several ? &console.label : nullptr;
    // A line with nothing to paint that a console shows as it is goes out
    // as it is, as without patterns; a whole line of plain text with marks
    // is painted in one go.
    std::size_t at = 0;
    if (!label && offset == line_start && file.reading.encoding == encoding_bytes &&
        console.shown.pending_length == 0) {
        if (!batch_has_room(batch)) write_batch(state.console_out, batch);
        if (!console.shown.spans.empty()) {
            at = show_painted_line(console.shown, batch, bytes, length, chunk_max);
        } else if (length <= batch_room(batch)) {
            at = show_plain_lines(console.shown, batch, bytes, length, chunk_max);
        }
    }
    std::int64_t piece = static_cast<std::int64_t>(is_utf16(file.reading.encoding) ? utf16_chunk_max : chunk_max);
    while (at < length) {
        std::int64_t into_line = offset + static_cast<std::int64_t>(at) - line_start;
        std::size_t take = static_cast<std::size_t>(piece - into_line % piece);
        if (take > length - at) take = length - at;
        if (!batch_has_room(batch)) write_batch(state.console_out, batch);
        bool starts_file = offset + static_cast<std::int64_t>(at) == 0;
        console.shown.text_pos = into_line;
        show_chunk(console.shown, file.reading.encoding, starts_file, bytes + at, take, batch, label);
        at += take;
    }
}

bool keeps_line(follow_state& state, followed_file& file, const char* line, std::size_t length, std::int64_t offset,
                shown_batch* batch) {
    if (!state.patterns.filters()) return true;  // marks alone: every line is shown
    static std::string scratch, decoded;
    if (length > line_most) length = line_most;
    const char* text = nullptr;
    std::size_t text_length = seen_text(line, length, file.reading.encoding, offset == 0, scratch, decoded, text);
    line_verdict verdict = decide_line(*state.filter, text, text_length);
    if (verdict == line_kept_gave_up && !state.gave_up_said) {
        state.gave_up_said = true;
        if (batch) flush_output(state, *batch);
        std::string note = std::string("trail: the pattern '") + pattern_that_gave_up(*state.filter) +
                           "' ran past its limits on a line; such lines are shown\n";
        console_write(console_error(), note.data(), note.size());
    }
    return verdict != line_hidden;
}

void finish_held_line(follow_state& state, followed_file& file, shown_batch& batch) {
    held_line& held = file.held;
    held.rest_follows = false;
    if (held.bytes.empty()) return;
    if (keeps_line(state, file, held.bytes.data(), held.bytes.size(), held.start, &batch)) {
        show_line(state, file, held.bytes.data(), held.bytes.size(), held.start, batch);
    }
    forget_held(held);
}

std::size_t serve_filtered(follow_state& state, followed_file& file, shown_batch& batch) {
    if (!file.first_lines.empty()) show_first_lines(state, file, batch);
    file.header_due = false;  // a header goes only before kept lines
    held_line& held = file.held;
    std::size_t taken = 0;
    while (turn_goes_on(state, batch, taken)) {
        const char* chunk = nullptr;
        std::size_t length = next_chunk(state, file, chunk);
        if (length == 0) break;
        taken += length;
        std::int64_t offset = read_position(state, file) - static_cast<std::int64_t>(length);
        // The text starts again (a truncation, the next file): what was
        // held of the last one is all there will be of its line.
        if (offset == 0) finish_held_line(state, file, batch);
        bool whole = ends_line(file, chunk, length);
        if (held.rest_follows) {
            if (held.rest_shown) emit_kept(state, file, chunk, length, offset, held.start, batch);
            if (whole) held.rest_follows = false;
            continue;
        }
        if (held.bytes.empty() && whole) {
            // The usual line: one chunk, decided where it lies.
            if (keeps_line(state, file, chunk, length, offset, &batch)) {
                show_line(state, file, chunk, length, offset, batch);
            }
            continue;
        }
        if (held.bytes.empty()) held.start = offset;
        held.bytes.append(chunk, length);
        leave_slack(held.bytes);
        if (whole) {
            finish_held_line(state, file, batch);
        } else if (held.bytes.size() >= line_most) {
            bool kept = keeps_line(state, file, held.bytes.data(), held.bytes.size(), held.start, &batch);
            if (kept) show_line(state, file, held.bytes.data(), held.bytes.size(), held.start, batch);
            forget_held(held);
            held.rest_follows = true;
            held.rest_shown = kept;
        }
    }
    if (state.raw_output) {
        // Among several files small outputs are gathered until the wait.
        if (!state.several) flush_output(state, batch);
    } else if (!state.several || !batch_has_room(batch)) {
        write_batch(state.console_out, batch);
    }
    return taken;
}
