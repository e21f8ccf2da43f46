#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/capture_session.h"
#include "app/share_session.h"
#include "share/share_address.h"
#include "share/shared_port.h"

using namespace quintrel;

namespace {

ShareAddress unixAt(const std::string& path) {
    std::string error;
    auto address = parseShareAddress("unix:" + path, error);
    EXPECT_TRUE(address) << error;
    return *address;
}

// A client of a share: a socket connected to it, read without waiting.
struct Client {
    int fd = -1;
    std::string got;
    bool ended = false;  // the share closed it
    explicit Client(const ShareAddress& address) {
        if (address.kind == ShareAddress::Kind::Unix) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            address.path.copy(a.sun_path, sizeof a.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        } else {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.port)));
            inet_pton(AF_INET, address.host.c_str(), &a.sin_addr);
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        }
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    void read() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
            if (n <= 0) return;
        }
    }
    // As much of `bytes` from `from` as the socket takes now; returns how much that was.
    std::size_t write(const std::string& bytes, std::size_t from = 0) {
        const ssize_t n = send(fd, bytes.data() + from, bytes.size() - from, MSG_NOSIGNAL);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    void closeAbruptly() {  // a reset rather than an orderly end
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd);
        fd = -1;
    }
};

// A share in a fresh directory, with what it notes and what its line sends, served until a
// condition holds: each look waits on its descriptor for a moment, up to about 20 s in all.
struct SharedPortTest : ::testing::Test {
    std::string dir;
    std::vector<std::string> notes;
    std::map<std::uint16_t, std::string> sentBy;  // bytes the line took, by sender
    std::string sentInOrder;
    void SetUp() override {
        char name[] = "/tmp/quintrel-share-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::unique_ptr<SharedPort> open(const ShareAddress& address) {
        return std::make_unique<SharedPort>(address, "COM1", [this](const std::string& text) { notes.push_back(text); });
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool serveUntil(SharedPort& share, const std::function<bool()>& done, const std::function<void()>& step = {}) {
        for (int look = 0; look < 4000; ++look) {
            share.service();
            share.upkeep();
            if (step) step();
            if (done()) return true;
            pollfd p{share.wakeFd(), POLLIN, 0};
            poll(&p, 1, share.hasByte() ? 0 : 5);
        }
        return false;
    }
    // The line takes every byte that waits, as the transmitter would one at a time.
    void takeAll(SharedPort& share) {
        while (share.hasByte()) {
            const LineSource::Byte b = share.takeByte();
            sentBy[b.sender] += static_cast<char>(b.value);
            sentInOrder += static_cast<char>(b.value);
        }
    }
    void receive(SharedPort& share, const std::string& bytes) {
        for (unsigned char c : bytes) share.received(c, 0, 0, false);
    }
    bool noted(const std::string& part) const {
        for (const auto& n : notes)
            if (n.find(part) != std::string::npos) return true;
        return false;
    }
};

std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed * 13 + i / 251) & 0xFF);
    return bytes;
}

TEST(ShareAddress, ParsesTheFormsAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
        const char* shown;  // the address as text, or a part of the reason
    };
    const Case cases[] = {
        {"unix:/tmp/board.sock", true, "unix:/tmp/board.sock"},
        {"tcp:4000", true, "tcp:127.0.0.1:4000"},
        {"tcp:0.0.0.0:4000", true, "tcp:0.0.0.0:4000"},
        {"tcp:[::1]:4000", true, "tcp:[::1]:4000"},
        {"unix:", false, "PATH"},
        {"tcp:", false, "port"},
        {"tcp:70000", false, "port"},
        {"tcp:board.example:4000", false, "numeric"},
        {"tcp:::1:4000", false, "brackets"},
        {"tcp:[::1]4000", false, "tcp:[ADDRESS]:PORT"},
        {"tcp::4000", false, "empty"},
        {"udp:4000", false, "unix:PATH or tcp"},
        {"unix:/" + std::string(120, 'x'), false, "longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto address = parseShareAddress(c.text, error);
        ASSERT_EQ(address.has_value(), c.ok) << error;
        if (c.ok) EXPECT_EQ(address->text(), c.shown);
        else EXPECT_NE(error.find(c.shown), std::string::npos) << error;
    }
}

TEST_F(SharedPortTest, TheUnixSocketIsTheUsersAloneAndGoesAtTheEnd) {
    const std::string at = path("board.sock");
    umask(0);  // the share does not rely on the umask it finds
    {
        auto share = open(unixAt(at));
        struct stat st {};
        ASSERT_EQ(lstat(at.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    umask(022);
    struct stat st {};
    EXPECT_NE(lstat(at.c_str(), &st), 0) << "the socket's file is removed at the end";
}

// What is at the path already decides: only a socket of this user that nobody answers on
// (left by a run that ended hard) is taken; anything else is refused and left as it was.
TEST_F(SharedPortTest, APathTakenByAnotherFileIsRefusedAndLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* refusal;  // empty when the path is taken
    };
    auto listeningSocket = std::make_shared<int>(-1);
    const Case cases[] = {
        {"a regular file", [](const std::string& p) { std::ofstream(p) << "keep me"; }, "not a socket"},
        {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }, "not a socket"},
        {"a symbolic link to a file",
         [this](const std::string& p) {
             std::ofstream(path("target")) << "keep me";
             symlink(path("target").c_str(), p.c_str());
         },
         "not a socket"},
        {"a socket a program answers on",
         [listeningSocket](const std::string& p) {
             *listeningSocket = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             p.copy(a.sun_path, sizeof a.sun_path - 1);
             bind(*listeningSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
             listen(*listeningSocket, 1);
         },
         "answers"},
        {"a stale socket of this user",
         [](const std::string& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             p.copy(a.sun_path, sizeof a.sun_path - 1);
             bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             close(fd);  // its file stays, nobody listening
         },
         ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = path("taken" + std::to_string(n++));
        c.make(at);
        struct stat before {};
        ASSERT_EQ(lstat(at.c_str(), &before), 0);
        if (*c.refusal == '\0') {
            auto share = open(unixAt(at));
            Client client(unixAt(at));
            EXPECT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 1; }));
            continue;
        }
        try {
            open(unixAt(at));
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.refusal), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos);
        }
        struct stat after {};
        ASSERT_EQ(lstat(at.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    std::ifstream target(path("target"));
    std::string kept;
    std::getline(target, kept);
    EXPECT_EQ(kept, "keep me");
    if (*listeningSocket >= 0) close(*listeningSocket);
}

// The socket's directory is the one the path named when the share began: a directory of
// the path that is pointed elsewhere meanwhile (a symbolic link changed) turns neither the
// check of what is there nor the removal at the end to another directory's file.
TEST_F(SharedPortTest, TheSocketsDirectoryIsHeldFromTheStart) {
    mkdir(path("first").c_str(), 0700);
    mkdir(path("second").c_str(), 0700);
    ASSERT_EQ(symlink("first", path("link").c_str()), 0);
    const std::string at = path("link/board.sock");
    {
        auto share = open(unixAt(at));
        // The same name in the other directory: a socket of this user that nobody answers on.
        const int other = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path("second/board.sock").copy(a.sun_path, sizeof a.sun_path - 1);
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(other);
        ASSERT_EQ(unlink(path("link").c_str()), 0);
        ASSERT_EQ(symlink("second", path("link").c_str()), 0);
    }
    struct stat st {};
    EXPECT_NE(lstat(path("first/board.sock").c_str(), &st), 0) << "the share's own socket file is removed";
    EXPECT_EQ(lstat(path("second/board.sock").c_str(), &st), 0) << "the other directory's socket stays";
}

// A path without a directory is in the working directory, held as the others are.
TEST_F(SharedPortTest, ARelativeSocketPathIsInTheWorkingDirectory) {
    struct BackHome {  // the working directory comes back however the test ends
        char here[4096];
        BackHome() { EXPECT_NE(getcwd(here, sizeof here), nullptr); }
        ~BackHome() { EXPECT_EQ(chdir(here), 0); }
    } backHome;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    {
        auto share = open(unixAt("near.sock"));
        struct stat st {};
        EXPECT_EQ(lstat(path("near.sock").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        Client client(unixAt(path("near.sock")));
        EXPECT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 1; }));
    }
    struct stat st {};
    EXPECT_NE(lstat(path("near.sock").c_str(), &st), 0);
}

// Ten clients at once, over both kinds of socket: each gets every received byte from its
// connection on, in order, and a client that joins later only what came after it.
TEST_F(SharedPortTest, EveryClientGetsEveryReceivedByteFromItsConnectionOn) {
    std::vector<ShareAddress> addresses = {unixAt(path("ten.sock"))};
    // A TCP port on the loopback address: one the system gives, free a moment ago.
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
        close(probe);
        std::string error;
        addresses.push_back(*parseShareAddress("tcp:" + std::to_string(ntohs(a.sin_port)), error));
    }
    for (const ShareAddress& address : addresses) {
        SCOPED_TRACE(address.text());
        notes.clear();
        auto share = open(address);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<Client>(address));  // within the backlog
        ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 10; }));
        const std::string first = pattern(200 * 1024, 1);
        // The line brings its bytes in slices, as a device takes them, between the passes.
        std::size_t fed = 0;
        auto feedAndRead = [&] {
            if (fed < first.size()) {
                receive(*share, first.substr(fed, 4096));
                fed += 4096;
            }
            for (auto& c : clients) c->read();
        };
        ASSERT_TRUE(serveUntil(*share, [&] {
            for (auto& c : clients)
                if (c->got.size() < first.size()) return false;
            return true;
        }, feedAndRead));
        for (auto& c : clients) EXPECT_EQ(c->got, first);
        Client late(address);
        ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 11; }));
        receive(*share, "after");
        ASSERT_TRUE(serveUntil(*share, [&] { late.read(); return late.got.size() >= 5; }));
        EXPECT_EQ(late.got, "after");
        EXPECT_TRUE(noted("client 11 connected")) << notes.back();
        if (address.kind == ShareAddress::Kind::Tcp) EXPECT_TRUE(noted(" from 127.0.0.1:"));
        else EXPECT_TRUE(noted("(pid "));
    }
}

// Several writers: each one's bytes reach the line whole and in its own order, named by
// its number, and a client's turn lasts until its bytes or kTurnBytes run out.
TEST_F(SharedPortTest, ClientsBytesGoOutInTurnsWhole) {
    const ShareAddress address = unixAt(path("turns.sock"));
    auto share = open(address);
    Client a(address), b(address), c(address);
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 3; }));
    const std::string fromA = "AT+GMR\r", fromB = pattern(1000, 2), fromC = "reset\n";
    a.write(fromA);
    b.write(fromB);
    c.write(fromC);
    ASSERT_TRUE(serveUntil(*share, [&] { takeAll(*share); return sentInOrder.size() == fromA.size() + fromB.size() + fromC.size(); }));
    EXPECT_EQ(sentBy[1], fromA);
    EXPECT_EQ(sentBy[2], fromB);
    EXPECT_EQ(sentBy[3], fromC);
    // No turn is cut short: the short commands stay in one piece on the line.
    EXPECT_NE(sentInOrder.find(fromA), std::string::npos);
    EXPECT_NE(sentInOrder.find(fromC), std::string::npos);
}

// A client that writes far more than the line takes: what waits here stays within
// kInputLimit, the rest stays in its own socket, and every byte gets out in order.
TEST_F(SharedPortTest, AFloodIsHeldBackNotBufferedAndNothingIsLost) {
    const ShareAddress address = unixAt(path("flood.sock"));
    auto share = open(address);
    Client flood(address), other(address);
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 2; }));
    const std::string bytes = pattern(1024 * 1024, 3);
    std::size_t written = 0;
    std::size_t mostWaiting = 0;
    bool heldBack = false;  // the client's socket was full: its writes waited
    bool otherWrote = false;
    // The line takes 1 KiB a look: far slower than the client writes.
    ASSERT_TRUE(serveUntil(*share, [&] { return sentBy[1].size() == bytes.size() && !sentBy[2].empty(); }, [&] {
        const std::size_t took = flood.write(bytes, written);
        written += took;
        heldBack = heldBack || (took == 0 && written < bytes.size());
        if (written > bytes.size() / 2 && !otherWrote) otherWrote = other.write("x") == 1;
        mostWaiting = std::max(mostWaiting, share->waitingBytes());
        for (int i = 0; i < 1024 && share->hasByte(); ++i) {
            const LineSource::Byte b = share->takeByte();
            sentBy[b.sender] += static_cast<char>(b.value);
        }
    }));
    EXPECT_EQ(sentBy[1], bytes);
    EXPECT_EQ(sentBy[2], "x") << "the other client has its turn in the flood";
    EXPECT_TRUE(heldBack);
    EXPECT_LE(mostWaiting, 2 * SharedPort::kInputLimit);
    EXPECT_EQ(share->clientCount(), 2);
}

// A client that never reads is dropped once kUnreadLimit waits for it, with a note; the
// line and the other clients go on and miss nothing.
TEST_F(SharedPortTest, AClientThatNeverReadsIsDroppedAndTheOthersMissNothing) {
    const ShareAddress address = unixAt(path("stall.sock"));
    auto share = open(address);
    Client stalled(address), reader(address);
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 2; }));
    const std::string bytes = pattern(4 * 1024 * 1024, 4);
    std::size_t fed = 0;
    ASSERT_TRUE(serveUntil(*share, [&] { return reader.got.size() == bytes.size(); }, [&] {
        if (fed < bytes.size()) {
            receive(*share, bytes.substr(fed, 16384));
            fed += 16384;
        }
        reader.read();
    }));
    EXPECT_EQ(reader.got, bytes);
    EXPECT_EQ(share->clientCount(), 1);
    EXPECT_TRUE(noted("client 1 dropped: it left 64 KiB unread")) << (notes.empty() ? "" : notes.back());
    stalled.read();
    EXPECT_TRUE(stalled.ended);
    EXPECT_LT(stalled.got.size(), bytes.size());
}

// Clients that go away mid-stream, by an orderly close or a reset, while their bytes wait
// for the line: what they sent before still goes out whole, and the rest go on.
TEST_F(SharedPortTest, AbruptDisconnectsLoseNothingThatWasSent) {
    const ShareAddress address = unixAt(path("gone.sock"));
    auto share = open(address);
    auto leaving = std::make_unique<Client>(address), resetting = std::make_unique<Client>(address);
    Client staying(address);
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 3; }));
    const std::string fromLeaving = pattern(100 * 1024, 5);  // more than waits here at once
    const std::string fromResetting = "short command\r";
    ASSERT_EQ(leaving->write(fromLeaving), fromLeaving.size());
    ASSERT_EQ(resetting->write(fromResetting), fromResetting.size());
    ASSERT_TRUE(serveUntil(*share, [&] { return share->hasByte(); }));
    leaving.reset();
    // Read in full before the reset, so that the reset takes nothing with it.
    ASSERT_TRUE(serveUntil(*share, [&] { takeAll(*share); return sentBy[2] == fromResetting; }));
    resetting->closeAbruptly();
    ASSERT_TRUE(serveUntil(*share, [&] { takeAll(*share); return share->clientCount() == 1 && !share->hasByte(); }));
    EXPECT_EQ(sentBy[1], fromLeaving);
    EXPECT_EQ(sentBy[2], fromResetting);
    EXPECT_TRUE(noted("client 1 left"));
    EXPECT_TRUE(noted("client 2 "));
    receive(*share, "still here");
    ASSERT_TRUE(serveUntil(*share, [&] { staying.read(); return staying.got == "still here"; }));
}

TEST_F(SharedPortTest, PastTheLimitAClientIsToldAndClosed) {
    const ShareAddress address = unixAt(path("full.sock"));
    auto share = open(address);
    std::vector<std::unique_ptr<Client>> clients;
    // Accepted one by one: a connect past a full backlog would wait.
    for (int i = 0; i < SharedPort::kMaxClients; ++i) {
        clients.push_back(std::make_unique<Client>(address));
        ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == i + 1; }));
    }
    Client refused(address);
    ASSERT_TRUE(serveUntil(*share, [&] { refused.read(); return refused.ended; }));
    EXPECT_EQ(refused.got, "quintrel: COM1 share is full (64 clients)\r\n");
    EXPECT_TRUE(noted("client refused: 64 clients connected already"));
    EXPECT_EQ(share->clientCount(), SharedPort::kMaxClients);
    // A place that comes free is taken again.
    clients.pop_back();
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == SharedPort::kMaxClients - 1; }));
    Client next(address);
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == SharedPort::kMaxClients; }));
}

// Clients that write a command and leave at once, faster than the line takes their bytes:
// each one's bytes still go out whole, and a client is held (connected or with bytes that
// wait) only up to the limit, so that what waits stays bounded however many come.
TEST_F(SharedPortTest, ClientsThatLeaveTheirBytesBehindAreHeldOnlyUpToTheLimit) {
    const ShareAddress address = unixAt(path("leavers.sock"));
    auto share = open(address);
    const std::string command = pattern(1000, 9);
    const auto ended = [&] {
        return !notes.empty() && (notes.back().ends_with(" left") || notes.back().starts_with("client refused"));
    };
    for (int i = 0; i < 2 * SharedPort::kMaxClients; ++i) {
        {
            Client leaving(address);
            ASSERT_EQ(leaving.write(command), command.size());
        }
        ASSERT_TRUE(serveUntil(*share, ended));
        notes.push_back("");
    }
    EXPECT_LE(share->waitingBytes(), SharedPort::kMaxClients * command.size());
    EXPECT_TRUE(noted("client refused: "));
    ASSERT_TRUE(serveUntil(*share, [&] { takeAll(*share); return !share->hasByte(); }));
    ASSERT_EQ(sentBy.size(), static_cast<std::size_t>(SharedPort::kMaxClients));
    for (const auto& [sender, bytes] : sentBy) EXPECT_EQ(bytes, command) << "client " << sender;
    // Once their bytes are out, their places are free again.
    Client next(address);
    ASSERT_TRUE(serveUntil(*share, [&] { return share->clientCount() == 1; }));
}

// A run whose second share cannot be opened ends there: the first share, made already and
// gone with the refusal, is no longer the line source or a watcher of its port.
TEST_F(SharedPortTest, ASessionRefusedAtItsSecondShareLeavesNothingOfTheFirst) {
    PortBus bus;
    Ports ports(bus);
    ManualClock clock;
    CaptureSession capture("", ports, clock);
    Options options;
    options.shares[0] = unixAt(path("com1.sock"));
    std::ofstream(path("taken")) << "keep me";
    options.shares[1] = unixAt(path("taken"));
    EXPECT_THROW(ShareSession(options, ports, capture), std::runtime_error);
    EXPECT_EQ(ports.lineSource(kComBases[0]), nullptr);
    struct stat st {};
    EXPECT_NE(lstat(path("com1.sock").c_str(), &st), 0) << "the first share's socket file is removed";
}

}  // namespace
