#pragma once
// The one application log of the process: a ring of the last 500 records, the log file, and (in the
// windowed face) an event to the web interface. Logging never fails and never stops the caller.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavelo {

struct LogEntry {
    std::string ts;  // "%H:%M:%S", local time
    std::string level;
    std::string source;
    std::string message;
};

// Compact JSON object with keys ts, level, source, message.
nlohmann::ordered_json log_entry_to_json(const LogEntry& entry);

// Where log records go once the window exists. Filled in once by the window's setup hook.
class LogEventSink {
public:
    virtual ~LogEventSink() = default;
    virtual void emit_log_entry(const LogEntry& entry) = 0;
};

// Stores the log file path unless one is stored already; creates its parent folders (failure ignored).
void log_init_file(const std::filesystem::path& path);
// Stores the event sink once; later calls are ignored. The sink must live until the process ends.
void log_set_app_handle(LogEventSink* sink);
void log_message(std::string_view level, std::string_view source, std::string_view message);
// A copy of the ring, oldest first.
std::vector<LogEntry> log_history();

}  // namespace tavelo
