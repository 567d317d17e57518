#include "logger/logger.h"

#include <atomic>
#include <mutex>

#include "common/text.h"
#include "platform/platform.h"

namespace tavelo {

namespace {

constexpr std::size_t kRingCapacity = 500;

// A fixed ring: storage for every slot is reserved at first use, so the steady state only overwrites.
class LogRing {
public:
    LogRing() { slots_.reserve(kRingCapacity); }

    void push(LogEntry entry) {
        std::lock_guard lock(mutex_);
        if (slots_.size() < kRingCapacity) {
            slots_.push_back(std::move(entry));
        } else {
            slots_[oldest_] = std::move(entry);
            oldest_ = (oldest_ + 1) % kRingCapacity;
        }
    }

    std::vector<LogEntry> copy() const {
        std::lock_guard lock(mutex_);
        std::vector<LogEntry> out;
        out.reserve(slots_.size());
        for (std::size_t i = 0; i < slots_.size(); ++i) out.push_back(slots_[(oldest_ + i) % slots_.size()]);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> slots_;
    std::size_t oldest_ = 0;
};

LogRing& ring() {
    static LogRing instance;
    return instance;
}

// Both slots are written once and read without a lock afterwards; the once_flag orders the write
// before any reader that sees the "set" state.
struct OnceSlot {
    std::once_flag flag;
    std::atomic<bool> set{false};
};

OnceSlot file_slot;
std::filesystem::path file_path;
OnceSlot sink_slot;
std::atomic<LogEventSink*> sink{nullptr};

}  // namespace

nlohmann::ordered_json log_entry_to_json(const LogEntry& entry) {
    // A message may quote a path or text that is not UTF-8 (Linux file names are bytes); the JSON writer
    // would throw on it, and the page would then get neither the event nor the history.
    auto text = [](const std::string& s) { return is_valid_utf8(s) ? s : to_valid_utf8(s); };
    nlohmann::ordered_json j;
    j["ts"] = text(entry.ts);
    j["level"] = text(entry.level);
    j["source"] = text(entry.source);
    j["message"] = text(entry.message);
    return j;
}

void log_init_file(const std::filesystem::path& path) {
    // The folder is made on every call; only the first path is kept.
    platform::create_directories_quietly(path.parent_path());
    std::call_once(file_slot.flag, [&] {
        file_path = path;
        file_slot.set.store(true, std::memory_order_release);
    });
}

void log_set_app_handle(LogEventSink* new_sink) {
    std::call_once(sink_slot.flag, [&] { sink.store(new_sink, std::memory_order_release); });
}

void log_message(std::string_view level, std::string_view source, std::string_view message) {
    LogEntry entry{platform::format_local_time("%H:%M:%S"), std::string(level), std::string(source),
                   std::string(message)};
    ring().push(entry);

    if (file_slot.set.load(std::memory_order_acquire)) {
        std::string line = platform::format_local_time("%Y-%m-%d %H:%M:%S");
        line += " [";
        line += level;
        line += "] ";
        line += source;
        line += ": ";
        line += message;
        line += '\n';
        platform::append_line_to_file(file_path, line);
    }

    if (LogEventSink* s = sink.load(std::memory_order_acquire)) s->emit_log_entry(entry);
}

std::vector<LogEntry> log_history() { return ring().copy(); }

}  // namespace tavelo
