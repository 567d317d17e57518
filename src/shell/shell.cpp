// The GTK 3 + WebKitGTK window. Everything here runs on the main thread unless a comment says otherwise;
// the handle's "any thread" members only post to it.

#include "shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "common/json_write.h"
#include "shell/asset_scope.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/ui_files.h"

namespace tavelo::shell {

namespace {

constexpr std::string_view kPageOrigin = "tavelo://localhost";
constexpr const char* kMessageChannel = "tavelo";
constexpr const char* kItemIdKey = "tavelo-item-id";

// Runs `task` on the main loop at a later turn. Any thread (GLib's idle sources are thread-safe).
void post_to_main(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- responses of the two schemes --------------------------------------------------------------------------

const char* reason_for(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 403:
            return "Forbidden";
        default:
            return "Not Found";
    }
}

void respond(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* body,
             const std::string& csp) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
    webkit_uri_scheme_response_set_status(response, status, reason_for(status));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    if (!csp.empty()) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

void respond_text(WebKitURISchemeRequest* request, int status, const std::string& csp) {
    const char* text = reason_for(status);
    respond(request, status, "text/plain; charset=utf-8", g_bytes_new(text, std::strlen(text)), csp);
}

std::string_view strip_query(std::string_view uri) {
    return uri.substr(0, std::min(uri.find('?'), uri.find('#')));
}

// ---- answers to the page's calls ---------------------------------------------------------------------------

// The reply object belongs to WebKit's main-thread world: it is only ever touched (answered, released) there.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

class ScriptReplySink final : public Reply::Sink {
public:
    explicit ScriptReplySink(PendingReply* pending) : pending_(pending) {}
    ~ScriptReplySink() override {
        if (PendingReply* left = take()) post_to_main([left] { delete left; });
    }
    void resolve(std::string json) override { answer("{\"ok\":" + json + "}"); }
    void reject(std::string message) override {
        answer(json_compact(nlohmann::json{{"err", message}}));
    }

private:
    PendingReply* take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, nullptr);
    }
    void answer(std::string envelope) {
        PendingReply* pending = take();
        if (!pending) return;
        post_to_main([pending, envelope = std::move(envelope)] {
            JSCValue* value = jsc_value_new_string(pending->context, envelope.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
            g_object_unref(value);
            delete pending;
        });
    }

    std::mutex mutex_;
    PendingReply* pending_;
};

// ---- the window --------------------------------------------------------------------------------------------

class Window;

// Events on their way to the page. Any thread adds; the main thread sends what has gathered in one call
// to the page per turn of the loop, so a flood of events (a plugin printing in a loop) costs the page one
// task per batch instead of one per event, while events and call answers keep their order.
struct EventQueue {
    struct Event {
        std::string name;
        std::string payload;
        std::function<void()> taken;
    };
    std::mutex mutex;
    std::vector<Event> waiting;
    bool flush_posted = false;
};

class GtkAppHandle final : public AppHandle {
public:
    explicit GtkAppHandle(Window& window) : window_(window) {}
    void emit(std::string_view event, std::string payload_json) override;
    void emit_then(std::string_view event, std::string payload_json, std::function<void()> taken) override;
    Result<void> set_menu(const std::vector<Menu>& menus) override;
    Result<void> allow_asset_dir(const std::filesystem::path& dir) override;
    void exit(int status) override;
    void post(std::function<void()> task) override { post_to_main(std::move(task)); }
    void spawn_blocking(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
    void pick_files(std::vector<FileFilter> filters,
                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
    void pick_folder(std::function<void(std::optional<std::string>)> done) override;
    void request_close() override;
    void read_clipboard_image(std::vector<std::string> keep_types,
                              std::function<void(Result<ClipboardImage>)> done) override;

private:
    Window& window_;
};

class Window {
public:
    WindowConfig config;
    bool dialogs = false;
    MenuHandler on_menu;
    InvokeHandler invoke;
    AssetScope scope;
    GtkAppHandle handle{*this};
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* accel_group = nullptr;
    WebKitWebView* view = nullptr;
    std::string start_url;
    bool page_requested = false;  // the start page's first load has been let through
    int exit_status = 0;
    EventQueue events;
    guint32 replayed_key = 0;  // a paste key handed on to the web view, not to be held again
    bool close_unheard = false;  // the page was asked about closing and has not taken the request yet
    gint64 close_asked_at = 0;
};

Window* the_window = nullptr;  // one window per process; lives until the process ends

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id && window->on_menu) window->on_menu(window->handle, id);
}

// "CmdOrCtrl+Q" in the menu's notation to GTK's "<Control>q".
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
    std::string gtk_form;
    std::string_view rest = text;
    for (size_t plus; (plus = rest.find('+')) != std::string_view::npos; rest.remove_prefix(plus + 1)) {
        const std::string_view mod = rest.substr(0, plus);
        if (mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control")
            gtk_form += "<Control>";
        else if (mod == "Shift")
            gtk_form += "<Shift>";
        else if (mod == "Alt")
            gtk_form += "<Alt>";
        else
            return false;
    }
    std::string name(rest);
    if (name.size() == 1) name[0] = static_cast<char>(g_ascii_tolower(name[0]));
    gtk_form += name;
    gtk_accelerator_parse(gtk_form.c_str(), &key, &mods);
    return key != 0;
}

std::string case_blind_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Shows a chooser and answers through its "response" signal: a nested main loop (gtk_dialog_run) would let
// page calls re-enter the handlers while the dialog is open.
void show_chooser(Window& window, GtkFileChooserAction action, std::vector<FileFilter> filters,
                  std::function<void(GtkFileChooser*)> accepted, std::function<void()> cancelled) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        nullptr, GTK_WINDOW(window.window), action, "_Cancel", GTK_RESPONSE_CANCEL,
        action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN) gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    for (const FileFilter& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            gtk_file_filter_add_pattern(gtk_filter, case_blind_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    struct Answer {
        std::function<void(GtkFileChooser*)> accepted;
        std::function<void()> cancelled;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            auto accepted = std::move(answer->accepted);
            auto cancelled = std::move(answer->cancelled);
            if (response == GTK_RESPONSE_ACCEPT && accepted)
                accepted(GTK_FILE_CHOOSER(dialog));
            else if (cancelled)
                cancelled();
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        new Answer{std::move(accepted), std::move(cancelled)},
        [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

// ---- the clipboard image -----------------------------------------------------------------------------------

constexpr const char* kClipboardEmpty =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
constexpr const char* kClipboardUnconvertible =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";

constexpr const char* kClipboardBusy = "The native clipboard is not accessible due to being held by another party.";
// X11 gives a clipboard owner that never answers 30 s; the user is waiting for a paste.
constexpr guint kClipboardPatienceMs = 2000;

using ImageDone = std::function<void(Result<ClipboardImage>)>;

// One read of the clipboard, answered once: by the owner's data or by the timer, whichever comes first.
// GTK's late callbacks still arrive after the timer; they find it answered and only free their reference.
// Main thread only.
struct ClipboardRead {
    ImageDone done;
    std::vector<std::string> keep_types;
    std::string type;  // the target asked for
    guint timer = 0;
    void stop_timer() {
        if (timer) g_source_remove(timer);
        timer = 0;
    }
    void finish(Result<ClipboardImage> image) {
        if (!done) return;
        stop_timer();
        ImageDone answer = std::move(done);
        done = nullptr;
        answer(std::move(image));
    }
};
using ClipboardReadRef = std::shared_ptr<ClipboardRead>;

// Any thread: GdkPixbuf objects are not shared.
Result<RgbaImage> rgba_from_pixbuf(GdkPixbuf* pixbuf) {
    if (!pixbuf) return fail(kClipboardUnconvertible);
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                       : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    if (!rgba || gdk_pixbuf_get_colorspace(rgba) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(rgba) != 8 ||
        gdk_pixbuf_get_n_channels(rgba) != 4) {
        if (rgba) g_object_unref(rgba);
        return fail(kClipboardUnconvertible);
    }
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    const size_t row_bytes = size_t{image.width} * 4;
    image.pixels.resize(row_bytes * image.height);
    // Rows are padded to the rowstride; the last row may be shorter than a full stride.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::copy_n(pixels + size_t(y) * size_t(stride), row_bytes, image.pixels.begin() + y * row_bytes);
    }
    g_object_unref(rgba);
    return image;
}

// Any thread: a picture of tens of megapixels takes seconds to decode, which the window must not wait for.
Result<RgbaImage> decode_picture(const std::string& type, const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(type.c_str(), nullptr);
    if (!loader) return fail(kClipboardUnconvertible);
    GError* error = nullptr;
    const bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                                &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
    if (error) g_error_free(error);
    if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
    Result<RgbaImage> image = loaded ? rgba_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader))
                                     : Result<RgbaImage>(fail(kClipboardUnconvertible));
    g_object_unref(loader);
    return image;
}

// The MIME types of the pictures gdk-pixbuf reads (what gtk_clipboard_request_image would decode).
bool pixbuf_reads(std::string_view type) {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* at = formats; at && !found; at = at->next) {
        gchar** types = gdk_pixbuf_format_get_mime_types(static_cast<GdkPixbufFormat*>(at->data));
        for (gchar** t = types; t && *t && !found; ++t) found = type == *t;
        g_strfreev(types);
    }
    g_slist_free(formats);
    return found;
}

void on_clipboard_contents(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    std::unique_ptr<ClipboardReadRef> read(static_cast<ClipboardReadRef*>(data));
    ClipboardReadRef shared = *read;
    if (!shared->done) return;  // given up already
    gint length = 0;
    const guchar* bytes = selection ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
    if (!bytes || length <= 0) return shared->finish(fail(kClipboardEmpty));
    ClipboardImage image;
    image.type = shared->type;
    image.bytes.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    const bool kept = std::find(shared->keep_types.begin(), shared->keep_types.end(), image.type) !=
                      shared->keep_types.end();
    if (kept) return shared->finish(std::move(image));
    // The owner has answered; the patience was for that, not for the decoding.
    shared->stop_timer();
    auto decode = [shared, image = std::move(image)]() mutable {
        Result<RgbaImage> pixels = decode_picture(image.type, image.bytes);
        post_to_main([shared, pixels = std::move(pixels)]() mutable {
            if (!pixels) return shared->finish(pixels.take_error());
            ClipboardImage decoded;
            decoded.pixels = std::move(pixels).value();
            shared->finish(std::move(decoded));
        });
    };
    try {
        std::thread(std::move(decode)).detach();
    } catch (const std::system_error&) {
        shared->finish(fail(kClipboardUnconvertible));
    }
}

void on_clipboard_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
    std::unique_ptr<ClipboardReadRef> read(static_cast<ClipboardReadRef*>(data));
    ClipboardRead& state = **read;
    if (!state.done) return;
    std::vector<std::string> offered;
    for (gint i = 0; targets && i < count; ++i) {
        gchar* name = gdk_atom_name(targets[i]);
        offered.emplace_back(name ? name : "");
        g_free(name);
    }
    auto ask = [&](const std::string& type) {
        state.type = type;
        gtk_clipboard_request_contents(clipboard, gdk_atom_intern(type.c_str(), FALSE), on_clipboard_contents,
                                       read.release());
    };
    for (const std::string& wanted : state.keep_types) {
        if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return ask(wanted);
    }
    for (const std::string& type : offered) {
        if (type.starts_with("image/") && pixbuf_reads(type)) return ask(type);
    }
    state.finish(fail(kClipboardEmpty));
}

// ---- events to the page ------------------------------------------------------------------------------------

// One call to the page handles at most this many events, so that a batch stays a short task for it.
constexpr std::size_t kEventsPerCall = 1024;

void on_events_sent(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::vector<std::function<void()>>> taken(static_cast<std::vector<std::function<void()>>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    for (const auto& callback : *taken) callback();
}

void send_events(Window& window) {
    std::vector<EventQueue::Event> events;
    {
        std::lock_guard lock(window.events.mutex);
        events.swap(window.events.waiting);
        window.events.flush_posted = false;
    }
    for (std::size_t from = 0; from < events.size(); from += kEventsPerCall) {
        const std::size_t to = std::min(events.size(), from + kEventsPerCall);
        auto taken = std::make_unique<std::vector<std::function<void()>>>();
        // [[name, payload text], ...]: the page's dispatch takes each payload as the text it was emitted as.
        nlohmann::json batch = nlohmann::json::array();
        for (std::size_t i = from; i < to; ++i) {
            batch.push_back(nlohmann::json::array({std::move(events[i].name), std::move(events[i].payload)}));
            if (events[i].taken) taken->push_back(std::move(events[i].taken));
        }
        std::string text;
        try {
            text = json_compact(batch);
        } catch (const std::exception&) {
            // Not text (a payload that is not UTF-8): dropped, as an event to a page not loaded is.
        }
        if (!window.view || text.empty()) {
            for (const auto& callback : *taken) callback();
            continue;
        }
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "batch", g_variant_new_string(text.c_str()));
        // Passed as an argument, never spliced into the source: no escaping to get wrong.
        webkit_web_view_call_async_javascript_function(
            window.view,
            "const dispatch = window.__TAVELO_DISPATCH__;"
            "if (dispatch) for (const [name, payload] of JSON.parse(batch)) {"
            "  try { dispatch(name, payload); } catch (e) { console.error(e); }"
            "}",
            -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, on_events_sent, taken.release());
    }
}

// ---- closing ----------------------------------------------------------------------------------------------

// How long the page may leave a close request unheard before the next request stops waiting for it.
constexpr gint64 kStuckPageUs = G_USEC_PER_SEC;

void quit_loop(Window& window, int status) {
    window.exit_status = status;
    gtk_main_quit();
}

void on_close_heard(GObject* view, GAsyncResult* result, gpointer data) {
    auto* window = static_cast<Window*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool listening = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    window->close_unheard = false;
    // A page that has not subscribed (still loading, or its script failed) holds nothing to lose.
    if (!listening) quit_loop(*window, 0);
}

// The answer comes from the page: it ends the program through the bridge when nothing is left unsaved or
// the user let it go. Waiting for a stuck page must not keep the window open for good, but a page that is
// merely slow may be about to ask: only a second request, a second after the first went unheard, gives up.
void ask_to_close(Window& window) {
    const gint64 now = g_get_monotonic_time();
    if (window.close_unheard) {
        if (now - window.close_asked_at >= kStuckPageUs) quit_loop(window, 0);
        return;
    }
    window.close_unheard = true;
    window.close_asked_at = now;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string("quit-requested"));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string("null"));
    webkit_web_view_call_async_javascript_function(
        window.view, "return window.__TAVELO_DISPATCH__ ? window.__TAVELO_DISPATCH__(event, payload) : false;", -1,
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, on_close_heard, &window);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    ask_to_close(*static_cast<Window*>(data));
    return TRUE;  // the window stays until the page has answered
}

// ---- pasting a picture with the keys ------------------------------------------------------------------------

// A paste key held back while the clipboard says what it offers.
struct HeldPasteKey {
    Window* window;
    GdkEvent* event;
};

void on_paste_targets(GtkClipboard*, GdkAtom* targets, gint count, gpointer data) {
    std::unique_ptr<HeldPasteKey> held(static_cast<HeldPasteKey*>(data));
    Window& window = *held->window;
    const bool text = targets && gtk_targets_include_text(targets, count);
    const bool picture = targets && gtk_targets_include_image(targets, count, FALSE);
    if (picture && !text) {
        window.handle.emit("paste-picture", "null");
    } else if (window.view) {
        window.replayed_key = held->event->key.time;
        gtk_widget_event(GTK_WIDGET(window.view), held->event);
    }
    gdk_event_free(held->event);
}

// WebKit's own paste of a clipboard that holds only a picture reads all of it, synchronously, while the
// page waits (seconds for a picture of megabytes), to paste nothing into a text field; and a second reader
// of the same clipboard at that moment gets its large transfers garbled. So the paste keys wait here until
// the clipboard has said what it offers: text (or nothing) goes on to the web view as the key it was, a
// picture without text is announced to the page ("paste-picture"), which reads it through the program.
gboolean on_view_key_press_first(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const auto mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    const guint key = gdk_keyval_to_lower(event->keyval);
    const bool paste = (mods == GDK_CONTROL_MASK && key == GDK_KEY_v) ||
                       (mods == GDK_SHIFT_MASK && (key == GDK_KEY_Insert || key == GDK_KEY_KP_Insert));
    // The key comes by again when WebKit hands back one the page left unhandled: it is not held twice.
    if (!paste || event->time == window->replayed_key) return FALSE;
    gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_paste_targets,
                                  new HeldPasteKey{window, gdk_event_copy(reinterpret_cast<GdkEvent*>(event))});
    return TRUE;
}

// WebKitGTK binds no key to undo and redo, while the page's text fields keep their history and the user
// expects the keys a browser gives them. Connected after WebKit's own handler: the page sees the key first,
// and only a key it left unhandled comes back to the widget, so a page that takes these keys itself keeps
// them.
gboolean on_view_key_press(GtkWidget* view, GdkEventKey* event, gpointer) {
    const auto mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    const guint key = gdk_keyval_to_lower(event->keyval);
    const char* command = nullptr;
    if (mods == GDK_CONTROL_MASK && key == GDK_KEY_z)
        command = WEBKIT_EDITING_COMMAND_UNDO;
    else if ((mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_z) ||
             (mods == GDK_CONTROL_MASK && key == GDK_KEY_y))
        command = WEBKIT_EDITING_COMMAND_REDO;
    if (!command) return FALSE;
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), command);
    return TRUE;
}

// ---- the handle --------------------------------------------------------------------------------------------

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
    emit_then(event, std::move(payload_json), {});
}

void GtkAppHandle::emit_then(std::string_view event, std::string payload_json, std::function<void()> taken) {
    EventQueue& queue = window_.events;
    {
        std::lock_guard lock(queue.mutex);
        queue.waiting.push_back({std::string(event), std::move(payload_json), std::move(taken)});
        if (queue.flush_posted) return;
        queue.flush_posted = true;
    }
    post_to_main([this] { send_events(window_); });
}

Result<void> GtkAppHandle::set_menu(const std::vector<Menu>& menus) {
    GtkWidget* bar = gtk_menu_bar_new();
    g_object_ref_sink(bar);
    GtkAccelGroup* accel_group = gtk_accel_group_new();
    for (const Menu& menu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(menu.label.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        for (const MenuItem& item : menu.items) {
            if (item.is_separator()) {
                gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
                continue;
            }
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), &window_);
            gtk_menu_shell_append(GTK_MENU_SHELL(submenu), widget);
            if (item.accelerator.empty()) continue;
            guint key = 0;
            GdkModifierType mods{};
            if (!parse_accelerator(item.accelerator, key, mods)) {
                g_object_unref(bar);
                g_object_unref(accel_group);
                return fail("unknown accelerator " + item.accelerator);
            }
            gtk_widget_add_accelerator(widget, "activate", accel_group, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    if (window_.menu_bar) gtk_widget_destroy(window_.menu_bar);
    if (window_.accel_group) {
        gtk_window_remove_accel_group(GTK_WINDOW(window_.window), window_.accel_group);
        g_object_unref(window_.accel_group);
    }
    gtk_window_add_accel_group(GTK_WINDOW(window_.window), accel_group);
    window_.accel_group = accel_group;
    gtk_box_pack_start(GTK_BOX(window_.box), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(window_.box), bar, 0);
    gtk_widget_show_all(bar);
    window_.menu_bar = bar;
    g_object_unref(bar);  // the box holds it now
    return {};
}

Result<void> GtkAppHandle::allow_asset_dir(const std::filesystem::path& dir) {
    return window_.scope.allow(dir);
}

void GtkAppHandle::request_close() { ask_to_close(window_); }

void GtkAppHandle::exit(int status) {
    post_to_main([this, status] {
        window_.exit_status = status;
        gtk_main_quit();
    });
}

void GtkAppHandle::pick_files(std::vector<FileFilter> filters,
                              std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
    if (!window_.dialogs) return done(std::nullopt);
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    show_chooser(
        window_, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(filters),
        [shared](GtkFileChooser* chooser) {
            std::vector<std::filesystem::path> paths;
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* at = names; at; at = at->next) paths.emplace_back(static_cast<char*>(at->data));
            g_slist_free_full(names, g_free);
            (*shared)(std::move(paths));
        },
        [shared] { (*shared)(std::nullopt); });
}

void GtkAppHandle::pick_folder(std::function<void(std::optional<std::string>)> done) {
    if (!window_.dialogs) return done(std::nullopt);
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    show_chooser(
        window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, {},
        [shared](GtkFileChooser* chooser) {
            char* uri = gtk_file_chooser_get_uri(chooser);
            if (uri) {
                std::string text = uri;
                g_free(uri);
                (*shared)(std::move(text));
            } else {
                (*shared)(std::nullopt);
            }
        },
        [shared] { (*shared)(std::nullopt); });
}

void GtkAppHandle::read_clipboard_image(std::vector<std::string> keep_types,
                                        std::function<void(Result<ClipboardImage>)> done) {
    auto read = std::make_shared<ClipboardRead>();
    read->done = std::move(done);
    read->keep_types = std::move(keep_types);
    read->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kClipboardPatienceMs,
        [](gpointer data) -> gboolean {
            ClipboardRead& read = **static_cast<ClipboardReadRef*>(data);
            read.timer = 0;  // this source ends by returning
            read.finish(fail(kClipboardBusy));
            return G_SOURCE_REMOVE;
        },
        new ClipboardReadRef(read), [](gpointer data) { delete static_cast<ClipboardReadRef*>(data); });
    gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_targets,
                                  new ClipboardReadRef(std::move(read)));
}

// ---- the web view's signals --------------------------------------------------------------------------------

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const std::string_view uri = strip_query(webkit_uri_scheme_request_get_uri(request));
    const std::string& csp = window->config.content_security_policy;
    const EmbeddedFile* file = uri.starts_with(kPageOrigin) ? find_ui_file(uri.substr(kPageOrigin.size())) : nullptr;
    if (!file) return respond_text(request, 404, csp);
    Result<std::string> text = unpack_ui_file(*file);
    if (!text) return respond_text(request, 404, csp);
    auto* owned = new std::string(std::move(*text));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    respond(request, 200, file->content_type, body, csp);
}

// An asset judged and opened by a worker; the response is made on the main thread.
struct OpenedAsset {
    int status = 404;
    const char* content_type = nullptr;
    GInputStream* stream = nullptr;
    goffset size = 0;
    ~OpenedAsset() {
        if (stream) g_object_unref(stream);
    }
};

struct AssetRequest {
    const AssetScope& scope;  // the window's: lives until the process ends
    std::string uri;
};

// Worker thread: the scope's checks and the open touch the disk, which must not hold the window.
void open_asset(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto& [scope, uri] = *static_cast<AssetRequest*>(data);
    auto* opened = new OpenedAsset;
    const AssetLookup found = std::string_view(uri).starts_with(kAssetUrlPrefix)
                                  ? scope.lookup(std::string_view(uri).substr(kAssetUrlPrefix.size()))
                                  : AssetLookup{};
    opened->status = found.status;
    if (found.status == 200) {
        GFile* file = g_file_new_for_path(found.path.c_str());
        GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
        g_object_unref(file);
        // The file may have been replaced since it was judged: only a regular file is served.
        GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE ","
                                                                  G_FILE_ATTRIBUTE_STANDARD_TYPE, nullptr, nullptr)
                                 : nullptr;
        char head[kPictureHeadSize];
        gsize head_size = 0;
        if (!info || g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) {
            opened->status = 404;
        } else if (!g_input_stream_read_all(G_INPUT_STREAM(stream), head, sizeof head, &head_size, nullptr, nullptr) ||
                   !has_picture_signature(found.content_type, std::string_view(head, head_size)) ||
                   !g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr)) {
            opened->status = 403;
        } else {
            opened->stream = G_INPUT_STREAM(g_object_ref(stream));
            opened->size = g_file_info_get_size(info);
            opened->content_type = found.content_type;
        }
        if (info) g_object_unref(info);
        if (stream) g_object_unref(stream);
    }
    g_task_return_pointer(task, opened, [](gpointer p) { delete static_cast<OpenedAsset*>(p); });
}

void on_asset_opened(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    std::unique_ptr<OpenedAsset> opened(static_cast<OpenedAsset*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    if (!opened || opened->status != 200) {
        respond_text(request, opened ? opened->status : 404, {});
    } else {
        // WebKit reads the stream in pieces as the page takes them, so a big file is never held whole.
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(opened->stream, opened->size);
        webkit_uri_scheme_response_set_status(response, 200, reason_for(200));
        webkit_uri_scheme_response_set_content_type(response, opened->content_type);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }
    g_object_unref(request);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    GTask* task = g_task_new(nullptr, nullptr, on_asset_opened, g_object_ref(request));
    auto* asset = new AssetRequest{static_cast<Window*>(data)->scope, webkit_uri_scheme_request_get_uri(request)};
    g_task_set_task_data(task, asset, [](gpointer p) { delete static_cast<AssetRequest*>(p); });
    g_task_run_in_thread(task, open_asset);
    g_object_unref(task);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto sink = std::make_shared<ScriptReplySink>(new PendingReply{
        webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    Reply answer(sink);
    Result<BridgeMessage> message = read_bridge_message(value);
    if (!message) {
        answer.reject(message.error());
        return TRUE;
    }
    const std::string& command = message->command;
    // An exception must not cross GTK's C frames; the call fails with its text instead.
    try {
        if (!window->invoke || !window->invoke(command, message->args, answer))
            answer.reject("Command " + command + " not found");
    } catch (const std::exception& error) {
        answer.reject(error.what());
    }
    return TRUE;
}

void open_outside(const char* uri) {
    const char* argv[] = {"xdg-open", uri, nullptr};
    GPid pid = 0;
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL);
    if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, nullptr)) {
        g_child_watch_add(
            pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    }
}

// The start page loads once and then stays: a link or a script that leads anywhere else, even to another
// of the page's own files or to the page itself with a query, would drop the user's unsaved text. Web
// links open in the user's browser; everything else (file:// from a dropped file, data:, javascript:, the
// app's own scheme) is refused so that the interface can never be replaced. A reload of the start page is
// no link and the user has no way to ask for one (see on_context_menu): only scripts and the test driver do.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* window = static_cast<Window*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view text = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && text == window->start_url &&
        (!window->page_requested ||
         webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)) {
        window->page_requested = true;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (text.starts_with("http://") || text.starts_with("https://")) open_outside(uri);
    return TRUE;
}

// The view's own menu offers Back, Forward, Stop and Reload, and a reload drops the user's unsaved text.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
                webkit_context_menu_remove(menu, item);
                break;
            default:
                break;
        }
    }
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Window*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tavelo");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void set_icon_from_logo(GtkWindow* window) {
    const EmbeddedFile* logo = find_ui_file("/logo.png");
    if (!logo) return;
    Result<std::string> bytes = unpack_ui_file(*logo);
    if (!bytes) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon =
                gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader), 16, 16, GDK_INTERP_BILINEAR)) {
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

WebKitWebView* create_view(Window& window, bool automation) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "tavelo", serve_page, &window, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", serve_asset, &window, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tavelo");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &window);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(on_script_message), &window);
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              gboolean(automation), nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key_press_first), &window);
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_view_key_press), nullptr);
    // A page (or the automation driver) closing the view closes the window, which ends the loop.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window.window);
    return view;
}

}  // namespace

Builder& Builder::dialogs() {
    dialogs_ = true;
    return *this;
}
Builder& Builder::manage(std::shared_ptr<void> state) {
    managed_.push_back(std::move(state));
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::on_menu_event(MenuHandler handler) {
    on_menu_ = std::move(handler);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}
Builder& Builder::on_exit(std::function<void()> hook) {
    on_exit_ = std::move(hook);
    return *this;
}

Result<void> Builder::run(const WindowConfig& config) {
    g_set_prgname("tavelo");
    g_set_application_name(config.title.c_str());
    if (the_window) return fail("the window is already running");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open display") + (display && *display ? std::string(" ") + display : ""));
    }
    // Deliberately never freed: the managed state, the handlers and the window live until the process ends.
    auto* window = new Window;
    the_window = window;
    new std::vector<std::shared_ptr<void>>(std::move(managed_));
    window->config = config;
    window->dialogs = dialogs_;
    window->on_menu = std::move(on_menu_);
    window->invoke = std::move(invoke_);
    for (const auto& dir : config.asset_scope) (void)window->scope.allow(dir, AssetScope::Hidden::refused);

    window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window->window, config.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window->window), config.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window->window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window->window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    set_icon_from_logo(GTK_WINDOW(window->window));
    g_signal_connect(window->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete_event), window);

    window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window->window), window->box);
    const char* automation = std::getenv("TAVELO_AUTOMATION");
    window->view = create_view(*window, automation && std::string_view(automation) == "1");
    gtk_box_pack_end(GTK_BOX(window->box), GTK_WIDGET(window->view), TRUE, TRUE, 0);
    window->start_url = std::string(kPageOrigin) + "/" + config.start_page;
    webkit_web_view_load_uri(window->view, window->start_url.c_str());
    gtk_widget_show_all(window->window);
    gtk_widget_grab_focus(GTK_WIDGET(window->view));

    // A stop signal (the session ending, Ctrl+C in a terminal) ends the loop, so the exit hook still runs.
    for (int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        g_unix_signal_add(
            signal_number,
            [](gpointer number) -> gboolean {
                quit_loop(*the_window, 128 + GPOINTER_TO_INT(number));
                return G_SOURCE_REMOVE;
            },
            GINT_TO_POINTER(signal_number));
    }
    if (setup_) setup_(window->handle);
    gtk_main();
    if (on_exit_) on_exit_();
    // Workers (imports, plugin runs) may still be running: end here rather than run static destructors
    // under their feet.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(window->exit_status);
}

}  // namespace tavelo::shell
