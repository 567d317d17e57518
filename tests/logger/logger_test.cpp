/*
 * Exercises the process-wide logger: the in-memory ring of recent records, the log file whose path
 * is set once, the event sink, and the JSON form of an entry. Each child body reports through its
 * exit code. The parent reads the files the child left behind, so the file checks run only after
 * the child has exited.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "logger/logger.h"
#include "test_support/temp_dir.h"

using namespace tavelo;
namespace fs = std::filesystem;

// The log's file path and event sink are once-only slots of the process, so every test that sets one
// runs in a child process of its own.

TEST(Logger, RingKeepsTheNewest500OldestFirst) {
    // Exit code 2 flags a ring that already held records on entry. 501 records into a 500-slot
    // ring push out "record 1", so the front must be "record 2".
    EXPECT_EXIT(
        {
            if (!log_history().empty()) std::exit(2);
            for (int i = 1; i <= 501; ++i) log_message("info", "vault", "record " + std::to_string(i));
            auto h = log_history();
            bool ok = h.size() == 500 && h.front().message == "record 2" && h.back().message == "record 501" &&
                      h.front().level == "info" && h.front().source == "vault";
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), testing::_);
}

TEST(Logger, FileGetsOneLinePerRecordAndKeepsTheFirstPath) {
    test_support::TempDir tmp;
    const fs::path first = tmp.path() / "deep" / "er" / "tavelo.log";
    const fs::path second = tmp.path() / "other" / "other.log";
    // "before the file" is logged before any path is set, and the shape regex below proves it
    // never reaches the file.
    EXPECT_EXIT(
        {
            log_message("info", "app", "before the file");
            log_init_file(first);
            log_init_file(second);
            log_message("warn", "plugins", "plugin X has no entry point");
            log_message("error", "vault", "two\nlines");
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::_);
    // The second log_init_file still creates its folder but never writes the file, so only the
    // first path receives records.
    EXPECT_TRUE(fs::is_directory(second.parent_path()));
    EXPECT_FALSE(fs::exists(second));
    const std::string text = test_support::read_file(first);
    // The message is written raw, so "two\nlines" spans two lines of the file.
    const std::regex shape(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[warn\] plugins: plugin X has no entry point
\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[error\] vault: two
lines
)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(Logger, UnwritableFolderCostsTheCallerNothing) {
    test_support::TempDir tmp;
    // A plain file named "blocker" stands where the log folder would have to be created, so
    // opening the log must fail while logging goes on.
    test_support::write_file(tmp.path() / "blocker", "a file where the log folder should be");
    EXPECT_EXIT(
        {
            log_init_file(tmp.path() / "blocker" / "tavelo.log");
            log_message("info", "app", "still in the ring");
            auto h = log_history();
            std::exit(h.size() == 1 && h[0].message == "still in the ring" ? 0 : 1);
        },
        testing::ExitedWithCode(0), testing::_);
}

TEST(Logger, SinkSeesOnlyRecordsAfterItIsSetAndConcurrentLinesStayWhole) {
    test_support::TempDir tmp;
    const fs::path file = tmp.path() / "tavelo.log";
    EXPECT_EXIT(
        {
            struct Sink : LogEventSink {
                std::vector<std::string> seen;
                std::mutex m;
                // Four threads call this at once, so the mutex guards seen.
                void emit_log_entry(const LogEntry& e) override {
                    std::lock_guard l(m);
                    seen.push_back(log_entry_to_json(e).dump());
                }
            };
            static Sink sink;
            log_init_file(file);
            log_message("info", "app", "early");
            log_set_app_handle(&sink);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([t] {
                    for (int i = 0; i < 50; ++i) log_message("info", "vault", std::string(200, char('a' + t)));
                });
            for (auto& th : threads) th.join();
            bool ok = sink.seen.size() == 200 && sink.seen[0].find("\"level\":\"info\",\"source\":\"vault\"") !=
                                                     std::string::npos && sink.seen[0].starts_with("{\"ts\":\"");
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), testing::_);
    std::istringstream lines(test_support::read_file(file));
    std::string line;
    int count = 0;
    const std::regex whole(R"(.* \[info\] (app: early|vault: (a{200}|b{200}|c{200}|d{200})))");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
        ++count;
    }
    // 201 = the "early" record, which reached the file before the sink was set, plus the 200
    // thread records; the sink saw only those 200.
    EXPECT_EQ(count, 201);
}

TEST(Logger, JsonFormIsCompactInKeyOrderAndAlwaysWritable) {
    // "\xFF" is not valid UTF-8 and must come out as U+FFFD (EF BF BD); splitting the literal
    // before "b" stops the hex escape from swallowing the 'b'.
    const LogEntry entry{"09:05:00", "warn", "vault", "unreadable note: a\xFF" "b\nnext"};
    EXPECT_EQ(log_entry_to_json(entry).dump(),
              "{\"ts\":\"09:05:00\",\"level\":\"warn\",\"source\":\"vault\","
              "\"message\":\"unreadable note: a\xEF\xBF\xBD" "b\\nnext\"}");
}
