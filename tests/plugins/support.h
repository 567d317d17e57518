#pragma once
// Shared by the plugin tests: every log record since the test began, and small file builders.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.h"
#include "test_support/temp_dir.h"

namespace tavelo::plugins_test {

// The logger takes one event sink per process; this one keeps what it is given until cleared, so a
// test sees exactly its own records however full the ring is.
class LogCapture : public LogEventSink {
public:
    static LogCapture& begin() {
        static LogCapture* capture = [] {
            auto* c = new LogCapture;
            log_set_app_handle(c);
            return c;
        }();
        std::lock_guard lock(capture->mutex_);
        capture->entries_.clear();
        return *capture;
    }
    void emit_log_entry(const LogEntry& entry) override {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    // "level source: message" per record.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const LogEntry& e : entries_) out.push_back(e.level + " " + e.source + ": " + e.message);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

inline void write_executable(const std::filesystem::path& file, std::string_view text) {
    test_support::write_file(file, text);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

}  // namespace tavelo::plugins_test
