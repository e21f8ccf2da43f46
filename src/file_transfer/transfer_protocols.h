#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quintrel {

// The file-transfer protocols, each run by one of lrzsz's programs on either side.
struct TransferProtocol {
    char key;          // picks it at the prompt (Return picks the first)
    const char* name;  // as the screen names it
    std::vector<std::string> send;     // program and options; the file's name goes last
    std::vector<std::string> receive;  // likewise; a file's name only where namesFile
    bool namesFile;    // the protocol carries no name: the receiver is given the file's
};
const std::vector<TransferProtocol>& transferProtocols();
// The protocol a key picks (either case; Return for the first), or none.
const TransferProtocol* protocolForKey(char key);

// The argument vector of a send or receive: the command (the protocol's, or one given on
// the command line in place of the first protocol's) and the file's name, made safe as
// an argument, where there is one.
std::vector<std::string> transferArgv(const std::vector<std::string>& command, const std::string& file);

// The install hint for a program that is not there.
std::string installHint(const std::string& program);

}  // namespace quintrel
