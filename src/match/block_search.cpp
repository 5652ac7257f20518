// Finding, in a block of whole lines, the lines that may be kept, at the
// speed of the engine's own search rather than a match per line: each -e
// pattern searches the block as one text (^ and $ at every line), and only
// the lines its matches start in are decided alone. A line holding an
// escape sequence is decided alone too: its seen text is not its bytes.
//
// A match of the block may run on past its line (\s+ takes line feeds):
// its line is a candidate all the same, decided alone, and the search goes
// on from the next line, never from the match's end.
#include <cstring>

#include "match/compiled.h"

namespace {

// The start of the line holding offset at, not before from (a line start).
std::size_t line_start_of(const char* block, std::size_t from, std::size_t at) {
    for (std::size_t i = at; i > from; --i) {
        if (block[i - 1] == '\n') return i;
    }
    return from;
}

}  // namespace

void new_block(line_matcher& matcher) {
    matcher.escape_known = false;
    for (compiled_pattern& pattern : matcher.shown) pattern.hit_known = false;
}

std::size_t next_candidate_line(line_matcher& matcher, const char* block, std::size_t length, std::size_t from) {
    if (from >= length) return length;
    if (matcher.line_by_line) return from;
    // A search made from an earlier line still holds while what it found
    // is at or after this one.
    if (!matcher.escape_known || matcher.escape_at < from) {
        const void* escape = std::memchr(block + from, 0x1B, length - from);
        matcher.escape_at = escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - block) : length;
        matcher.escape_known = true;
    }
    std::size_t first = matcher.escape_at;
    for (compiled_pattern& pattern : matcher.shown) {
        if (!pattern.hit_known || pattern.hit_at < from) {
            std::size_t at = length;
            match_outcome outcome = run_pattern(matcher, pattern, pattern.block_code, block, length, from, at);
            if (outcome == not_matched) at = length;
            if (outcome == gave_up) at = from;  // decided alone, where limits are per line
            pattern.hit_at = at;
            pattern.hit_known = outcome != gave_up;
        }
        if (pattern.hit_at < first) first = pattern.hit_at;
    }
    if (first >= length) return length;
    return line_start_of(block, from, first);
}
