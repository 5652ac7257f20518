// The compiled patterns, shared by the line decision and the marks
// (patterns.cpp), the search of a block of lines (block_search.cpp), the
// plain text read out of a pattern (needle.cpp) and its byte search
// (plain_search.cpp). Private to this folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <pcre2.h>

#include "match/match.h"

// Plain text read out of a pattern (needle.cpp), and the places in it of
// the bytes looked for first: its rarest (first), and for the byte search
// of a whole pattern (plain_search.cpp) one more from its other half.
struct plain_text {
    std::string text;
    std::size_t first = 0;
    std::size_t second = 0;
};

struct compiled_pattern {
    const char* text = "";
    pcre2_code* line_code = nullptr;
    // The same pattern for a whole block of lines (^ and $ at every line),
    // or null when it may see beyond its line and is decided line by line.
    pcre2_code* block_code = nullptr;
    // In the block searched now: where its next match starts, as found by
    // the last search (valid while at or after the line searched from).
    bool hit_known = false;
    std::size_t hit_at = 0;
    // Plain text every match holds, whose rarest byte the block search
    // looks for with memchr instead of running the engine; empty when
    // there is none to be sure of (or case is ignored).
    plain_text needle;
    // Lines of the block searched now that held the rare byte but not the
    // needle: too many, and the byte is common in this log, so the engine
    // searches from then on.
    std::size_t misses = 0;
    // The end of the last line its search found to hold no escape sequence.
    std::size_t clean_until = 0;
    // The whole pattern as plain text, when it is no more than that.
    plain_text exact;
};

struct line_matcher {
    std::vector<compiled_pattern> shown;
    std::vector<compiled_pattern> hidden;
    std::vector<compiled_pattern> marked;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* jit_stack = nullptr;
    const char* gave_up = nullptr;
    // Every line is a candidate of the block search.
    bool line_by_line = false;
    bool escape_known = false;
    std::size_t escape_at = 0;
};

// The outcome of one match.
enum match_outcome { matched, not_matched, gave_up };

// Runs code on subject[0, length) from start; on a match, where it starts.
match_outcome run_pattern(line_matcher& matcher, const compiled_pattern& pattern, const pcre2_code* code,
                          const char* subject, std::size_t length, std::size_t start, std::size_t& at);

// The plain text any match of the pattern holds (needle.cpp): for a literal
// pattern the whole of it; empty when there is none to be sure of.
std::string required_text(const char* pattern, bool literal);

// The place of the rarest byte, as logs go, of text[from, to) (from when
// that is empty).
std::size_t rarest_byte(const std::string& text, std::size_t from, std::size_t to);

// The needle of a pattern the block search may search for: its required
// text with the place of its rarest byte; empty text when case is ignored.
plain_text needle_text(const char* pattern, const pattern_request& request);

// The plain text the whole pattern is, for the byte search; empty text when
// it is more than that, or case is ignored.
plain_text exact_text(const char* pattern, const pattern_request& request);

// Where the text starts in subject[from, length): length when nowhere.
std::size_t find_plain(const plain_text& plain, const char* subject, std::size_t length, std::size_t from);
