// Compiling the patterns of -e and -x, and deciding whether a line is
// shown.
//
// Every pattern is compiled for UTF-8 text in which bytes that are not
// UTF-8 are tolerated (they match nothing), with its JIT code where the
// platform allows one. A line ends where the follower says, so $ and . are
// told that a CR ends a line too: the same answers for a line alone and for
// a block of lines (block_search.cpp).
#include <algorithm>
#include <cstring>

#include "match/compiled.h"

namespace {

// The engine's limits: a pattern that backtracks without end against a
// crafted line is stopped within about a tenth of a second, on a stack and
// a heap of bounded size.
const std::uint32_t match_limit = 5000000;
const std::uint32_t depth_limit = 10000;
const std::uint32_t heap_limit_kib = 20 * 1024;
const std::size_t jit_stack_most = 1024 * 1024;

std::string quoted(const char* text) { return "'" + std::string(text).substr(0, 200) + "'"; }

std::string engine_message(int code) {
    PCRE2_UCHAR text[256];
    if (pcre2_get_error_message(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(text);
}

// Whether the pattern may look beyond the line it matches in, so that a
// search of a block of lines could miss a line it matches alone: groups
// with options or lookarounds ((? but not (?:), verbs ((*), and the
// subject's own start and end (\A, \z, \Z, \G). A plain group or a
// backslash sequence that merely looks like one makes it decided line by
// line too, which is slower but never wrong.
bool sees_beyond_line(const char* pattern) {
    for (const char* at = pattern; *at; ++at) {
        if (at[0] == '(' && (at[1] == '*' || (at[1] == '?' && at[2] != ':'))) return true;
        if (at[0] == '\\' && at[1] && std::strchr("AzZG", at[1])) return true;
    }
    return false;
}

pcre2_code* compile_one(const char* text, std::uint32_t options, pcre2_compile_context* context,
                        std::string& problem) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED, options, &error,
                                     &offset, context);
    if (!code) {
        problem = "trail: bad pattern " + quoted(text) + ": " + engine_message(error) + ", at offset " +
                  std::to_string(offset);
        return nullptr;
    }
    // Without JIT code (a platform that refuses executable memory) the
    // interpreter serves, under the same limits.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

bool compile_list(const std::vector<const char*>& texts, const pattern_request& request, bool for_blocks,
                  pcre2_compile_context* context, std::vector<compiled_pattern>& out, std::string& problem) {
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (request.ignore_case) options |= PCRE2_CASELESS;
    if (request.literal) options |= PCRE2_LITERAL;
    for (const char* text : texts) {
        compiled_pattern pattern;
        pattern.text = text;
        pattern.line_code = compile_one(text, options, context, problem);
        if (!pattern.line_code) return false;
        out.push_back(pattern);
        if (for_blocks && request.literal) {
            out.back().block_code = pattern.line_code;  // plain text knows no lines
        } else if (for_blocks && !sees_beyond_line(text)) {
            out.back().block_code = compile_one(text, options | PCRE2_MULTILINE, context, problem);
            if (!out.back().block_code) return false;
        }
        if (out.back().block_code) out.back().needle = needle_text(text, request);
        out.back().exact = exact_text(text, request);
    }
    return true;
}

}  // namespace

line_matcher* compile_patterns(const pattern_request& request, std::string& problem) {
    // Made once for the whole process, and kept to its end.
    line_matcher* matcher = new line_matcher;
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    bool compiled = compile_list(request.shown, request, true, context, matcher->shown, problem) &&
                    compile_list(request.hidden, request, false, context, matcher->hidden, problem) &&
                    compile_list(request.marked, request, false, context, matcher->marked, problem);
    pcre2_compile_context_free(context);
    if (!compiled) {
        free_patterns(matcher);
        return nullptr;
    }
    matcher->data = pcre2_match_data_create(1, nullptr);
    matcher->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(matcher->context, match_limit);
    pcre2_set_depth_limit(matcher->context, depth_limit);
    pcre2_set_heap_limit(matcher->context, heap_limit_kib);
    matcher->jit_stack = pcre2_jit_stack_create(32 * 1024, jit_stack_most, nullptr);
    if (matcher->jit_stack) pcre2_jit_stack_assign(matcher->context, nullptr, matcher->jit_stack);
    matcher->line_by_line = matcher->shown.empty();
    for (const compiled_pattern& pattern : matcher->shown) {
        if (!pattern.block_code) matcher->line_by_line = true;
    }
    return matcher;
}

void free_patterns(line_matcher* matcher) {
    if (!matcher) return;
    for (auto* list : {&matcher->shown, &matcher->hidden, &matcher->marked}) {
        for (compiled_pattern& pattern : *list) {
            if (pattern.block_code != pattern.line_code) pcre2_code_free(pattern.block_code);
            pcre2_code_free(pattern.line_code);
        }
    }
    pcre2_match_data_free(matcher->data);
    pcre2_match_context_free(matcher->context);
    pcre2_jit_stack_free(matcher->jit_stack);
    delete matcher;
}

match_outcome run_pattern(line_matcher& matcher, const compiled_pattern& pattern, const pcre2_code* code,
                          const char* subject, std::size_t length, std::size_t start, std::size_t& at) {
    int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), length, start, 0, matcher.data,
                             matcher.context);
    if (result == PCRE2_ERROR_NOMATCH) return not_matched;
    if (result < 0) {
        matcher.gave_up = pattern.text;
        return gave_up;
    }
    at = pcre2_get_ovector_pointer(matcher.data)[0];
    return matched;
}

namespace {

// Whether a pattern matches somewhere in a line: plain text by the byte
// search, which gives the engine's answer at a fraction of its cost.
match_outcome matches_in_line(line_matcher& matcher, const compiled_pattern& pattern, const char* text,
                              std::size_t length) {
    if (!pattern.exact.text.empty()) return find_plain(pattern.exact, text, length, 0) < length ? matched : not_matched;
    std::size_t at = 0;
    return run_pattern(matcher, pattern, pattern.line_code, text, length, 0, at);
}

}  // namespace

line_verdict decide_line(line_matcher& matcher, const char* text, std::size_t length) {
    bool uncertain = false;
    bool shown = matcher.shown.empty();
    for (const compiled_pattern& pattern : matcher.shown) {
        match_outcome outcome = matches_in_line(matcher, pattern, text, length);
        if (outcome == not_matched) continue;
        // A line the engine gave up on is shown: nothing is lost unseen.
        uncertain = outcome == gave_up;
        shown = true;
        break;
    }
    if (!shown) return line_hidden;
    for (const compiled_pattern& pattern : matcher.hidden) {
        match_outcome outcome = matches_in_line(matcher, pattern, text, length);
        if (outcome == matched) return line_hidden;
        if (outcome == gave_up) uncertain = true;
    }
    return uncertain ? line_kept_gave_up : line_kept;
}

const char* pattern_that_gave_up(const line_matcher& matcher) { return matcher.gave_up; }

namespace {

// Enough for any line a person reads; a line of a million one-letter
// matches is painted only so far.
const std::size_t most_spans = 4096;

void add_matches(line_matcher& matcher, const compiled_pattern& pattern, int colour, const char* text,
                 std::size_t length, std::vector<mark_span>& spans) {
    std::size_t from = 0;
    while (from <= length && spans.size() < most_spans) {
        std::size_t at = 0;
        std::size_t end = 0;
        if (!pattern.exact.text.empty()) {
            at = find_plain(pattern.exact, text, length, from);
            if (at == length) return;
            end = at + pattern.exact.text.size();
        } else {
            if (run_pattern(matcher, pattern, pattern.line_code, text, length, from, at) != matched) return;
            end = pcre2_get_ovector_pointer(matcher.data)[1];
        }
        if (end > at) spans.push_back(mark_span{at, end, colour});
        // After an empty match, on from the next character.
        from = end > at ? end : end + 1;
        while (from < length && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
}

}  // namespace

void find_marks(line_matcher& matcher, const char* text, std::size_t length, bool shown_too,
                std::vector<mark_span>& spans) {
    spans.clear();
    if (shown_too) {
        for (const compiled_pattern& pattern : matcher.shown) add_matches(matcher, pattern, -1, text, length, spans);
    }
    for (std::size_t i = 0; i < matcher.marked.size(); ++i) {
        add_matches(matcher, matcher.marked[i], static_cast<int>(i), text, length, spans);
    }
    // In order of start, and where two start together, -e before -m and
    // the marks in the order given (no allocation, unlike a stable sort).
    auto before = [](const mark_span& a, const mark_span& b) {
        return a.start != b.start ? a.start < b.start : a.colour < b.colour;
    };
    if (!std::is_sorted(spans.begin(), spans.end(), before)) std::sort(spans.begin(), spans.end(), before);
    std::size_t kept = 0;
    for (const mark_span& span : spans) {
        mark_span next = span;
        if (kept > 0 && next.start < spans[kept - 1].end) next.start = spans[kept - 1].end;
        if (next.start < next.end) spans[kept++] = next;
    }
    spans.resize(kept);
}
