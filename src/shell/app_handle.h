#pragma once
// What the program may ask of the window shell once the window exists. Header-only and free of GTK, so the
// window face's commands can be driven in tests by a stand-in handle without a display.
//
// Threads: members marked "any thread" may be called from workers; the rest only on the main thread (where
// the shell delivers commands, menu events and the setup hook). Callbacks run on the main thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tavelo::shell {

// One answer to one page call. Copies share the call; the first answer counts, later ones are dropped.
// Any thread: the answer is delivered on the main thread.
class Reply {
public:
    struct Sink {
        virtual ~Sink() = default;
        virtual void resolve(std::string json) = 0;  // a JSON text, passed to the page as the value
        virtual void reject(std::string message) = 0;  // the page's promise rejects with this plain string
    };
    explicit Reply(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
    void resolve(std::string json) const { sink_->resolve(std::move(json)); }
    void reject(std::string message) const { sink_->reject(std::move(message)); }

private:
    std::shared_ptr<Sink> sink_;
};

struct MenuItem {
    std::string id;  // empty for a separator
    std::string label;  // shown literally (no mnemonics)
    std::string accelerator;  // "CmdOrCtrl+Q" or empty
    static MenuItem separator() { return {}; }
    bool is_separator() const { return id.empty() && label.empty(); }
};

struct Menu {
    std::string label;
    std::vector<MenuItem> items;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, matched in any letter case
};

// RGBA pixels, rows top to bottom, 4 bytes a pixel, no padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// A picture from the clipboard: the bytes of one of the types asked for, exactly as the clipboard's owner
// gave them, or, when it offered none of those, its pixels.
struct ClipboardImage {
    std::string type;   // the MIME type of `bytes`; empty when the picture came as pixels
    std::string bytes;
    RgbaImage pixels;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event (name + JSON payload) to every window. Any thread; never blocks; dropped before the
    // page has loaded.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // As emit; `taken` runs on the main thread once the page has handled the event (or it was dropped), so
    // a sender of many events can wait for the page instead of piling them up. Any thread.
    virtual void emit_then(std::string_view event, std::string payload_json, std::function<void()> taken) = 0;
    // Builds and installs the menu bar in place of the current one; the error text says which step failed.
    virtual Result<void> set_menu(const std::vector<Menu>& menus) = 0;
    // Adds a folder (and everything beneath it) to the asset protocol's scope. Any thread.
    virtual Result<void> allow_asset_dir(const std::filesystem::path& dir) = 0;
    // Ends the event loop; the process exits with `status`. Any thread.
    virtual void exit(int status) = 0;
    // A request to close the window, as its close button makes: the page may hold work that is not saved, so
    // it hears "quit-requested" and ends the program with exit() once it may. A page that does not listen
    // (not loaded, gone) is not asked; a page that has left a request unheard for a second is stuck, and
    // the next request ends the program with status 0.
    virtual void request_close() = 0;
    // Runs `task` on the main thread, later. Any thread.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on a blocking worker of the task runtime. Any thread.
    virtual void spawn_blocking(std::function<void()> task) = 0;
    // Open-files picker with multiple selection; nullopt when cancelled. Answered through the dialog's
    // response, never a nested main loop.
    virtual void pick_files(std::vector<FileFilter> filters,
                            std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
    // Folder picker; the chosen folder's URI as the dialog gives it ("file:///..."), nullopt when cancelled.
    virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;
    // The clipboard's picture, or the failure text: the bytes of the first of `keep_types` (MIME types) that
    // the clipboard offers, else any picture it offers, decoded to pixels away from the main thread. Never a
    // nested main loop.
    virtual void read_clipboard_image(std::vector<std::string> keep_types,
                                      std::function<void(Result<ClipboardImage>)> done) = 0;
};

}  // namespace tavelo::shell
