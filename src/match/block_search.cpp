// Finding, in a block of whole lines, the lines that may be kept, at the
// speed of a byte search rather than a match per line.
//
// A pattern with plain text every match holds (needle.cpp) is looked for
// by the rarest byte of that text, with memchr: a line is a candidate when
// the text is there as it stands, or when the byte is there and so is an
// escape sequence (its seen text is not its bytes). Any other pattern
// searches the block as one text with the engine (^ and $ at every line),
// and its candidates are the lines its matches start in, and every line
// that holds an escape sequence.
//
// A match of the block may run on past its line (\s+ takes line feeds):
// its line is a candidate all the same, decided alone, and the search goes
// on from the next line, never from the match's end.
#include <cstring>

#include "match/compiled.h"

namespace {

// A rare byte that turns up in this many lines of a block without the
// needle is common in this log: the engine does better.
const std::size_t misses_most = 32;

// The start of the line holding offset at, not before from (a line start).
std::size_t line_start_of(const char* block, std::size_t from, std::size_t at) {
    for (std::size_t i = at; i > from; --i) {
        if (block[i - 1] == '\n') return i;
    }
    return from;
}

std::size_t line_end_of(const char* block, std::size_t length, std::size_t at) {
    const void* feed = std::memchr(block + at, '\n', length - at);
    return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - block) + 1 : length;
}

// The first escape byte at or after from. A search made from an earlier
// line still holds while what it found is at or after this one.
std::size_t next_escape(line_matcher& matcher, const char* block, std::size_t length, std::size_t from) {
    if (!matcher.escape_known || matcher.escape_at < from) {
        const void* escape = std::memchr(block + from, 0x1B, length - from);
        matcher.escape_at = escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - block) : length;
        matcher.escape_known = true;
    }
    return matcher.escape_at;
}

// Where the next line that may hold the needle lies, at or after from:
// length when there is none, from when the byte proves common here (and
// the engine takes over).
std::size_t next_needle_line(line_matcher& matcher, compiled_pattern& pattern, const char* block,
                             std::size_t length, std::size_t from) {
    const std::string& needle = pattern.needle.text;
    const std::size_t rare_at = pattern.needle.first;
    const char rare = needle[rare_at];
    for (std::size_t at = from; at < length;) {
        const void* found = std::memchr(block + at, rare, length - at);
        if (!found) return length;
        std::size_t hit = static_cast<std::size_t>(static_cast<const char*>(found) - block);
        std::size_t start = hit - rare_at;
        if (hit >= from + rare_at && start + needle.size() <= length &&
            std::memcmp(block + start, needle.data(), needle.size()) == 0) {
            return start;
        }
        at = hit + 1;
        if (hit < pattern.clean_until) continue;  // a line already known to be plain
        if (++pattern.misses > misses_most) {
            pattern.needle.text.clear();
            return from;
        }
        std::size_t line_start = line_start_of(block, from, hit);
        std::size_t line_end = line_end_of(block, length, hit);
        if (next_escape(matcher, block, length, line_start) < line_end) return hit;
        pattern.clean_until = line_end;
    }
    return length;
}

// Where the engine's next match in the block starts, at or after from.
std::size_t next_engine_hit(line_matcher& matcher, compiled_pattern& pattern, const char* block, std::size_t length,
                            std::size_t from) {
    std::size_t at = length;
    match_outcome outcome = run_pattern(matcher, pattern, pattern.block_code, block, length, from, at);
    if (outcome == not_matched) return length;
    if (outcome == gave_up) return from;  // decided alone, where limits are per line
    return at;
}

}  // namespace

void new_block(line_matcher& matcher) {
    matcher.escape_known = false;
    for (compiled_pattern& pattern : matcher.shown) {
        pattern.hit_known = false;
        pattern.clean_until = 0;
        pattern.misses = 0;
    }
}

std::size_t next_candidate_line(line_matcher& matcher, const char* block, std::size_t length, std::size_t from) {
    if (from >= length) return length;
    if (matcher.line_by_line) return from;
    std::size_t first = length;
    bool engine_searched = false;
    for (compiled_pattern& pattern : matcher.shown) {
        if (!pattern.hit_known || pattern.hit_at < from) {
            pattern.hit_known = true;
            pattern.hit_at = pattern.needle.text.empty() ? next_engine_hit(matcher, pattern, block, length, from)
                                                    : next_needle_line(matcher, pattern, block, length, from);
        }
        if (pattern.hit_at < first) first = pattern.hit_at;
        engine_searched = engine_searched || pattern.needle.text.empty();
    }
    if (engine_searched) {
        std::size_t escape = next_escape(matcher, block, length, from);
        if (escape < first) first = escape;
    }
    if (first >= length) return length;
    return line_start_of(block, from, first);
}
