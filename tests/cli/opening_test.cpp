// One command-line call reads the vault once, for opening it and for its verb together: what the verb
// sees and what the log says must be what two walks of the disk would give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "logger/logger.h"
#include "profile/profile.h"
#include "vault/vault_fixture.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

class CliOpening : public vault_test::VaultTest {
protected:
    CliOpening() {
        Profile profile;
        profile.vaultPath = vault().string();
        EXPECT_TRUE(profile_save(profile).ok());
        write("Work/bad.md", "not UTF-8 \xFF");
    }

    const fs::path& vault() const { return root(); }

    // The vault's records of one call, in order.
    std::vector<std::string> vault_log_of(std::vector<std::string> args, int expected_exit = kExitOk) {
        const std::size_t before = new_log().size();
        EXPECT_EQ(cli_main(std::move(args)), expected_exit);
        std::vector<std::string> lines;
        const auto records = new_log();
        for (std::size_t i = before; i < records.size(); ++i)
            if (records[i].source == "vault") lines.push_back(records[i].level + " " + records[i].message);
        return lines;
    }

    std::string bad_warning() const { return "warn unreadable note: " + (vault() / "Work" / "bad.md").string(); }
};

TEST_F(CliOpening, SeedingAWelcomeNoteIsSeenByTheVerb) {
    // The only note is unreadable, so opening writes the welcome note, which the verb must then find.
    EXPECT_EQ(vault_log_of({"show", "Welcome"}),
              (std::vector<std::string>{bad_warning(), "info seeded Welcome note", "info seeded WordCount sample plugin",
                                        bad_warning()}));
}

TEST_F(CliOpening, EveryListingVerbWarnsAsTwoWalksWould) {
    write("good.md", "a plan");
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
