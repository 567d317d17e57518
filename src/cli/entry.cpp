// cli_main: the frame of one command-line call, from the log file to the exit code.

#include "cli/cli.h"
#include "cli/streams.h"
#include "cli/verbs.h"
#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "profile/profile.h"
#include "vault/vault.h"

namespace tavelo {

int cli_main(std::vector<std::string> args) {
    platform::tune_allocator_for_bulk_reads();
    if (args.empty()) {
        cli::write_err_line(usage_text());
        return kExitUsage;
    }
    log_init_file(config_dir() / "tavelo.log");

    // Help and version look at the first argument only and touch neither the profile nor the vault.
    const std::string& verb = args.front();
    if (verb == "-h" || verb == "help" || verb == "--help") {
        cli::write_out_line(usage_text());
        cli::flush_out();
        return kExitOk;
    }
    if (verb == "version" || verb == "--version") {
        cli::write_out_line(version_line());
        cli::flush_out();
        return kExitOk;
    }

    // Opened before the verb is checked: even a malformed call creates the profile and the vault.
    const Profile profile = profile_load();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // Opening the vault reads every note; what the verb will need of them is done on that read.
    const std::unique_ptr<cli::OpeningWork> work = cli::opening_work(verb, rest);
    auto vault = vault_open(profile.vaultPath, work->visitor ? &work->visitor : nullptr);
    if (!vault) {
        cli::write_err_line(msg("error: {}", vault.error()));
        return kExitError;
    }

    auto outcome = cli_run_command(verb, rest, vault->root, profile, std::move(vault->scan), work.get());
    cli::flush_out();
    if (outcome) return kExitOk;
    if (outcome.error() == kUsageMessage) {
        cli::write_err_line(usage_text());
        return kExitUsage;
    }
    cli::write_err_line(msg("error: {}", outcome.error()));
    return kExitError;
}

}  // namespace tavelo
