// Text encodings: which one a file announces, what is UTF-8, and the
// conversions between UTF-8 and UTF-16.
#include "shown/shown.h"

// Decided from the first two bytes: FF FE means UTF-16 little-endian, FE FF big-endian, and any
// other pair means plain bytes. With fewer than two bytes the answer waits only while more may
// come and what is there could still begin a mark, so a lone 0xFF waits but a lone 'a' is decided
// at once.
text_encoding encoding_of_start(const char* bytes, std::size_t length, bool more_may_come) {
    const unsigned char* first = reinterpret_cast<const unsigned char*>(bytes);
    if (length >= 2) {
        if (first[0] == 0xFF && first[1] == 0xFE) return encoding_utf16le;
        if (first[0] == 0xFE && first[1] == 0xFF) return encoding_utf16be;
        return encoding_bytes;
    }
    bool may_be_a_mark = length == 0 || first[0] == 0xFF || first[0] == 0xFE;
    return may_be_a_mark && more_may_come ? encoding_undecided : encoding_bytes;
}

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Returns the bytes taken (1 to 4) with code_point set, 0 for an invalid sequence, or -1 when the
// bytes present are valid so far but length ends before the sequence does. Reads bytes[0]
// unchecked, so length must be at least one.
int utf8_character(const unsigned char* bytes, std::size_t length, std::uint32_t& code_point) {
    unsigned char lead = bytes[0];
    std::size_t need;
    std::uint32_t value;
    // The second byte's range rules out overlong forms, surrogates and
    // values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        value = lead & 0x0Fu;
        // E0 needs A0 or more (else below U+0800), ED at most 9F (else a surrogate), F0 at least
        // 90 (else below U+10000), F4 at most 8F (else past U+10FFFF).
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= length) return -1;
        unsigned char byte = bytes[i];
        // Only the second byte gets the narrowed range; later ones need only the 10xxxxxx form,
        // and a bad byte is caught before the length runs out, so -1 never hides an invalid
        // sequence.
        if (i == 1 ? (byte < low || byte > high) : !continuation(byte)) return 0;
        value = (value << 6) | (byte & 0x3Fu);
    }
    code_point = value;
    return static_cast<int>(need);
}

text_kind kind_of_text(const unsigned char* bytes, std::size_t length, bool goes_on) {
    std::size_t at = 0;
    while (at < length && bytes[at] < 0x80) ++at;
    if (at == length) return ascii_text;
    while (at < length) {
        std::uint32_t code_point;
        int taken = utf8_character(bytes + at, length - at, code_point);
        // A sequence cut at the end is counted as UTF-8 when the text goes on, since its rest
        // comes later.
        if (taken < 0) return goes_on ? utf8_text : code_page_text;  // cut short: carried on, if it goes on
        if (taken == 0) return code_page_text;
        at += static_cast<std::size_t>(taken);
    }
    return utf8_text;
}

// Writes 1 to 4 bytes, so out needs room for four; U+00E9, for example, becomes C3 A9.
std::size_t put_utf8(std::uint32_t code_point, char* out) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
    if (code_point < 0x80) {
        bytes[0] = static_cast<unsigned char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        bytes[0] = static_cast<unsigned char>(0xC0 | (code_point >> 6));
        bytes[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        bytes[0] = static_cast<unsigned char>(0xE0 | (code_point >> 12));
        bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<unsigned char>(0xF0 | (code_point >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
    return 4;
}

std::size_t utf8_to_utf16(const char* bytes, std::size_t length, std::uint16_t* units) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t count = 0;
    // No sequence gives more units than it has bytes (four bytes give two), so units needs at most
    // length entries.
    for (std::size_t at = 0; at < length;) {
        std::uint32_t code_point = 0xFFFD;
        int taken = utf8_character(text + at, length - at, code_point);
        if (taken <= 0) {
            // Runs written as UTF-16 hold checked UTF-8; should one not,
            // its stray byte shows as a replacement character.
            code_point = 0xFFFD;
            taken = 1;
        }
        at += static_cast<std::size_t>(taken);
        // U+1F600 less 0x10000 is 0xF600; its top ten bits give D83D and its low ten bits give
        // DE00.
        if (code_point >= 0x10000) {
            code_point -= 0x10000;
            units[count++] = static_cast<std::uint16_t>(0xD800 | (code_point >> 10));
            units[count++] = static_cast<std::uint16_t>(0xDC00 | (code_point & 0x3FF));
        } else {
            units[count++] = static_cast<std::uint16_t>(code_point);
        }
    }
    return count;
}

namespace {

std::uint16_t unit_at(const char* bytes, bool little_endian) {
    unsigned first = static_cast<unsigned char>(bytes[0]);
    unsigned second = static_cast<unsigned char>(bytes[1]);
    return static_cast<std::uint16_t>(little_endian ? first | (second << 8) : (first << 8) | second);
}

}  // namespace

// Units first to end are read from byte pairs, and the UTF-8 written to text is counted in the
// result. pending_unit carries a high surrogate from one call to the next, so a pair split between
// chunks still becomes one character.
std::size_t utf16_units_to_utf8(const char* units, std::size_t first, std::size_t end, bool little_endian,
                                bool line_goes_on, std::uint16_t& pending_unit, char* text) {
    std::size_t used = 0;
    for (std::size_t i = first; i < end; ++i) {
        std::uint32_t unit = unit_at(units + 2 * i, little_endian);
        std::uint32_t code_point = unit;
        if (pending_unit != 0) {
            // A high surrogate from the chunk before, waiting for this one.
            std::uint32_t high = pending_unit;
            pending_unit = 0;
            // When the held high half has no low half after it, it becomes U+FFFD and this unit is
            // then handled on its own.
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                used += put_utf8(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), text + used);
                continue;
            }
            used += put_utf8(0xFFFD, text + used);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            std::uint32_t next = i + 1 < end ? unit_at(units + 2 * (i + 1), little_endian) : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                code_point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else if (i + 1 == end && line_goes_on) {
                pending_unit = static_cast<std::uint16_t>(unit);  // its low half comes later
                break;
            } else {
                code_point = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            code_point = 0xFFFD;  // a low half alone
        }
        used += put_utf8(code_point, text + used);
    }
    return used;
}

// An odd last byte is ignored. A mark at the file's start is skipped, then one zero unit, and the
// text ends at the next zero. The result is -1 when nothing is left to show.
long decode_utf16_chunk(shown_text& state, bool little_endian, bool starts_file, const char* chunk, std::size_t length,
                        char* text, bool& line_goes_on) {
    std::size_t count = length / 2;
    std::size_t first = 0;
    if (starts_file && count > 0 && unit_at(chunk, little_endian) == 0xFEFF) first = 1;  // the mark
    if (first < count && unit_at(chunk + 2 * first, little_endian) == 0) ++first;
    std::size_t end = first;
    while (end < count && unit_at(chunk + 2 * end, little_endian) != 0) ++end;
    if (end == first) return -1;
    // The line goes on in the next chunk: a cut character or sequence may be
    // carried there (not past a zero, which ends the text).
    line_goes_on = end == count && unit_at(chunk + 2 * (end - 1), little_endian) != '\n';

    std::size_t used = utf16_units_to_utf8(chunk, first, end, little_endian, line_goes_on, state.pending_unit, text);
    // A chunk whose only character is a high half held for the next chunk writes nothing, so it is
    // reported like an empty one.
    bool all_kept = used == 0 && state.pending_unit != 0;
    return all_kept ? -1 : static_cast<long>(used);
}

