// Linux file operations that need more than the standard library gives: a note replacement that
// survives a crash, and the identity of a folder for spotting link loops.

#include <algorithm>
#include <cerrno>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tavelo::platform {

namespace {

// What a read asks for first when its buffer has less room.
constexpr std::size_t first_read_size = 16 * 1024;

// The temporary file is always made anew (O_EXCL), so nothing planted at its path can redirect the
// write: not a link (O_EXCL with O_CREAT never follows one), and not a hard link to a file elsewhere,
// whose shared content emptying and rewriting would change. Whatever entry stands there, a leftover of
// an earlier failed save included, is removed first; removing touches only the entry, never what a link
// points at, and a folder standing there is not removed and fails the save. O_NONBLOCK keeps a FIFO
// from blocking the open should one appear between the two steps.
int open_temp(const fs::path& temp) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(temp.c_str(), flags, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (::unlink(temp.c_str()) != 0) return -1;
    return ::open(temp.c_str(), flags, 0666);
}

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// A private note must stay private: the replacement takes over the permission bits of the file it
// replaces, and its owner and group as far as the process may set them (an ordinary user can keep a
// group it belongs to, not another owner). Owner first: a change of owner may clear mode bits.
void take_over_access(int fd, const fs::path& target) {
    struct stat old {};
    if (::lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 0777);
}

Result<void> write_temp(int fd, const fs::path& target, std::string_view bytes) {
    take_over_access(fd, target);
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = fail(error_text(errno));
    return written;
}

}  // namespace

Result<void> replace_file_durably(const fs::path& target, const fs::path& temp, std::string_view bytes) {
    int fd = open_temp(temp);
    if (fd < 0) return fail(error_text(errno));
    struct stat st {};
    Result<void> written;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        written = fail(msg("not a regular file: {}", path_to_text(temp)));
    else
        written = write_temp(fd, target, bytes);
    if (::close(fd) != 0 && written) written = fail(error_text(errno));
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = fail(error_text(errno));
    if (!written) {
        // The temporary file is ours (made anew above), so nothing else is lost with it.
        (void)::unlink(temp.c_str());
        return written;
    }

    // The rename is only durable once the folder's entry is on disk. The note has been replaced by
    // now, so a folder that cannot be flushed is not reported as a failed save.
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

namespace {

// Reads the whole of an open file into `room`, as read_file_fitting says, and closes it.
Result<std::size_t> read_open_file_fitting(int fd, std::span<char> room, bool known_regular) {
    std::size_t used = 0;
    for (;;) {
        // A full room is tried with one byte more, which only a file too large for it can give.
        char spare;
        char* into = used < room.size() ? room.data() + used : &spare;
        std::size_t want = used < room.size() ? room.size() - used : 1;
        ssize_t n = ::read(fd, into, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(error_text(e));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > room.size()) break;
        // A regular file gives less than asked for only at its end: a signal does not cut short the read of
        // one on a local file system.
        if (known_regular && static_cast<std::size_t>(n) < want) break;
    }
    ::close(fd);
    return used;
}

Result<void> read_open_file_into(int fd, std::string& bytes);

}  // namespace

OpenFolder::OpenFolder(const fs::path& dir) : handle_(::opendir(dir.c_str())) {}

OpenFolder::~OpenFolder() {
    if (handle_) ::closedir(static_cast<DIR*>(handle_));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

void OpenFolder::list(std::vector<FolderEntry>& entries) {
    if (!handle_) return;
    DIR* folder = static_cast<DIR*>(handle_);
    const int fd = ::dirfd(folder);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry item{std::string(name), false, std::nullopt, entry->d_type == DT_REG};
        // The entry's type spares a stat for plain files; a folder needs one for its identity, and a link
        // or an entry of unknown type for what it leads to.
        if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, 0) == 0) {
                item.is_folder = S_ISDIR(st.st_mode);
                item.is_regular = S_ISREG(st.st_mode);
                if (item.is_folder)
                    item.identity = FileIdentity{static_cast<unsigned long long>(st.st_dev),
                                                 static_cast<unsigned long long>(st.st_ino)};
            } else {
                item.is_folder = entry->d_type == DT_DIR;
            }
        }
        entries.push_back(std::move(item));
    }
}

Result<std::size_t> OpenFolder::read_file_fitting(const std::string& name, std::span<char> room,
                                                   bool known_regular) const {
    if (!handle_) return fail(error_text(EBADF));
    int fd = ::openat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error_text(errno));
    return read_open_file_fitting(fd, room, known_regular);
}

Result<void> OpenFolder::read_file_into(const std::string& name, std::string& bytes) const {
    int fd = handle_ ? ::openat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0) {
        int e = handle_ ? errno : EBADF;
        bytes.clear();
        return fail(error_text(e));
    }
    return read_open_file_into(fd, bytes);
}

Result<void> read_file_into(const fs::path& path, std::string& bytes, ReadWait wait) {
    int flags = O_RDONLY | O_CLOEXEC | (wait == ReadWait::never ? O_NONBLOCK : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        bytes.clear();
        return fail(error_text(errno));
    }
    return read_open_file_into(fd, bytes);
}

namespace {

Result<void> read_open_file_into(int fd, std::string& bytes) {
    std::size_t used = 0;
    bool sized = false;
    // The file's own size, and one byte more so that the read that finds the end needs no new room.
    auto size_hint = [&]() -> std::size_t {
        sized = true;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        return static_cast<std::size_t>(st.st_size) + 1;
    };
    // A file too large to hold in memory is a failed read like any other, not an exception for every
    // caller to catch, and its descriptor is not lost on the way.
    try {
        // A buffer kept from an earlier read is read into as it is: most notes fit in the room an earlier
        // one left, and then the file needs no fstat. A new buffer, or a file that fills the room, is
        // sized by the file's fstat, once; a new one gets room enough for the next reads too.
        std::size_t room = bytes.capacity() >= first_read_size ? bytes.capacity() : std::max(size_hint(), first_read_size);
        bytes.resize(room);
        for (;;) {
            if (used == bytes.size()) {
                std::size_t want = sized ? 0 : size_hint();
                // The size is only a hint: a file that grows meanwhile is read to its end all the same.
                bytes.resize(std::max({want, used + used / 2, used + first_read_size}));
            }
            ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                ::close(fd);
                bytes.clear();
                return fail(error_text(e));
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
    } catch (const std::exception&) {  // std::bad_alloc or std::length_error
        ::close(fd);
        bytes.clear();
        return fail(error_text(ENOMEM));
    }
    ::close(fd);
    bytes.resize(used);
    return {};
}

}  // namespace

Result<std::string> read_file_bytes(const fs::path& path, ReadWait wait) {
    std::string bytes;
    if (auto read = read_file_into(path, bytes, wait); !read) return read.take_error();
    // A buffer of its own keeps no more room than the text needs.
    if (bytes.capacity() - bytes.size() > bytes.size() / 8 + 64) bytes.shrink_to_fit();
    return bytes;
}

Result<std::string> read_text_file(const fs::path& path, std::string_view not_utf8_text, ReadWait wait) {
    auto bytes = read_file_bytes(path, wait);
    if (bytes && !is_valid_utf8(*bytes)) return fail(std::string(not_utf8_text));
    return bytes;
}

}  // namespace tavelo::platform
