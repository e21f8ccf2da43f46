#pragma once
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quintrel::test {

// A directory of a test's own under the temporary folder, gone with it: tests run side by
// side (and test runs too), so a file a test names there is never another's.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string name = (std::filesystem::temp_directory_path() / "quintrel-test-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            throw std::filesystem::filesystem_error("mkdtemp", name, std::error_code(errno, std::generic_category()));
        path = name;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace quintrel::test
