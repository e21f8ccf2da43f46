#pragma once
#include <optional>
#include <string>
#include <vector>

// Paths and small files of the kernel's tables (sysfs, /proc) by plain POSIX calls: what
// the device code needs of them without the C++ library's file and stream machinery.
namespace quintrel::files {

// `dir` and `name` with one '/' between them.
std::string join(const std::string& dir, const std::string& name);

// The last component ("ttyUSB0" of "/sys/class/tty/ttyUSB0"); the parent ("/sys/class/tty"),
// "/" for a component right below the root.
std::string baseName(const std::string& path);
std::string parentOf(const std::string& path);

// The absolute path with every link resolved; nothing when it does not exist.
std::optional<std::string> canonical(const std::string& path);

// Where a symbolic link points; nothing when `path` is no link.
std::optional<std::string> linkTarget(const std::string& path);

// Whether `path` exists, following links.
bool exists(const std::string& path);

// The names in a directory, without "." and ".."; nothing when it cannot be read.
std::optional<std::vector<std::string>> entries(const std::string& dir);

// A whole small file (at most 1 MiB of it); nothing when it cannot be opened.
std::optional<std::string> readSmallFile(const std::string& path);

}  // namespace quintrel::files
