// Which lines are shown: the patterns of -e (show only lines that match
// one) and -x (hide lines that match any), compiled once as Perl-compatible
// regular expressions and asked of whole lines.
//
// What callers may rely on:
// - A line is given as the text a person sees of it: its colour sequences
//   and its line ending taken out, UTF-16 decoded (shown/seen_text.h). It is
//   matched as UTF-8; bytes that are not UTF-8 match nothing but never keep
//   the rest of the line from matching.
// - A line is kept when it matches some -e pattern (or there is none) and
//   no -x pattern. An empty pattern matches every line.
// - A pattern that runs away on a line (nested repeats) is stopped by the
//   engine's limits; the line is then kept, never hidden, and the caller is
//   told (line_kept_gave_up) so that it can say so once.
// - Nothing here allocates per line: the match data is made once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The patterns as the command line gives them.
struct pattern_request {
    std::vector<const char*> shown;   // -e, --grep
    std::vector<const char*> hidden;  // -x, --hide
    std::vector<const char*> marked;  // -m, --mark: painted, never hiding
    bool ignore_case = false;         // -i: Unicode letters too
    bool literal = false;             // -Q: plain text, not expressions
    // Whether lines are chosen, and whether anything is asked at all.
    bool filters() const { return !shown.empty() || !hidden.empty(); }
    bool any() const { return filters() || !marked.empty(); }
};

// The engine's fast search may load 16 bytes at a time past the end of the
// text it is given (within the same page, so harmlessly); texts kept in
// buffers of trail's own have this many bytes after them, set, so that
// memory checkers see no read beyond a buffer or of unset memory.
const std::size_t match_slack = 64;

inline void leave_slack(std::string& text) {
    text.append(match_slack, '\0');
    text.resize(text.size() - match_slack);
}

// The compiled patterns (patterns.cpp).
struct line_matcher;

// Compiles every pattern; null, with problem naming the pattern, the place
// and the reason, when one does not compile.
line_matcher* compile_patterns(const pattern_request& request, std::string& problem);

// Frees what compile_patterns made (trail keeps its patterns to the end;
// this is for the tests).
void free_patterns(line_matcher* matcher);

enum line_verdict { line_hidden, line_kept, line_kept_gave_up };

// Whether the line (its seen text) is shown.
line_verdict decide_line(line_matcher& matcher, const char* text, std::size_t length);

// The pattern whose limits a line last ran into, for the note that says so.
const char* pattern_that_gave_up(const line_matcher& matcher);

// A stretch of a line's seen text to paint: what a -m pattern matched
// (colour: its place among the -m patterns), or an -e pattern (colour -1).
struct mark_span {
    std::size_t start;
    std::size_t end;
    int colour;
};

// The stretches of the seen text that marks paint, in order and never
// overlapping (where two overlap, the one that starts first keeps the
// overlap): every match of each -m pattern, and with shown_too of each -e
// pattern. At most a few thousand a line.
void find_marks(line_matcher& matcher, const char* text, std::size_t length, bool shown_too,
                std::vector<mark_span>& spans);

// --- Searching a block of whole lines (block_search.cpp) ---

// Where, in block[0, length) (whole lines, each ended by its line feed),
// the next line from the line that starts at from may be kept: the start
// of the first line at or after from that some -e pattern could match, or
// that holds an escape sequence (whose seen text differs from its bytes).
// length when there is none. Lines it skips cannot be kept; a line it
// returns must still be decided. Every line is a candidate when there is
// no -e pattern, or one that looks beyond its line (lookarounds, \A, \z,
// verbs): those are decided line by line.
std::size_t next_candidate_line(line_matcher& matcher, const char* block, std::size_t length, std::size_t from);

// Forgets what the last search learnt of a block, before another.
void new_block(line_matcher& matcher);
