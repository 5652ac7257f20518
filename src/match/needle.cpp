// The plain text in a pattern, two ways.
//
// The text any match cannot do without, so that a block of lines can be
// searched for one byte of it at the speed of memchr: a line whose seen
// text holds that text holds every byte of it (the seen text only leaves
// bytes out), and a line that holds it as it stands, or holds an escape
// sequence, is the only kind that can be kept. Only what is sure is taken:
// a run of plain characters outside any group that nothing makes optional.
// Anything harder (a class, an escape, a brace, an alternative, a group
// with options) ends the reading or gives no text at all; the engine's own
// search serves those patterns.
//
// And the whole pattern, when it is nothing but plain text matched case for
// case, for the byte search that marks use (plain_search.cpp).
#include <cstring>

#include "match/compiled.h"

namespace {

bool is_special(char c) { return c == '\0' || std::strchr("\\^$.[]|()?*+{}", c) != nullptr; }

// A quantifier that lets the character before it be left out.
bool makes_optional(char c) { return c == '?' || c == '*' || c == '{'; }

void drop_last_character(std::string& run) {
    while (!run.empty() && (static_cast<unsigned char>(run.back()) & 0xC0) == 0x80) run.pop_back();
    if (!run.empty()) run.pop_back();
}

// Whether a | may stand outside every group, where the pattern needs none
// of its branches; true too when unsure (a class, \Q, \c, which can hide
// a parenthesis or a bar).
bool may_alternate_at_top(const char* pattern) {
    if (!std::strchr(pattern, '|')) return false;
    int depth = 0;
    for (const char* at = pattern; *at; ++at) {
        if (*at == '[') return true;
        if (*at == '\\') {
            if (at[1] == '\0' || at[1] == 'Q' || at[1] == 'c') return true;
            ++at;
        } else if (*at == '(') {
            ++depth;
        } else if (*at == ')') {
            --depth;
        } else if (*at == '|' && depth == 0) {
            return true;
        }
    }
    return false;
}

// Keeps the longer of the two.
void keep_longer(std::string& best, std::string& run) {
    if (run.size() > best.size()) best = run;
    run.clear();
}

}  // namespace

std::string required_text(const char* pattern, bool literal) {
    if (literal) return std::strpbrk(pattern, "\r\n") ? std::string() : std::string(pattern);
    if (may_alternate_at_top(pattern)) return std::string();
    std::string best, run;
    int depth = 0;
    for (const char* at = pattern;; ++at) {
        char c = *at;
        if (!is_special(c) && c != '\r' && c != '\n') {
            if (depth == 0) run += c;
            continue;
        }
        // An escape may be no character at all (\E, \Q\E), and a quantifier
        // after it would make the character before it optional.
        if (makes_optional(c) || c == '\\') drop_last_character(run);
        keep_longer(best, run);
        if (c == '(') {
            // A plain group may be repeated or left out; anything else may
            // change what the rest means.
            if (at[1] == '*' || (at[1] == '?' && at[2] != ':')) return std::string();
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == '\0' || c == '\\' || c == '[' || c == '{' || c == '\r' || c == '\n') {
            // What follows may be the inside of a class, an escape or a
            // count, not text: the reading stops, with what it has.
            return best;
        }
    }
}

std::size_t rarest_byte(const std::string& text, std::size_t from, std::size_t to) {
    // Bytes in about the order of how often they turn up in logs, the
    // commonest first; a byte not listed is rarer than every one listed,
    // except a UTF-8 continuation byte, which is about as common as a
    // letter in text that is not English.
    static const char common[] =
        " e0t1a2o:i3n4s5r6h7l8d9c-u.m/f=p,g_wyb\"v[k]x'jqzETAOINSRHLDCUMFPGWYBVKXJQZ";
    auto rank = [](unsigned char c) -> std::size_t {
        if (c >= 0x80 && c < 0xC0) return sizeof common / 2;
        const char* at = c ? std::strchr(common, c) : nullptr;
        return at ? sizeof common - static_cast<std::size_t>(at - common) : 0;
    };
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i) {
        if (rank(static_cast<unsigned char>(text[i])) < rank(static_cast<unsigned char>(text[best]))) best = i;
    }
    return best;
}

plain_text needle_text(const char* pattern, const pattern_request& request) {
    plain_text needle;
    if (request.ignore_case) return needle;
    needle.text = required_text(pattern, request.literal);
    needle.first = rarest_byte(needle.text, 0, needle.text.size());
    return needle;
}

plain_text exact_text(const char* pattern, const pattern_request& request) {
    plain_text plain;
    if (request.ignore_case) return plain;
    for (const char* at = pattern; !request.literal && *at; ++at) {
        if (is_special(*at)) return plain;
    }
    plain.text = pattern;
    // The second byte is taken from the other half of the text: two bytes
    // of one word often come together in other words too.
    std::size_t size = plain.text.size(), half = size / 2;
    plain.first = rarest_byte(plain.text, 0, size);
    plain.second = plain.first < half ? rarest_byte(plain.text, half, size) : rarest_byte(plain.text, 0, half);
    return plain;
}
