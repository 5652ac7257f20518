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
        sixteen_bytes both = static_cast<sixteen_bytes>(load(subject + start + plain.first) == first) &
                             static_cast<sixteen_bytes>(load(subject + start + plain.second) == second);
        if (!any(both)) continue;
        for (std::size_t i = 0; i < 16; ++i) {
            if (both[i] && std::memcmp(subject + start + i, text.data(), size) == 0) return start + i;
        }
    }
    for (; start <= last_start; ++start) {
        if (subject[start + plain.first] == text[plain.first] && std::memcmp(subject + start, text.data(), size) == 0) {
            return start;
        }
    }
    return length;
}
