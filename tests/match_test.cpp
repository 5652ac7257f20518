// The filters' decisions on lines as a person sees them, and the search of
// a block of lines, which must never pass over a line that would be kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "match/compiled.h"
#include "match/match.h"
#include "shown/shown.h"
#include "text_samples.h"

namespace {

// Compiles the shown and hidden patterns once; matcher is null when they fail, with the reason in
// problem, and owner frees it with free_patterns once the last copy of the filter is gone.
struct filter {
    line_matcher* matcher = nullptr;
    std::string problem;
    filter(std::vector<const char*> shown, std::vector<const char*> hidden = {}, bool ignore_case = false,
           bool literal = false) {
        pattern_request request;
        request.shown = shown;
        request.hidden = hidden;
        request.ignore_case = ignore_case;
        request.literal = literal;
        matcher = compile_patterns(request, problem);
        // The rows vector copies filters, and every copy shares this owner, so each matcher is
        // freed exactly once.
        owner.reset(matcher, free_patterns);
    }
    std::shared_ptr<line_matcher> owner;
    // Whether the line (as the file holds it) is kept.
    bool keeps(const std::string& line, text_encoding encoding = encoding_bytes) {
        std::string scratch, decoded;
        const char* text = nullptr;
        // seen_text sets text and length from the raw line; the two buffers it is handed stay
        // alive until decide_line has run.
        std::size_t length = seen_text(line.data(), line.size(), encoding, false, scratch, decoded, text);
        // Anything but line_hidden counts as kept, so a line on which a pattern gave up
        // (line_kept_gave_up) is shown too.
        return decide_line(*matcher, text, length) != line_hidden;
    }
};

TEST(match, lines_are_matched_as_a_person_sees_them) {
    struct row {
        filter f;
        std::string line;
        bool kept;
    };
    std::vector<row> rows;
    // Escape sequences between the words and a CR LF ending do not stop a match, as the next rows
    // show for $ and ^ as well.
    rows.push_back({filter({"ERROR disk"}), "\x1b[31mERROR \x1b[0mdisk full\n", true});
    rows.push_back({filter({"full$"}), "disk full\r\n", true});
    rows.push_back({filter({"^disk"}), "\x1b[1mdisk\x1b[K\n", true});
    rows.push_back({filter({"ERROR"}), "\xff\xfe ERROR after bytes that are not UTF-8\n", true});
    rows.push_back({filter({"d.sk"}), "d\xe9sk\n", false});  // a byte that is not UTF-8 is no character
    rows.push_back({filter({"ошибка"}, {}, true), "ОШИБКА диска\n", true});
    // With literal set the dot is a plain dot, so abc is hidden and a.c is found.
    rows.push_back({filter({"a.c"}, {}, false, true), "abc\n", false});
    rows.push_back({filter({"a.c"}, {}, false, true), "x a.c y\n", true});
    rows.push_back({filter({""}), "anything\n", true});
    // A hidden pattern wins over a shown one, and with no shown pattern every line not hidden is
    // kept.
    rows.push_back({filter({"GET"}, {"health"}), "GET /health\n", false});
    rows.push_back({filter({}, {"health"}), "GET /index\n", true});
    rows.push_back({filter({"ERROR", "FATAL"}), "FATAL: out of memory\n", true});
    rows.push_back({filter({"ERROR"}), "error in lower case\n", false});
    for (row& r : rows) {
        ASSERT_NE(r.f.matcher, nullptr) << r.f.problem;
        EXPECT_EQ(r.f.keeps(r.line), r.kept) << r.line;
    }
    filter utf16({"диск"});
    // The pattern stays UTF-8 while the line is UTF-16 with the byte order named; seen_text
    // decodes it before the decision.
    EXPECT_TRUE(utf16.keeps(utf16_bytes(u"\x1b[31mдиск\r\n", true), encoding_utf16le));
    EXPECT_FALSE(utf16.keeps(utf16_bytes(u"disk\n", false), encoding_utf16be));
}

TEST(match, bad_and_runaway_patterns) {
    // One bad pattern fails the whole set: no matcher, and problem names the pattern, the reason
    // and the offset, after the trail: prefix.
    filter bad({"ok", "(ab"});
    EXPECT_EQ(bad.matcher, nullptr);
    EXPECT_EQ(bad.problem, "trail: bad pattern '(ab': missing closing parenthesis, at offset 3");
    // Nested repeats on 40 a's and a b make the engine give up; the line is still kept, and the
    // pattern is named.
    filter runaway({"(a+)+$"});
    std::string line(40, 'a');
    line += "b\n";
    ASSERT_NE(runaway.matcher, nullptr);
    std::string scratch, decoded;
    const char* text = nullptr;
    std::size_t length = seen_text(line.data(), line.size(), encoding_bytes, false, scratch, decoded, text);
    EXPECT_EQ(decide_line(*runaway.matcher, text, length), line_kept_gave_up);
    EXPECT_STREQ(pattern_that_gave_up(*runaway.matcher), "(a+)+$");
}

// The lines a block search returns, from the start of the block on.
std::vector<std::string> candidates(filter& f, const std::string& block) {
    // new_block comes before the search of each block. next_candidate_line gives the start of the
    // next line that may be kept, at or after the offset, or the block's size when none is left.
    // Every block here ends with a line feed, so find always finds one.
    std::vector<std::string> found;
    new_block(*f.matcher);
    for (std::size_t at = next_candidate_line(*f.matcher, block.data(), block.size(), 0); at < block.size();) {
        std::size_t end = block.find('\n', at) + 1;
        found.push_back(block.substr(at, end - at));
        at = next_candidate_line(*f.matcher, block.data(), block.size(), end);
    }
    return found;
}

TEST(match, a_block_search_passes_over_no_line_that_is_kept) {
    const std::string plain_block =
        "alpha one\n"
        "beta ERROR two\r\n"
        "gamma\n"
        "\x1b[31mERR\x1b[0mOR coloured\n"
        "delta ERROR\n"
        "ERROR at the start\n"
        "epsilon\n"
        "tail ends ERROR\n";
    const std::vector<std::vector<const char*>> pattern_sets = {
        {"ERROR"}, {"^ERROR"}, {"ERROR$"}, {"o$"}, {"^\\w+$"}, {"ERROR\\s+at"}, {"(?<!delta )ERROR"},
        {"\\AERROR"}, {"two", "one"}, {"a.*a"}, {"x*"}, {"ERRX?OR"}, {"(?:x)?ERROR"}, {"x*ERROR c"},
        {"ERROR\\s+at"}, {"ERROR", "o$"}, {"ERROR|gamma"},
    };
    // A rare byte in many lines without its word: the engine takes over.
    std::string common_byte_block;
    for (int i = 0; i < 100; ++i) common_byte_block += "R and more R\n";
    common_byte_block += "ERROR late\n\x1b[1mERR\x1b[0mOR coloured\nRR\n";
    // Each pattern set is tried on both blocks and under all three options, anchors, lookbehind
    // and alternation included.
    for (const std::string& block : {plain_block, common_byte_block}) {
        for (const auto& patterns : pattern_sets) {
            for (int options = 0; options < 3; ++options) {  // as given, -i, -Q
                filter f(patterns, {}, options == 1, options == 2);
                ASSERT_NE(f.matcher, nullptr) << f.problem;
                // Every kept line is among the candidates (they may hold more).
                std::vector<std::string> found = candidates(f, block);
                // Walks every line of the block and decides it alone; a kept line must be among
                // the candidates, while extra candidates are allowed.
                for (std::size_t at = 0; at < block.size();) {
                    std::size_t end = block.find('\n', at) + 1;
                    std::string line = block.substr(at, end - at);
                    if (f.keeps(line)) {
                        EXPECT_NE(std::find(found.begin(), found.end(), line), found.end())
                            << patterns[0] << " passed over " << line;
                    }
                    at = end;
                }
            }
        }
    }
    // A rare word: only the lines it is in, and the one with a sequence.
    filter rare({"ERROR"});
    // The four lines holding ERROR as bytes plus the coloured one, where an escape sequence splits
    // the word: 5. The alpha, gamma and epsilon lines are passed over.
    EXPECT_EQ(candidates(rare, plain_block).size(), 5u);
    filter literal({"ERROR"}, {}, false, true);
    EXPECT_EQ(candidates(literal, plain_block).size(), 5u);
}

// Plain text is found by a byte search of its own: it must find what the
// engine finds, at every place in a 16-byte step, in text that is not all
// UTF-8 too.
TEST(match, plain_text_is_found_where_the_engine_finds_it) {
    // Lines with bytes that are not UTF-8, a cut-off é at the end, repeats back to back and the
    // empty line.
    const std::vector<std::string> lines = {
        "error", "an error and another error", "errorerrorerror", "err or eror erorr", std::string(40, 'a'),
        "\xff\xfe error \xe2\x82 error", "é error é", "x" + std::string(15, '.') + "error" + std::string(17, '.') + "error",
        "query slow query slo query slow", "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3", "",
    };
    const std::vector<std::string> texts = {"error", "aaa", "a", "query slow", "été", "or e", "\xc3\xa9"};
    for (const std::string& text : texts) {
        pattern_request request;
        request.marked = {text.c_str()};
        std::string problem;
        std::shared_ptr<line_matcher> by_bytes(compile_patterns(request, problem), free_patterns);
        // Inside a group the same text no longer counts as plain, so this matcher goes to the
        // engine.
        std::string grouped = "(?:" + text + ")";
        request.marked = {grouped.c_str()};
        std::shared_ptr<line_matcher> by_engine(compile_patterns(request, problem), free_patterns);
        ASSERT_TRUE(by_bytes && by_engine) << problem;
        for (std::string line : lines) {
            // 17 passes, each putting one more dash in front, so the text starts at every offset
            // from 0 to 16, a whole 16-byte step and its edge.
            for (std::size_t shift = 0; shift < 17; ++shift) {
                std::vector<mark_span> found, expected;
                find_marks(*by_bytes, line.data(), line.size(), false, found);
                find_marks(*by_engine, line.data(), line.size(), false, expected);
                ASSERT_EQ(found.size(), expected.size()) << text << " in " << line;
                for (std::size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(found[i].start, expected[i].start) << text << " in " << line;
                    EXPECT_EQ(found[i].end, expected[i].end) << text << " in " << line;
                }
                line.insert(0, "-");
            }
        }
    }
}

// required_text gives bytes that any match must contain, or an empty string when none can be
// named. In ab?cdef the b is optional, so cdef is the run left; in диска? only the а is optional.
TEST(match, the_plain_text_a_match_needs) {
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"ERROR", "ERROR"},           {"^ERROR: (disk|net)", "ERROR: "}, {"ab?cdef", "cdef"},
        {"abc*de", "ab"},             {"(?:x)?ERROR", "ERROR"},          {"a.+timeout", "timeout"},
        {"ERROR|WARN", ""},           {"(?i)error", ""},                 {"x(*ACCEPT)yz", ""},
        {"id=\\d+ failed", "id"},     {"ab[cdefgh]", "ab"},              {"ab{2}cd", "a"},
        {"R\\E\\E?xy", ""},               {"диска?", "диск"},          {"(abc)", ""},                     {"(a)+bcd", "bcd"},
    };
    // abc*de has two runs of two bytes, ab and de, and ab is returned; a top-level |, (?i) or a
    // capturing group gives nothing.
    for (const auto& row : rows) EXPECT_EQ(required_text(row.first, false), row.second) << row.first;
    // The bar still splits the pattern when a class, \Q…\E or \c stands before it, so these give
    // an empty string.
    for (const char* alternatives : {"a[(]bc|d", "ab\\Q(\\E|d", "abc\\c(|d", "(ab)c|d"}) {
        EXPECT_EQ(required_text(alternatives, false), "") << alternatives;
    }
    // With literal set the pattern is returned as it stands, except with a line feed in it, which
    // gives an empty string.
    EXPECT_EQ(required_text("a.c|d", true), "a.c|d");
    EXPECT_EQ(required_text("a\nb", true), "");
}

}  // namespace
