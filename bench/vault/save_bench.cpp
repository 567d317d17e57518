// What the disk check costs a save of a large note: a plain save of 20 MB next to a save that first digests the
// note on disk, and the digest alone (what the window asks when it looks for another writer's change).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/digest.h"
#include "vault/changes.h"

namespace fs = std::filesystem;

namespace {

// The text is built from whole lines and stops before exceeding this, so the note is slightly
// under 20,000,000 bytes.
constexpr std::size_t note_bytes = 20'000'000;

struct LargeNoteVault {
    fs::path root;
    std::string text;

    LargeNoteVault() {
        root = fs::temp_directory_path() / ("tavelo-bench-save-" + std::to_string(std::random_device{}()));
        fs::create_directories(root);
        const std::string line = "A line of a large note, with some words in it and a number: 1234567890.\n";
        while (text.size() + line.size() <= note_bytes) text += line;
        // The note is on disk before any benchmark runs, so the conditional save and the digest
        // both find a file to read.
        std::ofstream(root / "Large.md", std::ios::binary) << text;
    }
    ~LargeNoteVault() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// All three benchmarks share this one note, which is created on first use and deleted at exit.
LargeNoteVault& vault() {
    static LargeNoteVault v;
    return v;
}

void BM_SaveNote20MB(benchmark::State& state) {
    LargeNoteVault& v = vault();
    for (auto _ : state) {
        // Every iteration rewrites the same text to the same file.
        auto saved = tavelo::save_note(v.root, "Large.md", v.text);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    // Bytes processed is iterations times note size, which Google Benchmark reports as throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.text.size()));
}
BENCHMARK(BM_SaveNote20MB)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_SaveNoteIfUnchanged20MB(benchmark::State& state) {
    LargeNoteVault& v = vault();
    // The digest is computed once, outside timing. Each save writes the same text, so the file
    // keeps matching it and every iteration passes the check.
    const std::string digest = tavelo::sha256_hex(v.text);
    for (auto _ : state) {
        auto saved = tavelo::save_note_if_unchanged(v.root, "Large.md", v.text, digest);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.text.size()));
}
BENCHMARK(BM_SaveNoteIfUnchanged20MB)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_NoteSha256_20MB(benchmark::State& state) {
    LargeNoteVault& v = vault();
    for (auto _ : state) {
        auto digest = tavelo::note_sha256(v.root, "Large.md");
        // Both the outer result and the value it holds must be present, or the benchmark is marked
        // as failed.
        if (!digest || !*digest) state.SkipWithError("no digest");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * v.text.size()));
}
BENCHMARK(BM_NoteSha256_20MB)->Unit(benchmark::kMillisecond);

}  // namespace
