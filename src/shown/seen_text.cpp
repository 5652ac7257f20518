// The text a person sees of a line, which is what the filters match: the
// line without its line ending and its colour sequences, a UTF-16 line
// decoded to UTF-8. Everything else stays as it is; a control the console
// shows in caret form is matched as the byte it is.
#include <cstring>

#include "match/match.h"
#include "shown/shown.h"

namespace {

// The length of the colour or erase sequence (ESC [ digits ; : then m or
// K) at bytes, which a console does not show as text; 0 for anything else.
std::size_t invisible_sequence(const char* bytes, std::size_t length) {
    if (length < 3 || bytes[1] != '[') return 0;
    std::size_t at = 2;
    while (at < length && ((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';' || bytes[at] == ':')) ++at;
    if (at < length && (bytes[at] == 'm' || bytes[at] == 'K')) return at + 1;
    return 0;
}

// Copies text to out without its colour sequences, noting where each was.
void without_sequences(const char* text, std::size_t length, std::string& out, std::vector<text_cut>* cuts) {
    out.clear();
    std::size_t at = 0;
    while (at < length) {
        const void* escape = std::memchr(text + at, 0x1B, length - at);
        std::size_t next = escape ? static_cast<std::size_t>(static_cast<const char*>(escape) - text) : length;
        out.append(text + at, next - at);
        if (next == length) break;
        std::size_t sequence = invisible_sequence(text + next, length - next);
        if (sequence == 0) out.push_back(text[next]);
        if (sequence > 0 && cuts) cuts->push_back(text_cut{out.size(), sequence});
        at = next + (sequence ? sequence : 1);
    }
    leave_slack(out);
}

std::size_t without_line_ending(const char* text, std::size_t length) {
    if (length > 0 && text[length - 1] == '\n') --length;
    if (length > 0 && text[length - 1] == '\r') --length;
    return length;
}

// A UTF-16 line as UTF-8 (a byte-order mark that starts the file left out),
// decoded as the console decodes it.
void decode_utf16(const char* line, std::size_t length, bool little_endian, bool starts_file, std::string& out) {
    std::size_t count = length / 2;
    bool mark = starts_file && count > 0 && line[0] == (little_endian ? '\xFF' : '\xFE') &&
                line[1] == (little_endian ? '\xFE' : '\xFF');
    out.resize(3 * count);
    std::uint16_t pending = 0;
    out.resize(utf16_units_to_utf8(line, mark ? 1 : 0, count, little_endian, false, pending, &out[0]));
    leave_slack(out);
}

}  // namespace

std::size_t seen_text(const char* line, std::size_t length, text_encoding encoding, bool starts_file,
                      std::string& scratch, std::string& decoded, const char*& text, std::vector<text_cut>* cuts) {
    if (cuts) cuts->clear();
    if (encoding == encoding_utf16le || encoding == encoding_utf16be) {
        decode_utf16(line, length, encoding == encoding_utf16le, starts_file, decoded);
        line = decoded.data();
        length = decoded.size();
    }
    length = without_line_ending(line, length);
    if (!std::memchr(line, 0x1B, length)) {
        text = line;
        return length;
    }
    without_sequences(line, length, scratch, cuts);
    text = scratch.data();
    return scratch.size();
}
