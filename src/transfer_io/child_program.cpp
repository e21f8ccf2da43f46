#include "transfer_io/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quintrel {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool makePipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// In the child between fork and exec: only async-signal-safe calls. The reason of a
// failure goes to the parent as an errno on the report pipe, which exec closes.
// What failed in the child before its program ran, with errno.
enum ChildStep : int { kSetUp = 0, kDirectory = 1, kExec = 2 };

[[noreturn]] void failChild(int report, int step) {
    const int what[2] = {step, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, what, sizeof what);
    ::_exit(127);
}

[[noreturn]] void runChild(int in, int out, int err, int report, pid_t parent, const char* dir, char* const* argv) {
    const auto fail = [report] { failChild(report, kSetUp); };
    // Dies with us, even if we end by SIGKILL; and if we died before this took effect.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) fail();
    ::setpgid(0, 0);
    // Signals back to their defaults, none blocked: lrzsz relies on its own handlers.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH, SIGCHLD})
        ::signal(sig, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail();
    for (int fd : {0, 1, 2}) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // No descriptor of ours (a port, the terminal) stays open in the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (dir && ::chdir(dir) != 0) failChild(report, kDirectory);
    ::execvp(argv[0], argv);
    failChild(report, kExec);
}

}  // namespace

ChildProgram::~ChildProgram() { kill(); }

std::string ChildProgram::start(const Start& start) {
    kill();
    exit_.reset();
    if (start.argv.empty() || start.argv[0].empty()) return "no program named";
    std::vector<char*> argv;
    for (const std::string& word : start.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2], err[2], report[2];
    if (!makePipe(in)) return std::strerror(errno);
    if (!makePipe(out)) {
        ::close(in[0]), ::close(in[1]);
        return std::strerror(errno);
    }
    if (!makePipe(err)) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return std::strerror(errno);
    }
    if (!makePipe(report)) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        return std::strerror(errno);
    }
    const pid_t parent = ::getpid();
    const char* dir = start.directory.empty() ? nullptr : start.directory.c_str();
    const pid_t pid = ::fork();
    if (pid == 0) runChild(in[0], out[1], err[1], report[1], parent, dir, argv.data());
    const int forkErrno = errno;
    for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
    in_ = in[1], out_ = out[0], err_ = err[0];
    if (pid < 0) {
        ::close(report[0]);
        closeAll();
        return std::strerror(forkErrno);
    }
    pid_ = pid;
    ::setpgid(pid, pid);  // as the child does itself: whichever runs first
    // The report pipe closes at the exec (nothing read) or carries the reason it failed.
    int failed[2] = {0, 0};
    ssize_t n;
    do n = ::read(report[0], failed, sizeof failed);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failed)) {
        kill();
        if (failed[0] == kDirectory) return "cannot enter " + start.directory + ": " + std::strerror(failed[1]);
        return failed[0] == kExec && failed[1] == ENOENT ? "not found" : std::strerror(failed[1]);
    }
    for (int fd : {in_, out_, err_}) setNonBlocking(fd);
    return {};
}

ChildProgram::Read ChildProgram::readPipe(int& fd, std::uint8_t* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (fd < 0) return Read::closed;
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Read::data;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Read::empty;
    closeFd(fd);
    return Read::closed;
}

bool ChildProgram::writeInput(const std::uint8_t* data, std::size_t size, std::size_t& written) {
    written = 0;
    if (in_ < 0) return false;
    while (written < size) {
        // MSG_NOSIGNAL is for sockets; a pipe whose reader is gone gives EPIPE here
        // because the program ignores SIGPIPE.
        const ssize_t n = ::write(in_, data + written, size - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        closeFd(in_);
        return false;
    }
    return true;
}

void ChildProgram::closeInput() { closeFd(in_); }

std::optional<ChildProgram::Exit> ChildProgram::poll() {
    if (exit_ || pid_ <= 0) return exit_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r != pid_) return std::nullopt;
    Exit e;
    if (WIFSIGNALED(status)) {
        e.status = 128 + WTERMSIG(status);
        e.signalled = true;
    } else {
        e.status = WEXITSTATUS(status);
    }
    exit_ = e;
    pid_ = -1;
    return exit_;
}

void ChildProgram::kill() {
    if (pid_ > 0 && !exit_) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);  // before its setpgid, the group is not there yet
        int status = 0;
        pid_t r;
        do r = ::waitpid(pid_, &status, 0);
        while (r < 0 && errno == EINTR);
        exit_ = Exit{128 + SIGKILL, true};
    }
    pid_ = -1;
    closeAll();
}

void ChildProgram::closeAll() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

std::vector<std::string> splitCommandWords(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    error.clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i == line.size()) return error = "a backslash at the end", std::vector<std::string>{};
            word += line[i];
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) return error = "an unfinished ' quote", std::vector<std::string>{};
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == line.size()) return error = "an unfinished \" quote", std::vector<std::string>{};
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) error = "no program named";
    return words;
}

}  // namespace quintrel
