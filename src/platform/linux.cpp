// Linux implementation of the platform interface: XDG folders, freedesktop trash through GIO, POSIX files.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <type_traits>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <gio/gio.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tavelo::platform {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

struct tm local_tm(std::time_t t) {
    static std::once_flag tz_once;
    std::call_once(tz_once, [] { tzset(); });
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

std::string format_local_time(std::string_view pattern, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    auto since = when.time_since_epoch();
    auto secs = floor<seconds>(since);
    int millis = static_cast<int>(duration_cast<milliseconds>(since - secs).count());
    struct tm tm = local_tm(static_cast<std::time_t>(secs.count()));

    // "%3f" is ours, not strftime's: substitute it before formatting.
    std::string fmt;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.substr(i, 3) == "%3f") {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%03d", millis);
            fmt += buf;
            i += 2;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            fmt += "%%";
            ++i;
        } else {
            fmt += pattern[i];
        }
    }
    char out[256];
    std::size_t n = std::strftime(out, sizeof out, fmt.c_str(), &tm);
    return std::string(out, n);
}

std::optional<std::string> file_mtime_date(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    struct tm tm = local_tm(st.st_mtim.tv_sec);
    char out[32];
    std::size_t n = std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    return std::string(out, n);
}

std::optional<fs::path> home_dir() {
    if (auto h = env("HOME")) return fs::path(*h);
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> settings_base_dir() {
    // The base directory rules ignore a relative value.
    if (auto x = env("XDG_CONFIG_HOME"); x && x->front() == '/') return fs::path(*x);
    if (auto h = home_dir()) return *h / ".config";
    return std::nullopt;
}

std::optional<fs::path> documents_dir() {
    auto home = home_dir();
    if (auto base = settings_base_dir()) {
        std::ifstream in(*base / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            std::string_view l = trim_white_space(line);
            constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
            if (!l.starts_with(key)) continue;
            l.remove_prefix(key.size());
            if (l.size() >= 2 && l.front() == '"' && l.back() == '"') l = l.substr(1, l.size() - 2);
            std::string value(l);
            if (value.starts_with("$HOME")) {
                if (!home) break;
                value = home->string() + value.substr(5);
            }
            // A value that names the home folder itself means "no Documents folder" to the XDG tools.
            if (!value.empty() && value.front() == '/' && (!home || fs::path(value) != *home)) return fs::path(value);
            break;
        }
    }
    if (home) return *home / "Documents";
    return std::nullopt;
}

std::string path_to_text(const fs::path& path) { return to_valid_utf8(path.native()); }

std::string error_text(int errno_value) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* s = strerror_r(errno_value, buf, sizeof buf);
    return std::string(s);
}

namespace {

// GIO is loaded by the first move to the trash, the one operation that needs it: linked to the program, its
// tree of shared libraries (GObject, GLib, libmount, libselinux, libffi, PCRE2, ...) would be mapped and
// relocated at every start of every verb.
struct Gio {
    decltype(&g_file_new_for_path) file_new_for_path = nullptr;
    decltype(&g_file_trash) file_trash = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
};

Result<Gio> load_gio() {
    // Never unloaded: GLib's type system cannot be torn down once it is set up.
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(msg("cannot load GIO: {}", to_valid_utf8(::dlerror())));
    Gio gio;
    // A handle's lookup covers the libraries it depends on, which hold GObject's and GLib's functions.
    auto bind = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
        return function != nullptr;
    };
    if (!bind(gio.file_new_for_path, "g_file_new_for_path") || !bind(gio.file_trash, "g_file_trash") ||
        !bind(gio.object_unref, "g_object_unref") || !bind(gio.error_free, "g_error_free"))
        return fail("cannot load GIO: a function is missing");
    return gio;
}

}  // namespace

Result<void*> load_module_function(const fs::path& module, const char* symbol) {
    void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(to_valid_utf8(::dlerror()));
    ::dlerror();
    void* function = ::dlsym(library, symbol);
    if (!function) {
        const char* error = ::dlerror();
        return fail(error ? to_valid_utf8(error) : msg("{}: no function {}", path_to_text(module), symbol));
    }
    return function;
}

Result<void> move_to_trash(const fs::path& path) {
    static const Result<Gio> loaded = load_gio();
    if (!loaded) return loaded.take_error();
    const Gio& gio = *loaded;
    GFile* file = gio.file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean ok = gio.file_trash(file, nullptr, &error);
    gio.object_unref(file);
    if (ok) return {};
    std::string message = error && error->message ? error->message : "cannot move to the trash";
    if (error) gio.error_free(error);
    return fail(to_valid_utf8(message));
}

void tune_allocator_for_bulk_reads() {
    mallopt(M_TOP_PAD, 8 << 20);
}

void release_free_memory() {
    // Every arena, those of the reading threads included, not only the main heap's top.
    malloc_trim(0);
}

void create_directories_quietly(const fs::path& dir) {
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
}

void append_line_to_file(const fs::path& file, std::string_view line) {
    // Non-blocking: a FIFO with no reader at the log's path must not stop the caller.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

void advise_huge_pages(void* start, std::size_t size) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t begin = (first + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (first + size) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tavelo::platform
