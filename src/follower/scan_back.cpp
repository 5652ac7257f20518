// The first screen with filters: the last N lines that are shown, not the
// kept lines among the last N. The file is read back from its end in large
// blocks until N kept lines are found or its start is reached; in each
// block the engine's own search finds the lines that may be kept
// (match/match.h), so a rare word is looked for at the speed of a search,
// not a match per line. The kept lines are remembered by their place and
// shown from the file before anything that follows them; following starts
// after the last whole line (an unfinished one is decided when it ends).
//
// A scan that takes longer than half a second says how far it has come on
// the status line, rewritten in place.
#include <cstdio>
#include <cstring>
#include <vector>

#include "follower/follower.h"

namespace {

// Blocks of the scan: large enough that a search runs long between reads,
// small enough to stay in the processor's cache between the read and the
// search.
const std::size_t scan_block = 256 * 1024;
const std::int64_t progress_after_ms = 500;
const std::int64_t progress_every_ms = 100;

struct scan {
    follow_state& state;
    followed_file& file;
    std::vector<char>& block;
    bool utf16;
    bool little_endian;
    std::int64_t size;
    std::int64_t started_ms;
    bool said = false;  // the progress line is shown
    std::int64_t next_say_ms = 0;
};

// Where the line feed unit at or after from in bytes[0, length) ends, or
// length when there is none. A UTF-16 block starts on a code unit.
std::size_t next_line_end(const scan& s, const char* bytes, std::size_t from, std::size_t length) {
    if (!s.utf16) {
        const void* found = std::memchr(bytes + from, '\n', length - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) + 1 : length;
    }
    std::size_t unit = from & ~static_cast<std::size_t>(1);
    std::size_t found = utf16_line_length(bytes + unit, length - unit, s.little_endian);
    return found ? unit + found : length;
}

// The end of the last line feed in bytes[0, length), or 0 when none.
std::size_t last_line_end(const scan& s, const char* bytes, std::size_t length) {
    if (!s.utf16) {
        const char* found = last_line_feed_by_words(bytes, length);
        return found ? static_cast<std::size_t>(found - bytes) + 1 : 0;
    }
    char low = s.little_endian ? '\n' : 0;
    char high = s.little_endian ? 0 : '\n';
    for (std::size_t at = length & ~static_cast<std::size_t>(1); at >= 2; at -= 2) {
        if (bytes[at - 2] == low && bytes[at - 1] == high) return at;
    }
    return 0;
}

bool read_range(scan& s, std::int64_t start, std::size_t length) {
    if (s.block.size() < length + match_slack) s.block.resize(length + match_slack);
    std::size_t done = 0;
    while (done < length) {
        std::int64_t got = read_file_at(s.file.watched_file, start + static_cast<std::int64_t>(done),
                                        s.block.data() + done, length - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

void say_progress(scan& s, std::int64_t left) {
    follow_state& state = s.state;
    std::int64_t now = clock_ms();
    if (state.status_out == no_handle || now - s.started_ms < progress_after_ms || now < s.next_say_ms) return;
    s.next_say_ms = now + progress_every_ms;
    const double gib = 1024.0 * 1024 * 1024;
    bool large = s.size >= static_cast<std::int64_t>(gib);
    double unit = large ? gib : 1024.0 * 1024;
    std::size_t width;
    char figures[80];
    std::snprintf(figures, sizeof figures, ": %.1f of %.1f %s", static_cast<double>(s.size - left) / unit,
                  static_cast<double>(s.size) / unit, large ? "GiB" : "MiB");
    std::string line = status_naming(state.status_out, "Searching ", s.file.name, figures, width);
    show_status(state.status_out, line, width);
    s.said = true;
}

void clear_progress(scan& s) {
    if (s.said) blank_status(s.state.status_out, 0);
}

// Where the line that ends at end began: the line feed before it is looked
// for in blocks read back from end. -1 if a read failed.
std::int64_t start_of_line(scan& s, std::int64_t end) {
    std::int64_t limit = end - (s.utf16 ? 2 : 1);
    while (limit > 0) {
        std::int64_t from = limit > static_cast<std::int64_t>(scan_block) ? limit - scan_block : 0;
        if (s.utf16) from &= ~static_cast<std::int64_t>(1);
        std::size_t length = static_cast<std::size_t>(limit - from);
        if (!read_range(s, from, length)) return -1;
        std::size_t found = last_line_end(s, s.block.data(), length);
        if (found > 0) return from + static_cast<std::int64_t>(found);
        limit = from;
        say_progress(s, limit);  // a line of gigabytes takes as long to read back
    }
    return 0;
}

// Whether the line [start, end) is kept, decided on its first line_most
// bytes, read into the block.
bool long_line_kept(scan& s, std::int64_t start, std::int64_t end, shown_batch* batch) {
    std::size_t length = static_cast<std::size_t>(end - start);
    if (length > line_most) length = line_most;
    if (!read_range(s, start, length)) return false;
    return keeps_line(s.state, s.file, s.block.data(), length, start, batch);
}

// The kept lines of block [from, from + length), whole lines from its
// first line start on (first), appended to found in their order.
void kept_in_block(scan& s, std::int64_t from, std::size_t first, std::size_t length, std::vector<kept_line>& found,
                   shown_batch* batch) {
    line_matcher& matcher = *s.state.filter;
    const char* bytes = s.block.data();
    new_block(matcher);
    std::size_t at = first;
    for (;;) {
        // Bytes are searched as a block; UTF-16 is decided line by line.
        at = s.utf16 ? at : next_candidate_line(matcher, bytes, length, at);
        if (at >= length) return;
        std::size_t end = next_line_end(s, bytes, at, length);
        std::size_t decided = end - at < line_most ? end - at : line_most;
        if (keeps_line(s.state, s.file, bytes + at, decided, from + static_cast<std::int64_t>(at), batch)) {
            found.push_back(kept_line{from + static_cast<std::int64_t>(at), from + static_cast<std::int64_t>(end)});
        }
        at = end;
    }
}

}  // namespace

std::int64_t find_last_kept_lines(follow_state& state, followed_file& file, std::int64_t size, std::int64_t count,
                                  shown_batch* batch) {
    static std::vector<char> block;
    scan s{state, file, block, is_utf16(file.reading.encoding), file.reading.encoding == encoding_utf16le, size,
           clock_ms()};
    file.first_lines.clear();
    // Following starts after the last whole line.
    std::int64_t follow_from = size > 0 ? start_of_line(s, size + (s.utf16 ? 2 : 1)) : 0;
    if (follow_from < 0) return -1;
    std::vector<kept_line> kept;  // newest first
    std::vector<kept_line> in_block;
    std::int64_t block_end = follow_from;
    while (block_end > 0 && static_cast<std::int64_t>(kept.size()) < count) {
        std::int64_t from = block_end > static_cast<std::int64_t>(scan_block) ? block_end - scan_block : 0;
        if (s.utf16) from &= ~static_cast<std::int64_t>(1);
        std::size_t length = static_cast<std::size_t>(block_end - from);
        if (!read_range(s, from, length)) return -1;
        // The block's first line may have begun before it: it is left to
        // the next block, unless it fills this one (a line longer than a
        // block, found and decided on its own).
        std::size_t first = from == 0 ? 0 : next_line_end(s, s.block.data(), 0, length);
        if (first >= length) {
            std::int64_t start = start_of_line(s, block_end);
            if (start < 0) return -1;
            if (long_line_kept(s, start, block_end, batch)) kept.push_back(kept_line{start, block_end});
            block_end = start;
            continue;
        }
        in_block.clear();
        kept_in_block(s, from, first, length, in_block, batch);
        for (std::size_t i = in_block.size(); i > 0 && static_cast<std::int64_t>(kept.size()) < count; --i) {
            kept.push_back(in_block[i - 1]);
        }
        block_end = from + static_cast<std::int64_t>(first);
        say_progress(s, block_end);
    }
    clear_progress(s);
    file.first_lines.assign(kept.rbegin(), kept.rend());
    move_to(state, file, follow_from);
    return follow_from;
}

void show_first_lines(follow_state& state, followed_file& file, shown_batch& batch) {
    // Read in pieces that are whole console pieces of either encoding.
    static char piece[255 * 254];
    std::vector<kept_line> lines;
    lines.swap(file.first_lines);
    static std::vector<char> start;
    for (const kept_line& line : lines) {
        if (paints_lines(state)) {
            // Painted from the bytes the filters decided on.
            std::size_t length = static_cast<std::size_t>(line.end - line.start);
            if (length > line_most) length = line_most;
            if (start.size() < length + match_slack) start.resize(length + match_slack);
            std::int64_t got = read_file_at(file.watched_file, line.start, start.data(), length);
            if (got > 0) begin_painted_line(state, file, start.data(), static_cast<std::size_t>(got), line.start);
        }
        for (std::int64_t at = line.start; at < line.end;) {
            std::size_t want = line.end - at < static_cast<std::int64_t>(sizeof piece)
                                   ? static_cast<std::size_t>(line.end - at)
                                   : sizeof piece;
            std::int64_t got = read_file_at(file.watched_file, at, piece, want);
            if (got <= 0) break;  // cut short since: what is there is shown
            emit_kept(state, file, piece, static_cast<std::size_t>(got), at, line.start, batch);
            at += got;
        }
        end_painted_line(file);
    }
}
