// Files are written through C stdio: it reports errno, whose text is the message users see.
#include "vault/note_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/digest.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tavelo::vault_detail {

namespace {
// Lets every early return close the stream; unique_ptr never calls the deleter for a null pointer,
// so a failed fopen closes nothing.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

Result<void> write_whole_file(const fs::path& path, std::string_view bytes, WriteMode mode) {
    // "x" opens with O_EXCL, which also refuses a link standing at the path.
    File file(std::fopen(path.c_str(), mode == WriteMode::create_new ? "wbx" : "wb"));
    if (!file) return fail(platform::error_text(errno));
    bool failed = false;
    int failure = 0;
    // Cleared so that a short write which sets no errno leaves failure at 0, which is reported as
    // EIO below.
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) failed = true, failure = errno;
    // Released first so the deleter cannot close the stream a second time; a close error counts
    // only when the write itself succeeded, since buffered bytes may fail only here.
    if (std::fclose(file.release()) != 0 && !failed) failed = true, failure = errno;
    if (!failed) return {};
    // Only a file this call created is removed; with replace, the truncated, partly written file
    // stays.
    if (mode == WriteMode::create_new) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return fail(platform::error_text(failure ? failure : EIO));
}

Result<std::string> file_sha256_hex(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) return fail(platform::error_text(ec.value()));
    if (!fs::is_regular_file(status)) return fail("not a regular file");
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(platform::error_text(errno));
    Sha256 digest;
    // One piece of 1 << 20 = 1048576 bytes, reused for every read.
    std::vector<char> piece(std::size_t{1} << 20);
    for (;;) {
        std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
        digest.update(std::string_view(piece.data(), got));
        // A short read means end of file or an error; ferror below tells the two apart.
        if (got < piece.size()) break;
    }
    if (std::ferror(file.get())) return fail(platform::error_text(errno ? errno : EIO));
    return digest.hex_digest();
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a dangling one still exists; on error it reports
    // not found, giving false.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace tavelo::vault_detail
