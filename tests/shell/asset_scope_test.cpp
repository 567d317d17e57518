/*
 * Tests AssetScope, which serves a file named by a percent-encoded absolute path only when its
 * real path lies below a root given to allow. lookup returns a status, a content type and the
 * resolved path: 200 for a served picture; 403 for a file outside every root, one whose real path
 * has a hidden name below a root allowed with Hidden::refused, or one that is not a picture; and
 * 404 for a missing file, a folder or a malformed path. Roots must be allowed before lookups, and
 * a missing root is refused.
 */
#include "shell/asset_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace tavelo::shell {
namespace {

namespace fs = std::filesystem;

// Percent-encodes every byte except letters, digits, '.', '-' and '_' as %XX in upper-case hex, so
// '/' becomes %2F and a space %20; bytes are read as unsigned char because std::isalnum on a
// negative char is undefined.
std::string encode(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            char buffer[4];
            // buffer holds '%', two hex digits and the terminating NUL.
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

void touch(const fs::path& path) {
    // Missing parent folders are created first, so a case may name a file several folders deep.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "png";
}

TEST(AssetScope, ServesOnlyRealPathsBelowAnAllowedRoot) {
    test_support::TempDir temp;
    const fs::path vault = temp.path() / "vault";
    const fs::path outside = temp.path() / "outside";
    touch(vault / "_attachements" / "my shot.png");
    touch(outside / "secret.png");
    // The path of vault-sibling begins with the vault's path as text, so it checks that a root is
    // matched by whole path components.
    touch(temp.path() / "vault-sibling" / "x.png");
    // These two links cross the root in opposite directions: lookup judges the target's real path,
    // not the folder the link sits in.
    fs::create_symlink(outside / "secret.png", vault / "_attachements" / "link.png");
    fs::create_symlink(vault / "_attachements" / "my shot.png", outside / "back.png");
    AssetScope scope;
    ASSERT_TRUE(scope.allow(vault).ok());

    // Resolving '..' and links decides inside or outside; a query and fragment after the path are
    // ignored; a relative path, an escaped NUL or a truncated escape gives 404 rather than 403.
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

// The home folder is allowed without its hidden names, the vault as a whole, wherever it lies.
TEST(AssetScope, ServesOnlyPicturesAndNoHiddenNamesBelowARefusingRoot) {
    test_support::TempDir temp;
    const fs::path home = temp.path() / "home";
    const fs::path vault = home / ".notes" / "vault";
    // Files sit in visible and hidden folders of home and in a vault below the hidden .notes
    // folder; their names vary the extension's case, lack an extension or are hidden themselves.
    for (const char* name : {"Pictures/a.png", "Pictures/b.JPEG", "Pictures/c.svg", "Pictures/d.avif",
                             "Pictures/notes.txt", "Pictures/film.mkv", "Pictures/png", "Pictures/.png",
                             ".ssh/id_rsa.png", ".config/x/y.gif", "Pictures/.thumbs/t.webp", ".notes/outside.png",
                             ".notes/vault/_attachements/shot.png", ".notes/vault/.git/z.png", ".notes/vault/a.md"}) {
        touch(home / name);
    }
    fs::create_symlink(home / ".ssh" / "id_rsa.png", home / "Pictures" / "key.png");
    fs::create_symlink(home / "Pictures" / "notes.txt", home / "Pictures" / "notes.png");
    fs::create_symlink(home / "Pictures" / "a.png", home / ".config" / "back.png");
    AssetScope scope;
    // home refuses hidden names, yet the vault below its hidden .notes folder is allowed whole, so
    // .notes/vault/.git/z.png is served while .notes/outside.png is not.
    ASSERT_TRUE(scope.allow(home, AssetScope::Hidden::refused).ok());
    ASSERT_TRUE(scope.allow(vault).ok());

    const struct {
        const char* path;
        int status;
        const char* type;
    } cases[] = {
        {"Pictures/a.png", 200, "image/png"},
        {"Pictures/b.JPEG", 200, "image/jpeg"},
        {"Pictures/c.svg", 200, "image/svg+xml"},
        {"Pictures/d.avif", 200, "image/avif"},
        {"Pictures/notes.txt", 403, nullptr},
        {"Pictures/film.mkv", 403, nullptr},
        {"Pictures/png", 403, nullptr},
        {"Pictures/.png", 403, nullptr},
        {".ssh/id_rsa.png", 403, nullptr},
        {".config/x/y.gif", 403, nullptr},
        {"Pictures/.thumbs/t.webp", 403, nullptr},
        {".notes/outside.png", 403, nullptr},
        {"Pictures/key.png", 403, nullptr},     // a link judged by its hidden target
        {"Pictures/notes.png", 403, nullptr},   // and by its target's type
        {".config/back.png", 200, "image/png"},  // a hidden link to a visible picture
        {".notes/vault/_attachements/shot.png", 200, "image/png"},
        {".notes/vault/.git/z.png", 200, "image/png"},
        {".notes/vault/a.md", 403, nullptr},
        {"Pictures/missing.png", 404, nullptr},
    };
    for (const auto& c : cases) {
        const AssetLookup found = scope.lookup(encode((home / c.path).string()));
        EXPECT_EQ(found.status, c.status) << c.path;
        // EXPECT_STREQ treats two null pointers as equal, so a refused lookup must report a null
        // content_type.
        EXPECT_STREQ(found.content_type, c.type) << c.path;
    }
}

TEST(AssetScope, APictureBeginsTheWayItsTypeDoes) {
    using namespace std::string_view_literals;
    // Heads use the sv suffix or an explicit length so their NUL bytes are kept; built from a
    // plain const char* they would stop at the first one.
    const struct {
        const char* type;
        std::string_view head;
        bool picture;
    } cases[] = {
        {"image/png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, true},
        {"image/png", std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), false},  // a sparse file
        {"image/png", "\x1a\x45\xdf\xa3\x01\0\0\0"sv, false},  // a film's first bytes
        {"image/png", "\x89PNG"sv, false},                    // cut short
        {"image/png", ""sv, false},
        {"image/jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"sv, true},
        {"image/gif", "GIF89a\x01\0"sv, true},
        {"image/gif", "GIF90a"sv, false},
        {"image/webp", "RIFF\x24\0\0\0WEBPVP8 "sv, true},
        {"image/webp", "RIFF\x24\0\0\0WAVEfmt "sv, false},
        {"image/bmp", "BM\x36\0"sv, true},
        {"image/vnd.microsoft.icon", std::string_view("\0\0\1\0\1\0", 6), true},
        {"image/avif", "\0\0\0\x1c" "ftypavif"sv, true},
        {"image/svg+xml", "\xEF\xBB\xBF\n  <svg xmlns"sv, true},
        {"image/svg+xml", "<?xml version"sv, true},
        {"image/svg+xml", "just words"sv, false},
        {"image/tiff", "II*\0"sv, false},
    };
    for (const auto& c : cases) {
        // PrintToString shows the NUL and unprintable bytes of head in a failure message.
        EXPECT_EQ(has_picture_signature(c.type, c.head), c.picture) << c.type << " " << testing::PrintToString(c.head);
    }
}

TEST(AssetScope, NothingIsServedBeforeARootIsAllowedAndMissingRootsAreRefused) {
    test_support::TempDir temp;
    touch(temp.path() / "a.png");
    AssetScope scope;
    // A scope with no allowed root answers 403 even for a file that exists.
    EXPECT_EQ(scope.lookup(encode((temp.path() / "a.png").string())).status, 403);
    EXPECT_FALSE(scope.allow(temp.path() / "missing").ok());
    ASSERT_TRUE(scope.allow(temp.path()).ok());
    const AssetLookup found = scope.lookup(encode((temp.path() / "a.png").string()));
    EXPECT_EQ(found.status, 200);
    // path holds the canonical path, with links and dots resolved, not the path as requested.
    EXPECT_EQ(found.path, fs::canonical(temp.path() / "a.png"));
}

}  // namespace
}  // namespace tavelo::shell
