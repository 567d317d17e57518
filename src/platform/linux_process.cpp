// Linux process creation for plugins: posix_spawnp with both output streams on pipes.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tavelo::platform {

namespace {

// A pipe end that landed on 0, 1 or 2 (the caller runs with a standard stream closed) would be
// overwritten by the child's own dup2 calls; keep every end above them.
int lift_above_std(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Close-on-exec from the start: a child started concurrently by another run must not inherit our
// write end, or our reader would never see the end of the stream.
bool make_pipe(int (&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    fds[0] = lift_above_std(fds[0]);
    fds[1] = lift_above_std(fds[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        int saved = errno;
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
        errno = saved;
        return false;
    }
    return true;
}

// The child starts with the default action for SIGPIPE and nothing blocked, whatever this process
// chose for itself (the faces ignore SIGPIPE): an ignored disposition would otherwise be inherited
// across exec and change how the plugin's own pipelines end.
class SpawnAttributes {
public:
    SpawnAttributes() {
        initialized_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!initialized_) return;
        sigset_t defaults;
        sigset_t none;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigemptyset(&none);
        ok_ = ::posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
              ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    // The child as the leader of a new process group (its group id is its pid).
    bool lead_own_group() {
        return ok_ && ::posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
               ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                      POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~SpawnAttributes() {
        if (initialized_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool initialized_ = false;
    bool ok_ = false;
};

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void PipeReader::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
    if (fd_ < 0) return fail(error_text(EBADF));
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(error_text(errno));
    }
}

Result<int> ChildProcess::wait() {
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) break;
        if (r < 0 && errno == EINTR) continue;
        return fail(error_text(r < 0 ? errno : ECHILD));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return fail(error_text(ECHILD));
}

Result<ChildProcess> start_process(const ProcessSpec& spec) {
    // A zero byte would silently cut a text short at the exec boundary: another program, a truncated
    // argument. Such a command cannot be given to the system, so it is not started.
    auto has_zero = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    bool unpassable = has_zero(spec.program) || has_zero(spec.working_dir.native());
    for (const std::string& a : spec.args) unpassable = unpassable || has_zero(a);
    if (unpassable) return fail(error_text(EINVAL));

    int out[2];
    int err[2];
    if (!make_pipe(out)) return fail(error_text(errno));
    if (!make_pipe(err)) {
        int saved = errno;
        ::close(out[0]);
        ::close(out[1]);
        return fail(error_text(saved));
    }
    PipeReader out_read(out[0]);
    PipeReader err_read(err[0]);
    // The parent's write ends must be closed whatever happens, or the readers never see the end.
    struct WriteEnds {
        int a, b;
        ~WriteEnds() {
            ::close(a);
            ::close(b);
        }
    } write_ends{out[1], err[1]};

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return fail(error_text(ENOMEM));
    if (spec.own_group && !attributes.lead_own_group()) return fail(error_text(EINVAL));
    int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out[1], STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err[1], STDERR_FILENO);
    if (rc == 0 && !spec.working_dir.empty())
        rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), spec.working_dir.c_str());
    if (rc != 0) return fail(error_text(rc));

    std::vector<char*> argv;
    argv.reserve(spec.args.size() + 2);
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed chdir or exec in the child as the return value, so a missing program is
    // an error here rather than an exit code of 127.
    rc = ::posix_spawnp(&pid, spec.program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return fail(error_text(rc));
    return ChildProcess(static_cast<int>(pid), std::move(out_read), std::move(err_read),
                        spec.own_group ? static_cast<int>(pid) : 0);
}

bool process_group_alive(int group) {
    if (group <= 0) return false;
    // A process that has ended but is not reaped yet still counts here; the waiting runner reaps its own
    // child at once, and init those it leaves behind.
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

void end_process_groups(const std::vector<int>& groups, std::chrono::milliseconds grace) {
    std::vector<int> left;
    for (int group : groups) {
        if (group > 0 && ::kill(-group, SIGTERM) == 0) left.push_back(group);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::erase_if(left, [](int group) { return !process_group_alive(group); });
    }
    for (int group : left) ::kill(-group, SIGKILL);
}

Result<void> open_folder(const fs::path& folder) {
    if (folder.native().find('\0') != std::string::npos) return fail(error_text(EINVAL));
    SpawnAttributes attributes;
    if (!attributes.ok()) return fail(error_text(ENOMEM));
    const std::string program = "xdg-open";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
    if (rc != 0) return fail(error_text(rc));
    // Nobody waits for the opener, but it must not stay behind as a zombie for the rest of the session.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> find_program_on_path(std::string_view program) {
    if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
    const char* path_env = std::getenv("PATH");
    // An unset PATH searches the same folders the exec family falls back to.
    std::string_view search = path_env ? std::string_view(path_env) : std::string_view("/bin:/usr/bin");
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t end = search.find(':', start);
        if (end == std::string_view::npos) end = search.size();
        std::string_view dir = search.substr(start, end - start);
        // An empty element means the current folder.
        fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / fs::path(program);
        struct stat st {};
        // Absolute, because the child may start in another folder than ours.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            std::error_code ec;
            fs::path absolute = fs::absolute(candidate, ec);
            return ec ? candidate : absolute;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace tavelo::platform
