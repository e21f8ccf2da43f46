#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quintrel {

// What a file transfer asks of the file system about the names typed at its prompts.

// A regular file that can be opened for reading: its size, or the reason it cannot be sent.
struct ReadableFile {
    std::uint64_t size = 0;
    std::string error;  // empty when it can be read
};
ReadableFile checkReadableFile(const std::string& path);

// A file read whole, for the plain upload, up to kLargestWholeFile; false with the reason.
constexpr std::size_t kLargestWholeFile = 16 * 1024 * 1024;
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// A directory received files can be written into: the empty text, or why not.
std::string checkWritableDirectory(const std::string& path);

// The name typed so far completed as far as the names in its directory agree (a
// directory gets its "/"), and the names that start so when there are several.
struct Completion {
    std::string text;
    std::vector<std::string> choices;
};
Completion completePath(const std::string& typed);

// The name as a program's argument: one that starts with '-' is made "./-x", so that no
// program takes it for an option.
std::string argumentForPath(const std::string& path);

// The last part of a path, for the progress line.
std::string baseName(const std::string& path);

}  // namespace quintrel
