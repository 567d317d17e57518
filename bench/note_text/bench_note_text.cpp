// How long splitting and composing take for an ordinary note, and how soon hostile blocks are given up.
#include <benchmark/benchmark.h>

#include <string>

#include "markdown/note_text.h"

namespace {

// The frontmatter holds a block list and a flow sequence with a nested mapping, followed by a
// 4000-byte body.
const std::string ordinary =
    "---\ntitle: Meeting notes\ntags:\n- work\n- q3\ncreated: 2024-05-02\nupdated: 2024-05-03\nstatus: open\n"
    "links: [a, b, {c: d}]\n---\n\n" + std::string(4000, 'x');

// Each key from b to z anchors a list of ten aliases to the previous key's list. Fully expanded, a
// holds 10 scalars, b 100, and z 10^26.
std::string alias_bomb() {
    std::string text = "---\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'z'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        text += std::string(1, c) + ": &" + std::string(1, c) + " [";
        // The first alias has no leading comma, so each line reads like "b: &b [*a, *a, ...]".
        for (int i = 0; i < 10; ++i) text += (i ? ", *" : "*") + prev;
        text += "]\n";
    }
    return text + "---\nbody";
}

void parse_ordinary(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::parse_note(ordinary));
}
BENCHMARK(parse_ordinary);

void compose_ordinary(benchmark::State& state) {
    // The note is parsed once outside the loop, so only composing is timed.
    auto note = tavelo::parse_note(ordinary);
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::compose_note(note.frontmatter, note.body));
}
BENCHMARK(compose_ordinary);

void parse_alias_bomb(benchmark::State& state) {
    const std::string text = alias_bomb();
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::parse_note(text));
}
BENCHMARK(parse_alias_bomb)->Unit(benchmark::kMillisecond);

void parse_deep_nesting(benchmark::State& state) {
    // 100,000 unclosed '[' ask for that many nested flow sequences.
    const std::string text = "---\nx: " + std::string(100000, '[') + "\n---\nbody";
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::parse_note(text));
}
BENCHMARK(parse_deep_nesting)->Unit(benchmark::kMillisecond);

void parse_large_block(benchmark::State& state) {
    std::string text = "---\n";
    // 100,000 plain key lines make a block of about 3 MB. Bytes processed lets the result be read
    // as parse speed.
    for (int i = 0; i < 100000; ++i) text += "key" + std::to_string(i) + ": value number " + std::to_string(i) + "\n";
    text += "---\nbody";
    for (auto _ : state) benchmark::DoNotOptimize(tavelo::parse_note(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_large_block)->Unit(benchmark::kMillisecond);

}  // namespace
