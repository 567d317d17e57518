#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace tavelo::shell {
namespace {

namespace fs = std::filesystem;

std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "png";
}

TEST(AssetScope, ServesOnlyRealPathsBelowAnAllowedRoot) {
    test_support::TempDir temp;
    const fs::path vault = temp.path() / "vault";
    const fs::path outside = temp.path() / "outside";
    touch(vault / "_attachements" / "my shot.png");
    touch(outside / "secret.png");
    touch(temp.path() / "vault-sibling" / "x.png");
    fs::create_symlink(outside / "secret.png", vault / "_attachements" / "link.png");
    fs::create_symlink(vault / "_attachements" / "my shot.png", outside / "back.png");
    AssetScope scope;
    ASSERT_TRUE(scope.allow(vault).ok());

    const struct {
        const char* name;
        std::string encoded;
        int status;
    } cases[] = {
        {"file in the vault", encode((vault / "_attachements/my shot.png").string()), 200},
        {"query and fragment ignored", encode((vault / "_attachements/my shot.png").string()) + "?v=1#x", 200},
        {"link out of the vault", encode((vault / "_attachements/link.png").string()), 403},
        {"link from outside into the vault", encode((outside / "back.png").string()), 200},
        {"file outside", encode((outside / "secret.png").string()), 403},
        {"dot-dot out of the vault", encode((vault / ".." / "outside/secret.png").string()), 403},
        {"prefix of the root is not the root", encode((temp.path() / "vault-sibling/x.png").string()), 403},
        {"missing file", encode((vault / "nope.png").string()), 404},
        {"folder", encode(vault.string()), 404},
        {"relative path", "vault%2Fx.png", 404},
        {"escaped NUL", encode(vault.string()) + "%00", 404},
        {"broken escape", encode(vault.string()) + "%2", 404},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scope.lookup(c.encoded).status, c.status) << c.name;
    }
}

TEST(AssetScope, NothingIsServedBeforeARootIsAllowedAndMissingRootsAreRefused) {
    test_support::TempDir temp;
    touch(temp.path() / "a.png");
    AssetScope scope;
    EXPECT_EQ(scope.lookup(encode((temp.path() / "a.png").string())).status, 403);
    EXPECT_FALSE(scope.allow(temp.path() / "missing").ok());
    ASSERT_TRUE(scope.allow(temp.path()).ok());
    const AssetLookup found = scope.lookup(encode((temp.path() / "a.png").string()));
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.path, fs::canonical(temp.path() / "a.png"));
}

}  // namespace
}  // namespace tavelo::shell
