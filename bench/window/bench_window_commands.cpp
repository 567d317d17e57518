// The page's commands through the command handler, without a page: a small command, a search over
// 10,000 notes, the preview of a 100 KB note and a 5 MB pasted image sent as a JSON array of numbers.
// The real page adds the shell's own round trip on top of these figures.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "main/commands.h"
#include "main/window_face.h"

namespace tavelo {

// Does nothing, so anything that calls it while these commands run builds no menu.
void build_app_menu(shell::AppHandle&, const std::vector<PluginMeta>&) {}

}  // namespace tavelo

namespace {

using namespace tavelo;

// Keeps only the length of the reply or of the rejection message. That gives DoNotOptimize a value
// that depends on the handler's output, though a rejected command is not told apart from a
// resolved one.
class Sink final : public shell::Reply::Sink {
public:
    void resolve(std::string json) override { size = json.size(); }
    void reject(std::string message) override { size = message.size(); }
    std::size_t size = 0;
};

// Answers everything at once; the commands measured here use none of it.
class QuietApp final : public shell::AppHandle {
public:
    void emit(std::string_view, std::string) override {}
    // Runs the callback at once, as if the page had taken the event.
    void emit_then(std::string_view, std::string, std::function<void()> taken) override {
        if (taken) taken();
    }
    Result<void> set_menu(const std::vector<shell::Menu>&) override { return {}; }
    Result<void> allow_asset_dir(const std::filesystem::path&) override { return {}; }
    void exit(int) override {}
    // Both post and spawn_blocking run the task inline on the calling thread, so any work a
    // command hands off happens inside invoke and is timed.
    void post(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> task) override { task(); }
    void pick_files(std::vector<shell::FileFilter>,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
        // Both pickers answer as if the user cancelled.
        done(std::nullopt);
    }
    void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void request_close() override {}
    void read_clipboard_image(std::vector<std::string>,
                              std::function<void(Result<shell::ClipboardImage>)> done) override {
        done(fail("no image"));
    }
};

// Appends words until the text reaches `bytes`, so it can overshoot by one word and a separator. A
// line feed follows whenever the length after a word, taken mod 80, is below 8; for example, at
// 163 bytes, 163 % 80 = 3 gives a line feed.
std::string words(std::mt19937& random, std::size_t bytes) {
    static const char* const vocabulary[] = {"note", "plan", "meeting", "idea", "garden", "river", "code",
                                             "review", "draft", "market", "travel", "budget", "letter", "music"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string text;
    while (text.size() < bytes) {
        text += vocabulary[pick(random)];
        text += text.size() % 80 < 8 ? "\n" : " ";
    }
    return text;
}

struct Fixture {
    Fixture() {
        // mkdtemp rewrites the XXXXXX in place through data(). Without a folder no benchmark can
        // run, so failure aborts.
        std::string templ = (std::filesystem::temp_directory_path() / "tavelo-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        // The folder stays empty: the 10,000 notes live only in the index built below.
        state.vault = templ;
        // A fixed seed gives identical bodies on every run, about 20 MB in all at 2,000 bytes per
        // note.
        std::mt19937 random(7);
        std::vector<NoteWithBody> notes;
        for (int i = 0; i < 10000; ++i) {
            NoteWithBody note;
            note.meta.name = "note" + std::to_string(i);
            note.meta.path = note.meta.name + ".md";
            note.meta.category = "Uncategorized";
            note.meta.title = note.meta.name;
            note.body = words(random, 2000);
            notes.push_back(std::move(note));
        }
        state.index = index_build(std::move(notes));
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(state.vault, ec);
    }

    // The sink is shared with the Reply, so its size is read from here after the handler returns.
    std::size_t invoke(std::string_view command, std::string_view args) {
        auto sink = std::make_shared<Sink>();
        invoke_handler(app, state, command, args, shell::Reply(sink));
        return sink->size;
    }

    QuietApp app;
    AppState state;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void BM_SmallCommand(benchmark::State& run) {
    Fixture& f = fixture();
    for (auto _ : run) benchmark::DoNotOptimize(f.invoke("render_markdown", R"({"content":"# Hello"})"));
}
BENCHMARK(BM_SmallCommand)->Unit(benchmark::kMicrosecond);

void BM_SearchQuery10000Notes(benchmark::State& run) {
    Fixture& f = fixture();
    // Both query words come from the vocabulary used for the bodies, so the search finds many
    // hits.
    for (auto _ : run) benchmark::DoNotOptimize(f.invoke("search_query", R"({"q":"garden river"})"));
}
BENCHMARK(BM_SearchQuery10000Notes)->Unit(benchmark::kMillisecond);

void BM_RenderMarkdown100KB(benchmark::State& run) {
    Fixture& f = fixture();
    std::mt19937 random(11);
    std::string note;
    while (note.size() < 100 * 1024) {
        // Each round adds a section of about 900 bytes of words plus a list and a code block,
        // repeated until the note reaches 100 KiB.
        note += "## Section\n\n" + words(random, 900) + "\n\n- item one\n- item **two**\n\n```cpp\nint x = 1;\n```\n\n";
    }
    // The JSON arguments are built once, so only the command itself is timed.
    const std::string args = nlohmann::json{{"content", note}}.dump();
    for (auto _ : run) benchmark::DoNotOptimize(f.invoke("render_markdown", args));
}
BENCHMARK(BM_RenderMarkdown100KB)->Unit(benchmark::kMillisecond);

void BM_AttachmentSave5MB(benchmark::State& run) {
    Fixture& f = fixture();
    std::mt19937 random(13);
    std::uniform_int_distribution<int> byte(0, 255);
    // Each byte is written as a decimal number followed by a comma, about 3.57 characters per byte
    // on average. For 5,242,880 bytes that makes the JSON roughly 18.7 MB, which json_MB reports.
    std::string args = R"({"ext":"png","bytes":[)";
    for (int i = 0; i < 5 * 1024 * 1024; ++i) {
        if (i) args += ',';
        args += std::to_string(byte(random));
    }
    args += "]}";
    for (auto _ : run) benchmark::DoNotOptimize(f.invoke("attachment_save", args));
    run.counters["json_MB"] = static_cast<double>(args.size()) / 1e6;
}
// The run is fixed at three iterations because each one parses and handles the full ~18.7 MB
// argument.
BENCHMARK(BM_AttachmentSave5MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
