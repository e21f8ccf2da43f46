/*
 * Splits and joins path strings and wraps the POSIX calls that look at files. The string helpers
 * work on the text alone; the others ask the system and report failure as an empty optional or
 * false.
 */
#include "platform/file_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quintrel::files {

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    // A path that ends in '/' has an empty last component.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // With no slash there is no parent to name, so the result is empty.
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

std::optional<std::string> linkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete and counts as a failure.
    if (n < 0 || static_cast<size_t>(n) == sizeof target) return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
}

bool exists(const std::string& path) {
    struct stat st {};
    // A link whose target is gone counts as not existing.
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::vector<std::string>> entries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    return names;
}

std::optional<std::string> readSmallFile(const std::string& path) {
    // O_NOCTTY keeps a terminal opened by this path from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    constexpr size_t kLimit = 1 << 20;
    std::string text;
    char chunk[4096];
    while (text.size() < kLimit) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // An error other than an interruption ends the loop like the end of the file: what was
        // read so far is returned.
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // The limit is tested before each read, so the last chunk can overshoot it by up to 4095
    // bytes.
    if (text.size() > kLimit) text.resize(kLimit);
    return text;
}

}  // namespace quintrel::files
