#include "transfer_io/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quintrel {

ReadableFile checkReadableFile(const std::string& path) {
    // Opened without waiting (a FIFO would hold the program up) and looked at as opened.
    ReadableFile file;
    if (path.empty()) return file.error = "no file named", file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return file.error = std::strerror(errno), file;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        file.error = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        file.error = "a directory";
    } else if (!S_ISREG(st.st_mode)) {
        file.error = "not a regular file";
    } else {
        file.size = static_cast<std::uint64_t>(st.st_size);
    }
    ::close(fd);
    return file;
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return error = std::strerror(errno), false;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = std::strerror(errno);
        if (n <= 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > kLargestWholeFile) {
            error = "larger than 16 MiB";
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return error.empty();
}

std::string checkWritableDirectory(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (::access(path.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

Completion completePath(const std::string& typed) {
    const std::size_t slash = typed.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string stem = slash == std::string::npos ? typed : typed.substr(slash + 1);
    Completion out{typed, {}};
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return out;
    constexpr std::size_t kMostChoices = 256;  // a huge directory is not read whole
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (name.compare(0, stem.size(), stem) != 0) continue;
        if (stem.empty() && name[0] == '.') continue;  // hidden names only when asked for
        out.choices.push_back(name);
        if (out.choices.size() >= kMostChoices) break;
    }
    ::closedir(d);
    if (out.choices.empty()) return out;
    std::sort(out.choices.begin(), out.choices.end());
    std::string common = out.choices.front();
    for (const std::string& c : out.choices) {
        std::size_t n = 0;
        while (n < common.size() && n < c.size() && common[n] == c[n]) ++n;
        common.resize(n);
    }
    out.text = dir + common;
    if (out.choices.size() == 1) {
        struct stat st {};
        if (::stat(out.text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.text += '/';
        out.choices.clear();
    }
    return out;
}

std::string argumentForPath(const std::string& path) { return path.starts_with("-") ? "./" + path : path; }

std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace quintrel
