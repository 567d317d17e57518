// Files are written through C stdio: it reports errno, whose text is the message users see.
#include "vault/note_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tavelo::vault_detail {

namespace {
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
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) failed = true, failure = errno;
    if (std::fclose(file.release()) != 0 && !failed) failed = true, failure = errno;
    if (!failed) return {};
    if (mode == WriteMode::create_new) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return fail(platform::error_text(failure ? failure : EIO));
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace tavelo::vault_detail
