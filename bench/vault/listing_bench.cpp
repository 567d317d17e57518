// Listing a large vault: every note read, checked as UTF-8, split into front matter and body, and sorted.
// The vault is generated once per process under the system's temporary folder and removed at exit;
// with TAVELO_BENCH_VAULT set it is generated there and kept, so other tools can be timed on the same files.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vault/listing.h"

namespace fs = std::filesystem;

namespace {

// The benchmark requires the walk to return exactly this many notes (see the check after the timed
// loop), so changing the count changes what counts as success.
constexpr int note_count = 10'000;

// Only the first 30 entries are ever used as tags, since tags are picked with pick(30). The later
// entries carry accented letters, other scripts and an emoji, so titles and bodies exercise the
// UTF-8 check.
const char* const words[] = {
    "the",     "vault",   "note",     "meeting", "project", "release", "review",  "draft",   "design",  "sprint",
    "budget",  "roadmap", "customer", "feature", "bug",     "fix",     "test",    "deploy",  "server",  "client",
    "query",   "index",   "search",   "plugin",  "editor",  "market",  "plan",    "quarter", "goal",    "team",
    "and",     "of",      "to",       "with",    "for",     "about",   "after",   "before",  "while",   "because",
    "Überblick", "café",  "naïve",    "résumé",  "日本語",  "emoji 🙂", "data",   "report",  "summary", "idea",
};

// The constructor writes the whole vault and adds up the bytes it wrote, which feed the MB
// counters. The destructor deletes the vault unless it was kept.
struct GeneratedVault {
    fs::path root;
    std::size_t bytes = 0;
    bool kept = false;

    GeneratedVault() {
        // An empty value counts as unset, so the vault then goes to a fresh temporary folder.
        if (const char* keep = std::getenv("TAVELO_BENCH_VAULT"); keep && *keep) {
            root = keep;
            kept = true;
        } else {
            root = fs::temp_directory_path() / ("tavelo-bench-vault-" + std::to_string(random_suffix()));
        }
        // Whatever is already at root is deleted first. A kept folder from an earlier run then
        // cannot leave extra notes that would break the exact count.
        fs::remove_all(root);
        // A fixed seed makes every run write identical notes, so timings from different runs and
        // tools compare the same files.
        std::mt19937 rng(20241216);
        auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        auto sentence = [&](int length) {
            std::string s;
            for (int i = 0; i < length; ++i) {
                if (i) s += ' ';
                s += words[pick(std::size(words))];
            }
            return s;
        };
        const char* tops[] = {"Work", "Personal", "Projects", "Archive", "Reading", "Journal", "Ideas", "Research"};
        for (int i = 0; i < note_count; ++i) {
            // Up to three levels of categories, some notes in the root.
            fs::path folder = root;
            // Every 25th note (0, 25, 50, …) stays in the root, which is 400 of the 10,000 notes.
            // The rest get a top folder, two in three an area below it, and one in four a year
            // folder.
            if (i % 25 != 0) {
                folder /= tops[pick(std::size(tops))];
                if (pick(3) != 0) folder /= "Area " + std::to_string(pick(6));
                if (pick(4) == 0) folder /= std::to_string(2019 + pick(6));
            }
            std::string text;
            // Every tenth note has no front matter, so 1,000 notes are body only.
            if (i % 10 != 0) {
                text += "---\ntitle: " + sentence(2 + static_cast<int>(pick(5))) + "\n";
                text += "tags:\n";
                for (std::size_t t = 0, n = 1 + pick(4); t < n; ++t) text += "- " + std::string(words[pick(30)]) + "\n";
                text += "created: 2024-0" + std::to_string(1 + pick(9)) + "-1" + std::to_string(pick(10)) + "\n";
                text += "updated: 2024-1" + std::to_string(pick(3)) + "-2" + std::to_string(pick(9)) + "\n";
                if (pick(3) == 0) text += "status: open\npriority: " + std::to_string(pick(5)) + "\n";
                text += "---\n\n";
            }
            text += "# " + sentence(4) + "\n\n";
            // Bodies average about 2.3 KB: paragraphs, lists and now and then a code block.
            std::size_t target = 1200 + pick(2200);
            while (text.size() < target) {
                switch (pick(6)) {
                    case 0: text += "## " + sentence(3) + "\n\n"; break;
                    case 1: text += "- " + sentence(6) + "\n- " + sentence(5) + "\n- [ ] " + sentence(4) + "\n\n"; break;
                    case 2: text += "```cpp\nint main() { return " + std::to_string(pick(9)) + "; }\n```\n\n"; break;
                    default: text += sentence(20 + static_cast<int>(pick(40))) + ".\n\n"; break;
                }
            }
            fs::create_directories(folder);
            // Binary mode writes line feeds unchanged, so `bytes` matches the file sizes on disk.
            std::ofstream(folder / ("Note " + std::to_string(i) + ".md"), std::ios::binary) << text;
            bytes += text.size();
        }
    }
    ~GeneratedVault() {
        if (kept) return;
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A random suffix keeps separate processes from sharing or deleting each other's vault.
    static unsigned random_suffix() { return std::random_device{}(); }
};

// The vault is generated on the first call and lives until the process exits. Since it is first
// called before the timed loop, generation is never timed.
const GeneratedVault& vault() {
    static GeneratedVault v;
    return v;
}

void BM_ListNotesWithBodies(benchmark::State& state) {
    const auto& v = vault();
    std::size_t notes = 0;
    for (auto _ : state) {
        auto listed = tavelo::list_notes_with_bodies(v.root);
        notes = listed.size();
        benchmark::DoNotOptimize(listed.data());
    }
    // This is checked once after the loop; a wrong count marks the whole benchmark as an error.
    if (notes != note_count) state.SkipWithError("the walk did not find every note");
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["MB"] = static_cast<double>(v.bytes) / 1e6;
    // kIsIterationInvariantRate multiplies by the iteration count and divides by elapsed time,
    // which turns the per-listing note count into notes per second.
    state.counters["notes/s"] = benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(v.bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListNotesWithBodies)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
