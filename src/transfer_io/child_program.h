#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quintrel {

// A program run as a child for the length of one job (a file transfer), its standard
// input, output and error on pipes of ours that never block. It is started from an
// argument vector (no shell sees it), in its own process group, with no descriptor of ours
// but the three pipes, and it is killed when this process dies, however that happens.
// The destructor kills and reaps a child still running: none outlives its job.
class ChildProgram {
public:
    struct Start {
        std::vector<std::string> argv;  // argv[0] is looked up on PATH
        std::string directory;          // where it runs; empty for ours
    };
    enum class Read { data, empty, closed };

    ChildProgram() = default;
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Starts the program: the empty text, or why it could not (its name not found on
    // PATH, the system's reason), with nothing left running.
    std::string start(const Start& start);
    bool running() const { return pid_ > 0 && !exit_; }
    pid_t pid() const { return pid_; }

    // Up to `size` bytes of its standard output or error, without waiting.
    Read readOutput(std::uint8_t* buffer, std::size_t size, std::size_t& got) { return readPipe(out_, buffer, size, got); }
    Read readErrors(std::uint8_t* buffer, std::size_t size, std::size_t& got) { return readPipe(err_, buffer, size, got); }
    // As much of `data` as its standard input takes now; false once it takes no more
    // (the program closed it or ended).
    bool writeInput(const std::uint8_t* data, std::size_t size, std::size_t& written);
    void closeInput();

    // Looks, without waiting, whether it has ended; its status once it has.
    struct Exit {
        int status = 0;  // the exit status, or 128 + the signal that ended it
        bool signalled = false;
    };
    std::optional<Exit> poll();
    // Kills the whole process group at once and reaps the child.
    void kill();

private:
    Read readPipe(int& fd, std::uint8_t* buffer, std::size_t size, std::size_t& got);
    void closeAll();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<Exit> exit_;
};

// A command line split into words without a shell: blanks separate words, single quotes
// keep everything up to the next one, double quotes keep everything but a backslash before
// " or \, and a backslash outside quotes keeps the character after it. Nothing is expanded
// (no variables, globs or redirections). Empty with `error` set for an unfinished quote,
// a lone backslash at the end, or no word at all.
std::vector<std::string> splitCommandWords(const std::string& line, std::string& error);

}  // namespace quintrel
