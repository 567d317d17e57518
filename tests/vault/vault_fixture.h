#pragma once
// A small temporary vault with HOME and the XDG folders pointed inside it, and a view of the log
// records written since the fixture was set up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logger/logger.h"
#include "test_support/temp_dir.h"

namespace tavelo::vault_test {

namespace fs = std::filesystem;

class VaultTest : public ::testing::Test {
protected:
    VaultTest()
        : home_("HOME", (tmp_.path() / "home").string()),
          config_("XDG_CONFIG_HOME", (tmp_.path() / "home" / ".config").string()),
          data_("XDG_DATA_HOME", (tmp_.path() / "home" / ".local" / "share").string()),
          root_(tmp_.path() / "vault"),
          log_before_(log_history()) {
        fs::create_directories(tmp_.path() / "home");
        fs::create_directories(root_);
    }

    const fs::path& root() const { return root_; }
    fs::path outside() const { return tmp_.path(); }

    void write(const std::string& rel, std::string_view text) const { test_support::write_file(root_ / rel, text); }
    std::string read(const std::string& rel) const { return test_support::read_file(root_ / rel); }
    bool exists(const std::string& rel) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(root_ / rel, ec));
    }

    // The records logged since the fixture was made (the ring drops its oldest, so match the overlap).
    std::vector<LogEntry> new_log() const {
        auto after = log_history();
        const auto& before = log_before_;
        auto same = [](const LogEntry& a, const LogEntry& b) {
            return a.ts == b.ts && a.level == b.level && a.source == b.source && a.message == b.message;
        };
        for (std::size_t skip = 0; skip <= before.size(); ++skip) {
            std::size_t overlap = before.size() - skip;
            if (overlap > after.size()) continue;
            bool match = true;
            for (std::size_t i = 0; i < overlap && match; ++i) match = same(before[skip + i], after[i]);
            if (match) return {after.begin() + static_cast<std::ptrdiff_t>(overlap), after.end()};
        }
        return after;
    }
    std::vector<std::string> new_log_messages() const {
        std::vector<std::string> out;
        for (const auto& e : new_log()) out.push_back(e.level + " " + e.source + ": " + e.message);
        return out;
    }

private:
    test_support::TempDir tmp_;
    test_support::ScopedEnv home_;
    test_support::ScopedEnv config_;
    test_support::ScopedEnv data_;
    fs::path root_;
    std::vector<LogEntry> log_before_;
};

}  // namespace tavelo::vault_test
