// Finding a plain text in a line at many bytes a step: sixteen places the
// text may start are tried at once by comparing two of its bytes (its
// rarest, as logs go) at their places in it, and only where both agree is
// the whole text compared. A mark such as a word or a request id is looked
// for on every line shown, and this costs a fraction of the engine's
// search, with the same answer for plain text.
//
// The compiler's vector types map to SSE2 on x86-64 and to NEON on ARM.
#include <cstring>

#include "match/compiled.h"

namespace {

typedef unsigned char sixteen_bytes __attribute__((vector_size(16)));

sixteen_bytes load(const char* at) {
    sixteen_bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

sixteen_bytes filled(char byte) {
    sixteen_bytes bytes;
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(byte);
    return bytes;
}

bool any(sixteen_bytes bytes) {
    std::uint64_t halves[2];
    std::memcpy(halves, &bytes, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Marks are words and ids: a loop of the compiler's own beats a call.
bool same_text(const char* at, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (at[i] != text[i]) return false;
    }
    return true;
}

// The two bytes compared at the sixteen starts from start on.
sixteen_bytes both_bytes_at(const plain_text& plain, const char* subject, std::size_t start, sixteen_bytes first,
                            sixteen_bytes second) {
    return static_cast<sixteen_bytes>(load(subject + start + plain.first) == first) &
           static_cast<sixteen_bytes>(load(subject + start + plain.second) == second);
}

}  // namespace

std::size_t find_plain(const plain_text& plain, const char* subject, std::size_t length, std::size_t from) {
    const std::string& text = plain.text;
    const std::size_t size = text.size();
    if (size == 0 || length < size || from > length - size) return length;
    if (size == 1) {
        const void* found = std::memchr(subject + from, text[0], length - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - subject) : length;
    }
    const std::size_t last_start = length - size;
    const sixteen_bytes first = filled(text[plain.first]);
    const sixteen_bytes second = filled(text[plain.second]);
    std::size_t start = from;
    // Sixteen starts at a time while the last of them can still hold the text.
    for (; start + 15 <= last_start; start += 16) {
        sixteen_bytes both = both_bytes_at(plain, subject, start, first, second);
        if (!any(both)) continue;
        for (std::size_t i = 0; i < 16; ++i) {
            if (both[i] && same_text(subject + start + i, text)) return start + i;
        }
    }
    if (start > last_start) return length;
    // The starts left over: the sixteen that end at the last one, those
    // before start already tried, when the text is long enough for that.
    if (last_start >= from + 15) {
        std::size_t base = last_start - 15;
        sixteen_bytes both = both_bytes_at(plain, subject, base, first, second);
        for (std::size_t i = start - base; i < 16 && any(both); ++i) {
            if (both[i] && same_text(subject + base + i, text)) return base + i;
        }
        return length;
    }
    for (; start <= last_start; ++start) {
        if (subject[start + plain.first] == text[plain.first] && same_text(subject + start, text)) return start;
    }
    return length;
}
