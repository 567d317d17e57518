// Linux file operations that need more than the standard library gives: note replacements that survive a
// crash and other writers, moves and creations that never replace, and the identity of a folder for
// spotting link loops.

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace tavelo::platform {

namespace {

// What a read asks for first when its buffer has less room.
constexpr std::size_t first_read_size = 16 * 1024;

constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t random_part_length = 10;

std::string random_part() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, random_part_length> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // Without the system's randomness a name only has to differ from the other writers' names: the
        // exclusive create below catches a clash and draws again.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15);
        for (auto& b : bytes) {
            x ^= x >> 29;
            x *= 0xBF58476D1CE4E5B9;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string out;
    for (unsigned char b : bytes) out += alphabet[b % alphabet.size()];
    return out;
}

// A temporary file is always made anew (O_EXCL) under a name no other writer holds, so nothing planted at
// its path can redirect the write (O_EXCL with O_CREAT never follows a link, and a hard link to a file
// elsewhere is never emptied and rewritten), and no other writer's file is ever removed to make room.
// O_NONBLOCK keeps the open from waiting should anything odd be met. The path chosen goes to `temp`.
int open_temporary_beside(const fs::path& near, fs::path& temp) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const fs::path folder = near.parent_path();
    const std::string name = near.filename().native();
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = folder / temporary_file_name(name);
        int fd = ::open(temp.c_str(), flags, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

// A temporary file beside `near`, filled by `fill`, flushed to disk and closed: its path, or the failure
// with the file removed again.
Result<fs::path> write_temporary_beside(const fs::path& near, const std::function<Result<void>(int)>& fill) {
    fs::path temp;
    int fd = open_temporary_beside(near, temp);
    if (fd < 0) return fail(error_text(errno));
    Result<void> written = fill(fd);
    if (written && ::fsync(fd) != 0) written = fail(error_text(errno));
    if (::close(fd) != 0 && written) written = fail(error_text(errno));
    if (!written) {
        (void)::unlink(temp.c_str());
        return written.take_error();
    }
    return temp;
}

// A rename is only durable once the folder's entry is on disk. The file is in place by then, so a folder
// that cannot be flushed is not reported as a failure.
void flush_folder_of(const fs::path& file) {
    fs::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// Whether a failed step says that the file system lacks it, rather than that it failed.
bool unsupported(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }

// One way of moving without replacing: 0 when moved, else the errno value (EEXIST: nothing changed).
int try_move(NoReplaceWay way, const fs::path& from, const fs::path& to) {
    switch (way) {
    case NoReplaceWay::rename_flag:
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    case NoReplaceWay::hard_link:
        if (::link(from.c_str(), to.c_str()) != 0) return errno;
        // Should the old name stay, the file has two names and nothing is lost; taking the new name back
        // could remove what another writer has meanwhile saved there.
        return ::unlink(from.c_str()) == 0 ? 0 : errno;
    case NoReplaceWay::reserved_name: {
        int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        if (::rename(from.c_str(), to.c_str()) == 0) return 0;
        int e = errno;
        (void)::unlink(to.c_str());
        return e == EEXIST ? EIO : e;
    }
    }
    return EINVAL;
}

int try_move_any_way(const fs::path& from, const fs::path& to) {
    int e = try_move(NoReplaceWay::rename_flag, from, to);
    if (!unsupported(e)) return e;
    e = try_move(NoReplaceWay::hard_link, from, to);
    if (!unsupported(e) && e != EPERM) return e;
    return try_move(NoReplaceWay::reserved_name, from, to);
}

Result<Placed> placed_or_failed(int e) {
    if (e == 0) return Placed::done;
    if (e == EEXIST) return Placed::target_exists;
    return fail(error_text(e));
}

// Places a finished temporary file at the first free candidate, or nowhere when `candidate` runs out (gives
// nothing) first; the temporary file is gone afterwards in every case.
Result<std::optional<fs::path>> place_temporary(
    const fs::path& temp, const std::function<std::optional<fs::path>(unsigned)>& candidate) {
    for (unsigned n = 0;; ++n) {
        std::optional<fs::path> to = n == std::numeric_limits<unsigned>::max() ? std::nullopt : candidate(n);
        if (!to) {
            (void)::unlink(temp.c_str());
            return std::optional<fs::path>();
        }
        int e = try_move_any_way(temp, *to);
        if (e == 0) {
            flush_folder_of(*to);
            return to;
        }
        if (e != EEXIST) {
            (void)::unlink(temp.c_str());
            return fail(error_text(e));
        }
    }
}

}  // namespace

std::string temporary_file_name(std::string_view file_name) {
    const std::size_t room = NAME_MAX - 1 - random_part_length - temporary_suffix.size();
    if (file_name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(file_name[cut]) & 0xC0) == 0x80) --cut;
        file_name = file_name.substr(0, cut);
    }
    std::string name(file_name);
    name += '.';
    name += random_part();
    name += temporary_suffix;
    return name;
}

Result<void> replace_file_durably(const fs::path& target, std::string_view bytes) {
    auto temp = write_temporary_beside(target, [&](int fd) {
        take_over_access(fd, target);
        return write_all(fd, bytes);
    });
    if (!temp) return temp.take_error();
    if (::rename(temp->c_str(), target.c_str()) != 0) {
        int e = errno;
        // The temporary file is ours alone (made anew above), so nothing else is lost with it.
        (void)::unlink(temp->c_str());
        return fail(error_text(e));
    }
    flush_folder_of(target);
    return {};
}

Result<Placed> move_without_replacing_by(NoReplaceWay way, const fs::path& from, const fs::path& to) {
    return placed_or_failed(try_move(way, from, to));
}

Result<Placed> move_without_replacing(const fs::path& from, const fs::path& to) {
    return placed_or_failed(try_move_any_way(from, to));
}

Result<Placed> write_new_file(const fs::path& target, std::string_view bytes) {
    auto temp = write_temporary_beside(target, [&](int fd) { return write_all(fd, bytes); });
    if (!temp) return temp.take_error();
    auto placed = place_temporary(*temp, [&](unsigned n) { return n == 0 ? std::optional(target) : std::nullopt; });
    if (!placed) return placed.take_error();
    return *placed ? Placed::done : Placed::target_exists;
}

Result<fs::path> copy_to_new_file(const fs::path& from, const std::function<fs::path(unsigned)>& candidate) {
    // Non-blocking, so that a FIFO standing where a file was expected is refused instead of hanging.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return fail(error_text(errno));
    struct stat st {};
    const bool stat_failed = ::fstat(in, &st) != 0;
    if (stat_failed || !S_ISREG(st.st_mode)) {
        int e = stat_failed ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(in);
        return fail(e ? error_text(e) : "not a regular file");
    }
    const fs::path first = candidate(0);
    auto temp = write_temporary_beside(first, [&](int out) -> Result<void> {
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n == 0) return {};
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(error_text(errno));
            }
            if (auto written = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); !written)
                return written;
        }
    });
    ::close(in);
    if (!temp) return temp.take_error();
    auto placed = place_temporary(*temp, [&](unsigned n) { return n == 0 ? first : candidate(n); });
    if (!placed) return placed.take_error();
    if (!*placed) return fail(error_text(EEXIST));
    return std::move(**placed);
}

std::optional<FileIdentity> file_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

namespace {

// Reads the whole of an open regular file into `room`, as read_file_fitting says, and closes it.
Result<std::size_t> read_open_file_fitting(int fd, std::span<char> room) {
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
        if (static_cast<std::size_t>(n) < want) break;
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
        FolderEntry item{std::string(name), false, std::nullopt, entry->d_type == DT_LNK,
                         entry->d_type == DT_REG};
        // An entry of unknown type is looked at itself first: whether it is a link is part of the answer.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat own {};
            if (::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
                item.is_link = S_ISLNK(own.st_mode);
                item.is_regular_file = S_ISREG(own.st_mode);
            }
        }
        // The entry's type spares a stat for plain files; a folder needs one for its identity, and a link
        // or an entry of unknown type for what it leads to.
        if (entry->d_type == DT_DIR || item.is_link || (entry->d_type == DT_UNKNOWN && !item.is_regular_file)) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, 0) == 0) {
                item.is_folder = S_ISDIR(st.st_mode);
                item.is_regular_file = S_ISREG(st.st_mode);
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

namespace {

constexpr std::string_view not_regular_text = "not a regular file";

// The failure for what a stat found at a path that ought to be a regular file.
std::string not_regular_error(const struct stat& st) {
    return S_ISDIR(st.st_mode) ? error_text(EISDIR) : std::string(not_regular_text);
}

// Opens an entry of the folder for reading, only when it is a regular file. The listing has said what the
// entry is: a device or a FIFO is never opened (opening one may already act on it). A plain file is opened
// without following a link, so that one put in its place meanwhile fails rather than being followed, and
// needs no stat of its own; what a link leads to is looked at again once it is open.
int open_regular_entry(void* handle, const FolderEntry& entry, std::string& failure) {
    if (!handle) return failure = error_text(EBADF), -1;
    if (!entry.is_regular_file) return failure = not_regular_text, -1;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (entry.is_link ? 0 : O_NOFOLLOW);
    int fd = ::openat(::dirfd(static_cast<DIR*>(handle)), entry.name.c_str(), flags);
    if (fd < 0) return failure = error_text(errno), -1;
    if (entry.is_link) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            failure = not_regular_text;
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

Result<std::size_t> OpenFolder::read_file_fitting(const FolderEntry& entry, std::span<char> room) const {
    std::string failure;
    int fd = open_regular_entry(handle_, entry, failure);
    if (fd < 0) return fail(std::move(failure));
    return read_open_file_fitting(fd, room);
}

Result<void> OpenFolder::read_file_into(const FolderEntry& entry, std::string& bytes) const {
    std::string failure;
    int fd = open_regular_entry(handle_, entry, failure);
    if (fd < 0) {
        bytes.clear();
        return fail(std::move(failure));
    }
    return read_open_file_into(fd, bytes);
}

Result<void> read_file_into(const fs::path& path, std::string& bytes, ReadWait wait) {
    struct stat st {};
    // A file found in the vault is looked at before it is opened, and again once it is open, in case it was
    // replaced between the two.
    if (wait == ReadWait::never) {
        if (::stat(path.c_str(), &st) != 0) {
            bytes.clear();
            return fail(error_text(errno));
        }
        if (!S_ISREG(st.st_mode)) {
            bytes.clear();
            return fail(not_regular_error(st));
        }
    }
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (wait == ReadWait::never ? O_NONBLOCK : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        bytes.clear();
        return fail(error_text(errno));
    }
    if (wait == ReadWait::never && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        bytes.clear();
        return fail(not_regular_error(st));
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
