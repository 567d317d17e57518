/*
 * TempDir and ScopedEnv each undo in their destructors what their constructors did. Both are
 * non-copyable, so that undo runs exactly once per object.
 */
#pragma once
// Small helpers for tests: a temporary folder removed afterwards, an environment variable set for one
// scope, and whole-file reading and writing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tavelo::test_support {

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the trailing XXXXXX in place, which is why it gets the string's
        // writable buffer. It also creates the folder. A failure aborts the test program rather
        // than let a test run without its folder.
        std::string templ = (std::filesystem::temp_directory_path() / "tavelo-test-XXXXXX").string();
        if (!mkdtemp(templ.data())) std::abort();
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner full access to the top folder first, so a test that took permissions
        // away does not block the removal. Errors are ignored so the destructor never throws.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ScopedEnv {
public:
    // Remembers the earlier value, if there was one, before changing it. A nullopt value unsets
    // the variable for the scope.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ScopedEnv(const char* name, const char* value)
        : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
    // Puts the remembered value back, or unsets the name when it had no value before.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name passed in must outlive the object; a string literal
    // does.
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates any missing parent folders first, then truncates the file and writes the bytes exactly
// as given.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavelo::test_support
