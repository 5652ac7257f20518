// Painting marks: the colour sequence that begins a marked stretch of a
// line, and at its end a reset and the line's own colours again, so that a
// log's colour resumes right after the marked text. A mark cut by the end
// of a 255-byte piece is ended there and begun again after the next
// piece's label.
#include <cstring>

#include "shown/shown.h"

namespace {

const char colours_reset[] = "\x1b[0m";

std::size_t put_end(const shown_text& state, char* out) {
    std::memcpy(out, colours_reset, sizeof colours_reset - 1);
    std::memcpy(out + sizeof colours_reset - 1, state.colour, state.colour_length);
    return sizeof colours_reset - 1 + state.colour_length;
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
        const char* colour = spans[state.span_at].colour;
        std::size_t length = std::strlen(colour);
        std::memcpy(out + used, colour, length);
        used += length;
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
    const char* colour = state.spans[state.span_at].colour;
    std::size_t length = std::strlen(colour);
    std::memcpy(out, colour, length);
    return length;
}

std::size_t paint_stop(shown_text& state, char* out) {
    if (!state.painting) return 0;
    state.painting = false;
    return put_end(state, out);
}
