#include "file_transfer/transfer_protocols.h"

#include <cctype>

#include "transfer_io/file_names.h"

namespace quintrel {

const std::vector<TransferProtocol>& transferProtocols() {
    // The receivers that take the sender's names run restricted (-R): a name may not leave
    // the directory (an absolute path, "..") nor be hidden (".ssh/authorized_keys" into
    // a home directory). -v: to a pipe they tell a file skipped only when asked to.
    static const std::vector<TransferProtocol> protocols = {
        {'Z', "ZMODEM", {"sz"}, {"rz", "-R", "-v"}, false},
        {'Y', "YMODEM", {"sb"}, {"rb", "-R", "-v"}, false},
        {'X', "XMODEM-CRC", {"sx"}, {"rx", "-c"}, true},
        {'K', "XMODEM-1K", {"sx", "-k"}, {"rx", "-c"}, true},
    };
    return protocols;
}

const TransferProtocol* protocolForKey(char key) {
    if (key == '\r') return &transferProtocols().front();
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    for (const TransferProtocol& p : transferProtocols())
        if (p.key == upper) return &p;
    return nullptr;
}

std::vector<std::string> transferArgv(const std::vector<std::string>& command, const std::string& file) {
    std::vector<std::string> argv = command;
    if (!file.empty()) argv.push_back(argumentForPath(file));
    return argv;
}

std::string installHint(const std::string& program) {
    static const char* const kLrzsz[] = {"sz", "rz", "sb", "rb", "sx", "rx", "lsz", "lrz"};
    const std::string base = baseName(program);
    for (const char* name : kLrzsz)
        if (base == name) return "install lrzsz (apt install lrzsz)";
    return "check --send-command / --receive-command";
}

}  // namespace quintrel
