// F9 and F10 on the main screen: the prompts on row 24 that choose what to send or where
// to receive, and the protocol.
#include <cctype>
#include <cstdlib>
#include <utility>

#include "core/console_layout.h"
#include "core/program.h"
#include "file_transfer/transfer_job.h"
#include "file_transfer/transfer_protocols.h"
#include "transfer_io/file_names.h"

namespace quintrel {

namespace {
constexpr char kEsc = 27;
constexpr char kCtrlC = 3;
constexpr char kBackspace = 8;
constexpr char kDelete = 127;
constexpr char kTab = 9;
constexpr std::size_t kLongestInput = 1024;

std::string protocolChoices(const std::vector<std::string>& command, bool send) {
    std::string text = "Return ";
    text += command.empty() ? "ZMODEM" : baseName(command.front());
    for (const TransferProtocol& p : transferProtocols()) {
        if (p.key == transferProtocols().front().key && command.empty()) continue;
        text += std::string("  ") + p.key + " " + p.name;
    }
    if (send) text += "  T text";
    return text + "  Esc";
}

// "2 50": the delays in milliseconds after a character and after a line.
bool parseDelays(const std::string& text, long& charMs, long& lineMs) {
    char* end = nullptr;
    charMs = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    const char* rest = end;
    lineMs = std::strtol(rest, &end, 10);
    if (end == rest) return false;
    while (*end == ' ') ++end;
    constexpr long kLongestDelayMs = 10000;
    return *end == '\0' && charMs >= 0 && lineMs >= 0 && charMs <= kLongestDelayMs && lineMs <= kLongestDelayMs;
}
}  // namespace

void Program::onKeyF9() {
    checkpoint();
    // Every key goes to the prompts and, while the file goes, to its cancel.
    disableAllKeys();
    promptSendFile();
    enableAllKeys();
}

void Program::onKeyF10() {
    checkpoint();
    disableAllKeys();
    promptReceiveFile();
    enableAllKeys();
}

void Program::promptSendFile() { askFileToSend("Send file: ", false); }

void Program::promptReceiveFile() {
    const int key = promptChoiceKey("Receive: " + protocolChoices(settings_.receiveCommand, false));
    const TransferProtocol* protocol = protocolForKey(static_cast<char>(key));
    if (!protocol) return showTransferLine("");
    receiveWith(*protocol, key == '\r' && !settings_.receiveCommand.empty(), "Receive into directory: ");
}

// A file's name, then (unless the protocol is ZMODEM's already) the protocol, and the send.
void Program::askFileToSend(const std::string& prompt, bool zmodem) {
    const std::optional<std::string> path = promptText(prompt, "", true);
    if (!path || path->empty()) return showTransferLine("");
    const ReadableFile file = checkReadableFile(*path);
    if (!file.error.empty()) return showTransferLine("Cannot send " + baseName(*path) + ": " + file.error);
    const int key =
        zmodem ? '\r' : promptChoiceKey("Send " + baseName(*path) + ": " + protocolChoices(settings_.sendCommand, true));
    if (key == kEsc || key == kCtrlC) return showTransferLine("");
    auto job = std::make_unique<TransferJob>();
    job->kind = TransferJob::Kind::send;
    job->shownName = baseName(*path);
    job->fileSize = file.size;
    if (key == 'T' || key == 't') {
        std::string delays = "2 50";
        for (;;) {
            const auto typed = promptText("Delays after a character and a line (ms): ", delays, false);
            if (!typed) return showTransferLine("");
            long charMs = 0, lineMs = 0;
            if (parseDelays(*typed, charMs, lineMs)) {
                job->charDelay = charMs * kMillisecond;
                job->lineDelay = lineMs * kMillisecond;
                break;
            }
            delays = *typed;
        }
        job->kind = TransferJob::Kind::text;
        job->program = "text";
        // The text is read whole here; the prompt said it could be read.
        std::string error;
        if (!readWholeFile(*path, job->text, error)) return showTransferLine("Cannot send " + job->shownName + ": " + error);
        return startTextUpload(std::move(job));
    }
    const TransferProtocol* protocol = protocolForKey(static_cast<char>(key));
    if (!protocol) return showTransferLine("");
    const bool custom = key == '\r' && !settings_.sendCommand.empty();
    startChildTransfer(std::move(job), transferArgv(custom ? settings_.sendCommand : protocol->send, *path), "");
}

void Program::receiveWith(const TransferProtocol& protocolChosen, bool custom, const std::string& dirPrompt) {
    const TransferProtocol* protocol = &protocolChosen;
    auto job = std::make_unique<TransferJob>();
    job->kind = TransferJob::Kind::receive;
    if (protocol->namesFile && !custom) {
        // The protocol carries no name: the file is named here.
        const std::optional<std::string> path = promptText("Receive into file: ", "", true);
        if (!path || path->empty()) return showTransferLine("");
        const std::size_t slash = path->rfind('/');
        const std::string dir = slash == std::string::npos ? "." : path->substr(0, slash + 1);
        if (const std::string why = checkWritableDirectory(dir); !why.empty())
            return showTransferLine("Cannot receive into " + dir + ": " + why);
        // Run in the file's directory with the bare name: lrzsz writes no path outside the
        // directory it runs in.
        job->shownName = baseName(*path);
        return startChildTransfer(std::move(job), transferArgv(protocol->receive, job->shownName), dir);
    }
    // The files are named by the sender and written into this directory.
    const std::optional<std::string> dir = promptText(dirPrompt, ".", true);
    if (!dir || dir->empty()) return showTransferLine("");
    if (const std::string why = checkWritableDirectory(*dir); !why.empty())
        return showTransferLine("Cannot receive into " + *dir + ": " + why);
    job->shownName = *dir;
    startChildTransfer(std::move(job), transferArgv(custom ? settings_.receiveCommand : protocol->receive, ""), *dir);
}

// A ZMODEM session the far side began, taken up at once: its receiver waits for a file, or
// its sender for us to receive.
// The screen's cursor is where the data mode writes on: it is put back, and the mode's
// keys wait meanwhile.
void Program::takeUpZmodemStart() {
    const ZmodemStartDetector::Offer offer = std::exchange(zmodemOffer_, ZmodemStartDetector::Offer::none);
    const int row = console_.cursorRow(), col = console_.cursorCol();
    for (int key : {keyF1, keyF2, keyF3}) holdKey(key);
    if (offer == ZmodemStartDetector::Offer::send) {
        askFileToSend("The far side waits for a ZMODEM file. Send file: ", true);
    } else if (offer == ZmodemStartDetector::Offer::receive) {
        receiveWith(transferProtocols().front(), !settings_.receiveCommand.empty(),
                    "The far side sends by ZMODEM. Receive into directory: ");
    }
    zmodemStart_.reset();
    closeTransferBox();
    console_.setCursor(row, col);
    for (int key : {keyF1, keyF2, keyF3}) enableKey(key);
}

// s and r after the VT console's command key: the prompts of F9 and F10 in a box over it.
void Program::addTransferConsoleCommands() {
    addConsoleCommand({'s', "send a file (ZMODEM, YMODEM, XMODEM or text)", [this] {
                           promptSendFile();
                           closeTransferBox();
                       }});
    addConsoleCommand({'r', "receive files", [this] {
                           promptReceiveFile();
                           closeTransferBox();
                       }});
}

// The box goes; what it said last (a name that cannot be sent, say) stays on the status line.
void Program::closeTransferBox() {
    if (!state.vt.active) return;
    if (!transferLines_[0].empty()) state.vt.message = transferLines_[0];
    transferLines_ = {};
    vt_->setOverlay({});
}

// What the VT console received: a ZMODEM start in it is taken up, and the header and
// what follows it in these bytes are not shown (the transfer begins the session anew).
void Program::noticeZmodemStartInVt(std::string& received) {
    constexpr std::size_t kHeaderBytes = 6;  // "**", ZDLE, "B0", the type's digit
    for (std::size_t i = 0; i < received.size(); ++i) {
        noticeZmodemStart(static_cast<std::uint8_t>(received[i]));
        if (zmodemOffer_ == ZmodemStartDetector::Offer::none) continue;
        received.resize(i + 1 >= kHeaderBytes ? i + 1 - kHeaderBytes : 0);
        return;
    }
}

// Every received byte of a data mode that looks out for a ZMODEM start.
void Program::noticeZmodemStart(std::uint8_t byte) {
    const ZmodemStartDetector::Offer offer = zmodemStart_.feed(byte);
    if (offer != ZmodemStartDetector::Offer::none) zmodemOffer_ = offer;
}

// A line typed on row 24 after `prompt`, starting from `input`: Return gives it, Esc (or
// Ctrl-C) none; Tab completes a path from the names on disk.
std::optional<std::string> Program::promptText(const std::string& prompt, std::string input, bool completePaths) {
    std::string note;
    for (;;) {
        // The end of a long input stays in sight.
        const std::size_t room = layout::kToolLineCols - prompt.size() - (note.empty() ? 0 : note.size() + 3);
        const std::string shown = input.size() > room ? input.substr(input.size() - room) : input;
        showTransferLine(prompt + shown + (note.empty() ? "" : "   " + note));
        note.clear();
        const std::string key = nextPromptKey();
        const char c = key[0];
        if (c == kEsc || c == kCtrlC) return std::nullopt;
        if (c == '\r') return input;
        if (key.size() > 1) continue;  // a key without a character code
        if (c == kBackspace || c == kDelete) {
            if (!input.empty()) input.pop_back();
        } else if (c == kTab && completePaths) {
            const Completion done = completePath(input);
            input = done.text.substr(0, kLongestInput);
            if (!done.choices.empty()) note = std::to_string(done.choices.size()) + " names";
        } else if (static_cast<unsigned char>(c) >= ' ') {
            if (input.size() < kLongestInput) input += c;
        }
    }
}

// One key for a choice: its character (Return 13, Esc 27).
int Program::promptChoiceKey(const std::string& prompt) {
    showTransferLine(prompt);
    for (;;) {
        const std::string key = nextPromptKey();
        if (key.size() == 1) return static_cast<unsigned char>(key[0]);
    }
}

// The next key for a prompt, a pass at a time. Keys typed or pasted together wait in the
// type-ahead, where no new input wakes the pass for them: the next pass comes on the short
// tick while one is taken.
std::string Program::nextPromptKey() {
    for (;;) {
        pacer_.waitForNextPass();
        std::string key = keyboard_.pollKey();
        if (key.empty()) continue;
        pacer_.keepFastTick();
        return key;
    }
}

}  // namespace quintrel
