// One command-line call reads the vault once, for opening it and for its verb together: what the verb
// sees and what the log says must be what two walks of the disk would give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "logger/logger.h"
#include "profile/profile.h"
#include "test_support/temp_dir.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

class CliOpening : public ::testing::Test {
protected:
    CliOpening()
        : home_("HOME", (tmp_.path() / "home").string()),
          config_("XDG_CONFIG_HOME", (tmp_.path() / "home" / ".config").string()),
          data_("XDG_DATA_HOME", (tmp_.path() / "home" / ".local" / "share").string()) {
        fs::create_directories(tmp_.path() / "home");
        Profile profile;
        profile.vaultPath = vault().string();
        EXPECT_TRUE(profile_save(profile).ok());
        test_support::write_file(vault() / "Work" / "bad.md", "not UTF-8 \xFF");
    }

    fs::path vault() const { return tmp_.path() / "vault"; }

    // The vault's records of one call, in order.
    std::vector<std::string> vault_log_of(std::vector<std::string> args, int expected_exit = kExitOk) {
        const std::size_t before = log_history().size();
        EXPECT_EQ(cli_main(std::move(args)), expected_exit);
        std::vector<std::string> lines;
        const auto history = log_history();
        for (std::size_t i = before; i < history.size(); ++i)
            if (history[i].source == "vault") lines.push_back(history[i].level + " " + history[i].message);
        return lines;
    }

    std::string bad_warning() const { return "warn unreadable note: " + (vault() / "Work" / "bad.md").string(); }

private:
    test_support::TempDir tmp_;
    test_support::ScopedEnv home_;
    test_support::ScopedEnv config_;
    test_support::ScopedEnv data_;
};

TEST_F(CliOpening, SeedingAWelcomeNoteIsSeenByTheVerb) {
    // The only note is unreadable, so opening writes the welcome note, which the verb must then find.
    EXPECT_EQ(vault_log_of({"show", "Welcome"}),
              (std::vector<std::string>{bad_warning(), "info seeded Welcome note", "info seeded WordCount sample plugin",
                                        bad_warning()}));
}

TEST_F(CliOpening, EveryListingVerbWarnsAsTwoWalksWould) {
    test_support::write_file(vault() / "good.md", "a plan");
    (void)vault_log_of({"list"});  // seeds the sample plugin
    const std::vector<std::string> twice{bad_warning(), bad_warning()};
    EXPECT_EQ(vault_log_of({"list"}), twice);
    EXPECT_EQ(vault_log_of({"show", "good"}), twice);
    EXPECT_EQ(vault_log_of({"search", "plan"}), twice);
    EXPECT_EQ(vault_log_of({"show", "missing"}, kExitError), twice);
    // A verb that lists nothing leaves the opening's warning alone.
    EXPECT_EQ(vault_log_of({"plugins"}), std::vector<std::string>{bad_warning()});
}

}  // namespace
}  // namespace tavelo
