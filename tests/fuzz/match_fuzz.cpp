// libFuzzer target: a pattern (the first line of the input, compiled if it
// compiles) and a block of lines (the rest, ended by a line feed). The
// search of the block never passes over a line that is kept when decided
// alone, and the marks of each line lie within it, in order, apart. A
// pattern that is plain text is found by the byte search where the engine
// finds it (the same text in a group goes to the engine).
#include <cstdint>
#include <string>
#include <vector>

#include "match/match.h"
#include "shown/shown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t first_end = input.find('\n');
    if (first_end == std::string::npos || size > 4096) return 0;
    std::string pattern = input.substr(0, first_end);
    std::string block = input.substr(first_end + 1);
    if (block.empty() || block.back() != '\n') block += '\n';
    pattern_request request;
    request.shown.push_back(pattern.c_str());
    request.marked.push_back(pattern.c_str());
    request.ignore_case = size % 2 == 1;
    std::string problem;
    line_matcher* matcher = compile_patterns(request, problem);
    if (!matcher) return 0;

    pattern_request grouped_request;
    std::string grouped = "(?:" + pattern + ")";
    grouped_request.marked.push_back(grouped.c_str());
    grouped_request.ignore_case = request.ignore_case;
    line_matcher* engine = compile_patterns(grouped_request, problem);

    std::string scratch, decoded;
    std::vector<mark_span> spans, engine_spans;
    new_block(*matcher);
    std::size_t candidate = next_candidate_line(*matcher, block.data(), block.size(), 0);
    for (std::size_t at = 0; at < block.size();) {
        std::size_t end = block.find('\n', at) + 1;
        const char* text = nullptr;
        std::size_t length = seen_text(block.data() + at, end - at, encoding_bytes, false, scratch, decoded, text);
        line_verdict verdict = decide_line(*matcher, text, length);
        if (candidate < at) __builtin_trap();
        if (verdict == line_kept && candidate != at) __builtin_trap();  // passed over a kept line
        if (candidate == at) candidate = next_candidate_line(*matcher, block.data(), block.size(), end);
        find_marks(*matcher, text, length, true, spans);
        std::size_t previous_end = 0;
        for (const mark_span& span : spans) {
            if (span.start < previous_end || span.end <= span.start || span.end > length) __builtin_trap();
            previous_end = span.end;
        }
        if (engine) {
            find_marks(*matcher, text, length, false, spans);
            find_marks(*engine, text, length, false, engine_spans);
            if (spans.size() != engine_spans.size()) __builtin_trap();
            for (std::size_t i = 0; i < spans.size(); ++i) {
                if (spans[i].start != engine_spans[i].start || spans[i].end != engine_spans[i].end) __builtin_trap();
            }
        }
        at = end;
    }
    free_patterns(matcher);
    free_patterns(engine);
    return 0;
}
