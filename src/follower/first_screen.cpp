// Where a file's first screen starts, by the rules other than its last N
// lines (locate.cpp): its last bytes (-c N), or the rest of it from a line
// or a byte on (-n +N, -c +N), as tail users ask for them.
#include <cstring>

#include "follower/follower.h"

namespace {

// A UTF-16 text is read in whole code units from the file's start.
std::int64_t on_a_unit(const followed_file& file, std::int64_t offset, std::int64_t size) {
    if (!is_utf16(file.reading.encoding)) return offset;
    offset = (offset + 1) & ~static_cast<std::int64_t>(1);
    std::int64_t last = size & ~static_cast<std::int64_t>(1);
    return offset < last ? offset : last;
}

// Where line number line (counted from 1) of the file's first size bytes
// begins: after its (line - 1)th line feed, or at size when it has fewer.
// -1 if a read failed or fell short.
std::int64_t line_start(follow_state& state, followed_file& file, std::int64_t size, std::int64_t line) {
    claim_block(state, file);
    bool utf16 = is_utf16(file.reading.encoding);
    std::int64_t left = line - 1;
    if (left <= 0) return 0;
    std::int64_t offset = 0;
    while (left > 0 && offset < size) {
        // Blocks start at even offsets, so a UTF-16 unit is never cut.
        std::int64_t length = size - offset < static_cast<std::int64_t>(read_block_size)
                                  ? size - offset
                                  : static_cast<std::int64_t>(read_block_size);
        std::int64_t got = read_file_at(file.watched_file, offset, state.read_block, static_cast<std::size_t>(length));
        if (got <= 0) return -1;
        const char* block = state.read_block;
        const char* end = block + got;
        for (const char* at = block; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr;) {
            std::int64_t found = offset + (at - block);
            ++at;
            if (utf16) {
                // A little-endian unit's second byte must be in the block:
                // not so only where the file ends on half a unit.
                bool half = file.reading.encoding == encoding_utf16le && at == end;
                if (half || utf16_line_feed(state, file, found, offset) < 0) continue;
                found |= 1;  // the unit's last byte
            }
            if (--left == 0) return found + 1;
        }
        offset += got;
    }
    return size;
}

}  // namespace

std::int64_t find_first_shown(follow_state& state, followed_file& file, std::int64_t size) {
    std::int64_t count = state.first_count;
    std::int64_t start = 0;
    switch (state.first_shown) {
        case start_last_lines:
            if (state.filter && state.patterns.filters()) {
                return find_last_kept_lines(state, file, size, state.ring_size - 1, nullptr);
            }
            return find_last_lines_start(state, file, size, state.ring_size - 1);
        case start_from_line:
            start = line_start(state, file, size, count);
            if (start < 0) return -1;
            break;
        case start_last_bytes:
            start = on_a_unit(file, count < size ? size - count : 0, size);
            break;
        case start_from_byte:
            start = on_a_unit(file, count <= 1 ? 0 : count - 1 < size ? count - 1 : size, size);
            break;
    }
    move_to(state, file, start);
    return start;
}
