#pragma once
// A window shell without a window: a main thread of its own that runs posted tasks in order (and can be
// paused), blocking tasks on threads, a picker and a clipboard the test answers, and a record of every
// event and reply in the order they happened.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/window_face.h"
#include "shell/app_handle.h"

namespace tavelo::test_support {

struct Answer {
    bool resolved = false;
    std::string text;  // the JSON value, or the rejection's message
    bool operator==(const Answer&) const = default;
};

class StandInApp final : public shell::AppHandle {
public:
    StandInApp();
    ~StandInApp() override;

    void emit(std::string_view event, std::string payload_json) override;
    // Taken by the stand-in's main thread, so a paused main thread holds back whoever waits for it.
    void emit_then(std::string_view event, std::string payload_json, std::function<void()> taken) override;
    Result<void> set_menu(const std::vector<shell::Menu>& menus) override;
    Result<void> allow_asset_dir(const std::filesystem::path& dir) override;
    void exit(int status) override { record("exit " + std::to_string(status)); }
    void request_close() override { record("close requested"); }
    void post(std::function<void()> task) override;
    void spawn_blocking(std::function<void()> task) override;
    void pick_files(std::vector<shell::FileFilter>,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
        done(std::nullopt);
    }
    void pick_folder(std::function<void(std::optional<std::string>)> done) override;
    void read_clipboard_image(std::vector<std::string> keep_types,
                              std::function<void(Result<shell::ClipboardImage>)> done) override;

    // A reply that records its answer in the journal as "answer <id>: ok|err <text>".
    shell::Reply reply(int id);
    // Waits (up to 20 s) for the answer of call `id`.
    std::optional<Answer> wait_answer(int id);
    bool answered(int id);

    // Every event ("event <name> <payload>") and answer, in order.
    std::vector<std::string> journal();
    std::vector<std::string> events_named(std::string_view name);
    std::size_t posted_waiting();

    void pause_main(bool paused);
    // Answers the picker that is open (there must be one).
    void close_picker(std::optional<std::string> chosen);
    bool picker_open();

    Result<shell::ClipboardImage> clipboard =
        fail("The clipboard contents were not available in the requested format or the clipboard is empty.");
    std::vector<std::string> clipboard_kept_types;  // what the last read asked to keep as bytes
    std::vector<std::filesystem::path> allowed;
    // The menu builder runs on whichever thread runs the command, several at once as in the shell.
    void record_menu(const std::vector<PluginMeta>& plugins);
    int menus_built();
    std::vector<std::string> menu_plugins();
    std::atomic<bool> menu_throws{false};

private:
    void record(std::string line);
    void main_loop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> journal_;
    std::map<int, Answer> answers_;
    std::deque<std::function<void()>> posted_;
    bool paused_ = false;
    bool stopping_ = false;
    std::optional<std::function<void(std::optional<std::string>)>> picker_;
    std::vector<std::thread> workers_;
    std::thread main_;
    int menus_built_ = 0;
    std::vector<std::string> menu_plugins_;
};

}  // namespace tavelo::test_support
