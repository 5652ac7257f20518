// Painting marks: the colour sequence that begins a marked stretch of a
// line, and at its end a reset and the line's own colours again, so that a
// log's colour resumes right after the marked text. A mark cut by the end
// of a 255-byte piece is ended there and begun again after the next
// piece's label. A whole line of plain text is painted in one go.
#include <cstring>

#include "shown/shown.h"

namespace {

// The shortest reset (no parameter is 0): a mark ends with it, and on a
// log where most lines hold a mark every byte counts.
const char colours_reset[] = "\x1b[m";

std::size_t put_end(const shown_text& state, char* out) {
    std::memcpy(out, colours_reset, sizeof colours_reset - 1);
    std::memcpy(out + sizeof colours_reset - 1, state.colour, state.colour_length);
    return sizeof colours_reset - 1 + state.colour_length;
}

// A mark's colour sequence, put at out; its length.
std::size_t put_colour(const char* colour, char* out) {
    std::size_t length = std::strlen(colour);
    std::memcpy(out, colour, length);
    return length;
}

}  // namespace

std::size_t paint_before(shown_text& state, std::int64_t pos, char* out) {
    std::size_t used = 0;
    const std::vector<painted_span>& spans = state.spans;
    while (state.span_at < spans.size() && spans[state.span_at].end <= pos) {
        if (state.painting) used += put_end(state, out + used);
        state.painting = false;
        ++state.span_at;
    }
    if (!state.painting && state.span_at < spans.size() && spans[state.span_at].start <= pos) {
        used += put_colour(spans[state.span_at].colour, out + used);
        state.painting = true;
    }
    return used;
}

std::int64_t next_paint_change(const shown_text& state) {
    if (state.span_at >= state.spans.size()) return INT64_MAX;
    const painted_span& span = state.spans[state.span_at];
    return state.painting ? span.end : span.start;
}

std::size_t paint_colour(const shown_text& state, char* out) {
    if (!state.painting) return 0;
    return put_colour(state.spans[state.span_at].colour, out);
}

std::size_t paint_stop(shown_text& state, char* out) {
    if (!state.painting) return 0;
    state.painting = false;
    return put_end(state, out);
}

namespace {

// Copies the plain text bytes[0, length) (printable ASCII and tabs) to out;
// false if it holds any other byte.
bool copy_plain(const unsigned char* bytes, std::size_t length, char* out) {
    std::size_t at = 0;
    while (at < length) {
        at += copy_printable(bytes + at, length - at, out + at);
        if (at == length) break;
        if (bytes[at] != '\t') return false;
        out[at++] = '\t';
    }
    return true;
}

}  // namespace

std::size_t show_painted_line(const shown_text& state, shown_batch& batch, const char* line, std::size_t length,
                              std::size_t chunk_most) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line);
    if (length == 0 || bytes[length - 1] != '\n') return 0;
    std::size_t text_end = length - 1;
    if (text_end > 0 && bytes[text_end - 1] == '\r') --text_end;
    if (text_end >= chunk_most) return 0;
    std::size_t end_length = sizeof colours_reset - 1 + state.colour_length;
    if (batch_room(batch) < length + state.spans.size() * (sequence_max + end_length)) return 0;
    char* out = batch.bytes + batch.used;
    std::size_t used = 0;
    std::size_t at = 0;
    bool painted = false;
    for (const painted_span& span : state.spans) {
        std::size_t start = static_cast<std::size_t>(span.start);
        std::size_t end = static_cast<std::size_t>(span.end);
        if (end > text_end) end = text_end;
        if (start < at || start >= end) continue;
        if (!copy_plain(bytes + at, start - at, out + used)) return 0;
        used += start - at;
        used += put_colour(span.colour, out + used);
        if (!copy_plain(bytes + start, end - start, out + used)) return 0;
        used += end - start;
        used += put_end(state, out + used);
        at = end;
        painted = true;
    }
    if (!copy_plain(bytes + at, text_end - at, out + used)) return 0;
    used += text_end - at;
    std::memcpy(out + used, line + text_end, length - text_end);
    used += length - text_end;
    if (state.wide_console && batch.run_count == 0) batch.runs[batch.run_count++] = text_run{false, batch.used};
    batch.used += used;
    if (painted) batch.colours_left_on = true;
    return length;
}
