/*
 * Stands in for the shell's window in tests. One background thread runs posted tasks in order, and
 * each blocking task gets its own thread. Every event, exit, close request and reply answer is
 * appended to a journal that the test reads back. All state sits behind one mutex and one
 * condition variable, and each change a waiter may need (a new task, a journal line, an answer, a
 * pause toggle) notifies it. The shell's menu builder is replaced here: it counts builds and keeps
 * plugin names, and it can be told to throw.
 */
#include "window_commands/stand_in_app.h"

#include <chrono>
#include <map>
#include <stdexcept>

namespace tavelo {

// The real menu is the shell's; this one records what it was asked to show.
void build_app_menu(shell::AppHandle& app, const std::vector<PluginMeta>& plugins) {
    auto& stand_in = dynamic_cast<test_support::StandInApp&>(app);
    // Throwing before recording leaves the build count and the plugin list untouched.
    if (stand_in.menu_throws) throw std::runtime_error("menu exploded");
    stand_in.record_menu(plugins);
}

}  // namespace tavelo

namespace tavelo::test_support {

namespace {

// Forwards a reply's resolve or reject to a callback once; the flag, checked under the sink's own
// mutex, turns any later answer into a no-op, even from another thread.
class RecordingSink final : public shell::Reply::Sink {
public:
    RecordingSink(std::function<void(bool, std::string)> done) : done_(std::move(done)) {}
    void resolve(std::string json) override { answer(true, std::move(json)); }
    void reject(std::string message) override { answer(false, std::move(message)); }

private:
    void answer(bool ok, std::string text) {
        std::lock_guard lock(mutex_);
        if (answered_) return;
        answered_ = true;
        done_(ok, std::move(text));
    }
    std::mutex mutex_;
    bool answered_ = false;
    std::function<void(bool, std::string)> done_;
};

}  // namespace

// The thread starts before the constructor body; the members main_loop touches are declared before
// main_, so they already exist when it first locks.
StandInApp::StandInApp() : main_([this] { main_loop(); }) {}

StandInApp::~StandInApp() {
    // Blocking workers are joined first while the main thread still runs, so tasks they post are
    // still drained.
    for (std::thread& worker : workers_) worker.join();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Clearing the pause lets the loop run what is still queued before it sees stopping_ with
        // an empty queue.
        paused_ = false;
    }
    changed_.notify_all();
    main_.join();
}

void StandInApp::main_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // While paused, queued tasks wait; stopping_ wakes the loop regardless.
        changed_.wait(lock, [&] { return stopping_ || (!paused_ && !posted_.empty()); });
        // It returns only on an empty queue, so once stopping_ is set, queued tasks still run even
        // while paused.
        if (posted_.empty() && stopping_) return;
        if (posted_.empty()) continue;
        std::function<void()> task = std::move(posted_.front());
        posted_.pop_front();
        // The lock is released while a task runs, so the task can post, record or answer without
        // deadlocking on mutex_.
        lock.unlock();
        task();
        lock.lock();
    }
}

void StandInApp::record(std::string line) {
    {
        std::lock_guard lock(mutex_);
        journal_.push_back(std::move(line));
    }
    // wait_answer waits on the same condition variable, so it rechecks after every journal line.
    changed_.notify_all();
}

void StandInApp::emit(std::string_view event, std::string payload_json) {
    record("event " + std::string(event) + " " + payload_json);
}

void StandInApp::emit_then(std::string_view event, std::string payload_json, std::function<void()> taken) {
    // The line is built now but recorded only when the main thread runs this task. A paused main
    // thread therefore holds back both the journal line and `taken`, and the task shows in
    // posted_waiting.
    post([this, line = "event " + std::string(event) + " " + payload_json, taken = std::move(taken)]() mutable {
        record(std::move(line));
        if (taken) taken();
    });
}

// Menus passed here are ignored; menu contents are observed through record_menu instead.
Result<void> StandInApp::set_menu(const std::vector<shell::Menu>&) {
    return {};
}

void StandInApp::record_menu(const std::vector<PluginMeta>& plugins) {
    std::lock_guard lock(mutex_);
    // The counter keeps the total, while the list holds only the latest build's plugin names.
    ++menus_built_;
    menu_plugins_.clear();
    for (const PluginMeta& plugin : plugins) menu_plugins_.push_back(plugin.name);
}

int StandInApp::menus_built() {
    std::lock_guard lock(mutex_);
    return menus_built_;
}

std::vector<std::string> StandInApp::menu_plugins() {
    std::lock_guard lock(mutex_);
    return menu_plugins_;
}

Result<void> StandInApp::allow_asset_dir(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    allowed.push_back(dir);
    return {};
}

void StandInApp::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    changed_.notify_all();
}

void StandInApp::spawn_blocking(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    // The thread starts at once and is kept to be joined in the destructor.
    workers_.emplace_back(std::move(task));
}

void StandInApp::pick_folder(std::function<void(std::optional<std::string>)> done) {
    std::lock_guard lock(mutex_);
    // Only the latest picker is kept; it stays open until close_picker answers it.
    picker_ = std::move(done);
}

void StandInApp::read_clipboard_image(std::vector<std::string> keep_types,
                                      std::function<void(Result<shell::ClipboardImage>)> done) {
    {
        std::lock_guard lock(mutex_);
        clipboard_kept_types = std::move(keep_types);
    }
    // Answers on the caller's thread, outside the lock, with a copy of the result the test set in
    // clipboard.
    done(clipboard);
}

shell::Reply StandInApp::reply(int id) {
    // The sink stores the answer first and then records the journal line; the notify in record
    // wakes wait_answer.
    return shell::Reply(std::make_shared<RecordingSink>([this, id](bool ok, std::string text) {
        {
            std::lock_guard lock(mutex_);
            // A later answer for the same id overwrites the stored one.
            answers_[id] = Answer{ok, text};
        }
        record("answer " + std::to_string(id) + ": " + (ok ? "ok " : "err ") + text);
    }));
}

std::optional<Answer> StandInApp::wait_answer(int id) {
    std::unique_lock lock(mutex_);
    // Gives up with nullopt after 20 seconds, so a call that never answers fails the test instead
    // of hanging it.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return answers_.count(id) > 0; })) return std::nullopt;
    return answers_[id];
}

bool StandInApp::answered(int id) {
    std::lock_guard lock(mutex_);
    return answers_.count(id) > 0;
}

std::vector<std::string> StandInApp::journal() {
    std::lock_guard lock(mutex_);
    return journal_;
}

std::vector<std::string> StandInApp::events_named(std::string_view name) {
    std::vector<std::string> payloads;
    // The trailing space stops a name from matching a longer one: for name "vault", the line
    // "event vault-changed null" does not start with "event vault ".
    const std::string prefix = "event " + std::string(name) + " ";
    // Scans a copy of the journal taken under the lock.
    for (const std::string& line : journal()) {
        if (line.starts_with(prefix)) payloads.push_back(line.substr(prefix.size()));
    }
    return payloads;
}

std::size_t StandInApp::posted_waiting() {
    std::lock_guard lock(mutex_);
    return posted_.size();
}

void StandInApp::pause_main(bool paused) {
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    changed_.notify_all();
}

void StandInApp::close_picker(std::optional<std::string> chosen) {
    std::function<void(std::optional<std::string>)> done;
    {
        std::lock_guard lock(mutex_);
        // The callback is moved out and cleared under the lock, then called unlocked, so it can
        // open a new picker.
        done = std::move(*picker_);
        picker_.reset();
    }
    done(std::move(chosen));
}

bool StandInApp::picker_open() {
    std::lock_guard lock(mutex_);
    return picker_.has_value();
}

}  // namespace tavelo::test_support
