// A file on its way: the child's output goes out through the selected port's transmitter
// at the line's pace, what the receiver takes goes to the child's input, both through
// bounded queues. A full queue stops the reading on its side (the child's pipe, the
// device) instead of losing a byte, and no pass waits for either.
#include <cstdio>

#include "bus/uart_registers.h"
#include "core/console_layout.h"
#include "core/program.h"
#include "file_transfer/transfer_job.h"
#include "file_transfer/transfer_protocols.h"
#include "transfer_io/file_names.h"

namespace quintrel {

namespace {
constexpr char kEsc = 27;
constexpr char kCtrlC = 3;
// Bytes through the transmitter and from the receiver in one pass, at most: the keys and
// the screen go on meanwhile.
constexpr int kMostBytesPerPass = 4096;
constexpr Nanos kProgressEvery = 100 * kMillisecond;
// The cancel of every protocol here: eight CANs stop XMODEM, YMODEM and ZMODEM alike, and
// the backspaces take them off a command line the far end may be at.
constexpr std::uint8_t kCan = 0x18;
constexpr int kCancelBytes = 8;
// The cancel sequence gets this long to leave before the program gives up on it.
constexpr Nanos kCancelLeaves = 2 * kSecond;

// What the far side's program said, safe to draw: printable ASCII only.
std::string printableMessage(const std::string& raw) {
    std::string text;
    for (unsigned char c : raw)
        if (c >= ' ' && c < 127) text += static_cast<char>(c);
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string seconds(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(t) / kSecond);
    return text;
}
}  // namespace

void Program::startChildTransfer(std::unique_ptr<TransferJob> job, std::vector<std::string> argv, const std::string& dir) {
    job->program = baseName(argv.front());
    const std::string why = job->child.start({argv, dir});
    if (!why.empty()) {
        const std::string hint = why == "not found" ? ": " + installHint(argv.front()) : "";
        return showTransferLine(job->program + " " + why + hint);
    }
    transfer_ = std::move(job);
    runTransfer();
}

void Program::startTextUpload(std::unique_ptr<TransferJob> job) {
    // Typed as the keyboard types it: a line ends with Return alone.
    std::vector<std::uint8_t> typed;
    typed.reserve(job->text.size());
    for (std::size_t i = 0; i < job->text.size(); ++i) {
        const std::uint8_t c = job->text[i];
        if (c == '\r' && i + 1 < job->text.size() && job->text[i + 1] == '\n') continue;
        typed.push_back(c == '\n' ? '\r' : c);
    }
    job->text = std::move(typed);
    job->fileSize = job->text.size();
    transfer_ = std::move(job);
    runTransfer();
}

// Runs inside the key's handler, as the data modes do: the main loop's own steps wait.
void Program::runTransfer() {
    TransferJob& job = *transfer_;
    job.startedAt = job.lastHeardAt = job.lastSentAt = job.nextByteAt = transferNow();
    showTransferLine(transferProgressText(job, transferNow()));
    showTransferMessage("");
    while (!job.done) {
        pacer_.waitForNextPass();
        checkpoint();
        const std::string key = keyboard_.pollKey();
        if (key.size() == 1 && (key[0] == kEsc || key[0] == kCtrlC) && !job.cancelling) cancelTransfer();
        transferStep();
        if (!job.done && transferNow() - job.drawnAt >= kProgressEvery) {
            job.drawnAt = transferNow();
            showTransferLine(transferProgressText(job, job.drawnAt));
        }
    }
    const std::string result = job.result;
    if (state.vt.active) {  // the status line counts the transfer's bytes too
        state.vt.bytesIn += job.bytesIn;
        state.vt.bytesOut += job.bytesOut;
    }
    transfer_.reset();
    if (state.vt.active) {
        // Nothing of the transfer stays on the console's screen: its end is said on the
        // status line.
        transferLines_ = {};
        vt_->setOverlay({});
        state.vt.message = result;
        return;
    }
    // Row 23 goes back to the line errors it showed.
    console_.setCursor(layout::kLineErrorsRow, layout::kFirstCol);
    console_.writeText(std::string(layout::kToolLineCols, ' '));
    pollLineErrors();
    writeToolLine(result);
}

void Program::transferStep() {
    TransferJob& job = *transfer_;
    if (job.kind == TransferJob::Kind::text) return textUploadStep();
    takeChildMessages();
    takeChildOutput();
    const bool waiting = sendToLine();
    receiveFromLine();
    feedChild();
    checkTransferEnd();
    // Bytes wait for the transmitter: the next pass comes when it is free again, sooner
    // than the tick on a fast line. Otherwise the child is looked at on the short tick.
    if (waiting) passWhenTransmitterFree();
    else pacer_.keepFastTick();
}

// The child's standard error, line by line, on row 23: never mixed into the line.
void Program::takeChildMessages() {
    TransferJob& job = *transfer_;
    std::uint8_t buffer[512];
    for (int reads = 0; reads < 8 && !job.childErrorsClosed; ++reads) {
        std::size_t got = 0;
        const ChildProgram::Read r = job.child.readErrors(buffer, sizeof buffer, got);
        if (r == ChildProgram::Read::closed) job.childErrorsClosed = true;
        if (r != ChildProgram::Read::data) break;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = static_cast<char>(buffer[i]);
            if (c == '\r' || c == '\n') {
                const std::string line = printableMessage(job.partialMessage);
                job.partialMessage.clear();
                if (line.empty()) continue;
                job.lastMessage = line;
                // lrzsz ends well after a skip: "sz: skipped: NAME", "file exists, skipped: NAME".
                if (line.find("skipped:") != std::string::npos) ++job.skippedFiles;
                showTransferMessage(job.program + ": " + line);
            } else if (job.partialMessage.size() < layout::kToolLineCols) {
                job.partialMessage += c;
            }
        }
    }
}

// The transfer's line and its program's messages: rows 24 and 23 of the main screen (or of
// terminal mode), a box over the VT console's screen while that runs.
void Program::showTransferLine(const std::string& text) {
    if (!state.vt.active) return writeToolLine(text);
    transferLines_[0] = text;
    showTransferBox();
}

void Program::showTransferBox() {
    if (transferLines_[0].empty() && transferLines_[1].empty()) return vt_->setOverlay({});
    std::vector<std::string> lines{"File transfer", "", transferLines_[0]};
    if (!transferLines_[1].empty()) lines.push_back(transferLines_[1]);
    vt_->setOverlay(std::move(lines));
}

void Program::showTransferMessage(const std::string& text) {
    if (state.vt.active) {
        transferLines_[1] = text;
        return showTransferBox();
    }
    console_.setCursor(layout::kLineErrorsRow, layout::kFirstCol);
    std::string line = text.substr(0, layout::kToolLineCols);
    line.resize(layout::kToolLineCols, ' ');
    console_.writeText(line);
}

// The child's output while the queue to the line has room for a whole read; past that it
// waits in the pipe, and the child with it.
void Program::takeChildOutput() {
    TransferJob& job = *transfer_;
    std::uint8_t buffer[TransferJob::kChildReadBytes];
    while (!job.childOutputClosed && job.toLine.room() >= sizeof buffer) {
        std::size_t got = 0;
        const ChildProgram::Read r = job.child.readOutput(buffer, sizeof buffer, got);
        if (r == ChildProgram::Read::closed) job.childOutputClosed = true;
        if (r != ChildProgram::Read::data) break;
        job.toLine.push(buffer, got);
    }
}

// True while bytes wait for a busy transmitter.
bool Program::sendToLine() {
    TransferJob& job = *transfer_;
    for (int sent = 0; sent < kMostBytesPerPass && !job.toLine.empty(); ++sent) {
        if (!(readLineStatus() & uart::kLsrThrEmpty)) return true;
        ports_.writePort(port().dataPort, job.toLine.front());
        job.toLine.pop();
        ++job.bytesOut;
        job.lastSentAt = transferNow();
    }
    return !job.toLine.empty();
}

// Received bytes while the queue to the child has room; past that they wait in the device.
void Program::receiveFromLine() {
    TransferJob& job = *transfer_;
    for (int taken = 0; taken < kMostBytesPerPass && job.toChild.room() > 0; ++taken) {
        if (!(readLineStatus() & uart::kLsrDataReady)) return;
        const auto byte = static_cast<std::uint8_t>(ports_.readPort(port().dataPort));
        ++job.bytesIn;
        job.lastHeardAt = transferNow();
        // After a cancel the far side's last words go nowhere.
        if (!job.cancelling) job.toChild.push(byte);
    }
}

void Program::feedChild() {
    TransferJob& job = *transfer_;
    while (!job.toChild.empty()) {
        const auto [data, n] = job.toChild.frontSpan();
        std::size_t written = 0;
        const bool open = job.child.writeInput(data, n, written);
        job.toChild.pop(written);
        if (!open) {
            job.toChild.clear();  // it reads no more: it has ended or is ending
            return;
        }
        if (written < n) return;  // its pipe is full: the rest waits here
    }
}

void Program::checkTransferEnd() {
    TransferJob& job = *transfer_;
    const Nanos now = transferNow();
    if (job.cancelling) {
        const bool left = job.toLine.empty() && (readLineStatus() & uart::kLsrThrEmpty);
        if (left || now - job.cancelledAt >= kCancelLeaves) job.done = true;
        return;
    }
    if (!job.exit) job.exit = job.child.poll();
    if (job.exit) {
        // Its last words to the line and to row 23 go before the end is told.
        if (!job.childOutputClosed || !job.toLine.empty() || !(readLineStatus() & uart::kLsrThrEmpty)) return;
        takeChildMessages();
        if (job.exit->status == 0) {
            const std::string took = " in " + seconds(now - job.startedAt);
            if (job.kind == TransferJob::Kind::receive) {
                const std::string skipped =
                    job.skippedFiles == 0 ? "" : ", " + std::to_string(job.skippedFiles) + " skipped (there already)";
                return endTransfer("Received into " + job.shownName + skipped + ": " + formatByteCount(job.bytesIn) + took);
            }
            if (job.skippedFiles > 0)
                return endTransfer("Not sent: the far side skipped " + job.shownName + " (it has a file of that name)");
            return endTransfer("Sent " + job.shownName + ": " + formatByteCount(job.fileSize) + took);
        }
        const std::string why = job.exit->signalled ? "ended by signal " + std::to_string(job.exit->status - 128)
                                                    : "ended with status " + std::to_string(job.exit->status);
        return endTransfer("Transfer failed: " + job.program + " " + why +
                           (job.lastMessage.empty() ? "" : " (" + job.lastMessage + ")"));
    }
    // A receive hears its sender all the time; a send may stream a long while without an
    // answer, but then its own bytes move.
    const Nanos quiet = job.kind == TransferJob::Kind::receive ? now - job.lastHeardAt
                                                               : now - std::max(job.lastHeardAt, job.lastSentAt);
    if (quiet >= settings_.transferQuietLimit) {
        cancelTransfer();
        job.result = "Transfer failed: the far side stopped answering (nothing for " + seconds(quiet) + ")";
    }
}

// The child is killed and the protocol's cancel goes out in place of what it had queued.
void Program::cancelTransfer() {
    TransferJob& job = *transfer_;
    job.child.kill();
    job.toLine.clear();
    job.toChild.clear();
    if (job.kind != TransferJob::Kind::text) {
        for (int i = 0; i < kCancelBytes; ++i) job.toLine.push(kCan);
        for (int i = 0; i < kCancelBytes; ++i) job.toLine.push('\b');
    }
    job.cancelling = true;
    job.cancelledAt = transferNow();
    job.result = "Cancelled: " + job.shownName + (job.kind == TransferJob::Kind::text
                                                      ? " (" + formatByteCount(job.bytesOut) + " sent)"
                                                      : ", the far side was told to stop");
}

void Program::endTransfer(std::string result) {
    transfer_->result = std::move(result);
    transfer_->done = true;
}

// The plain upload: one character when its time has come and the transmitter is free.
void Program::textUploadStep() {
    TransferJob& job = *transfer_;
    const Nanos now = transferNow();
    if (job.cancelling || job.textAt == job.text.size()) {
        if (!job.cancelling)
            job.result = "Sent " + job.shownName + " as text: " + formatByteCount(job.text.size()) + " in " +
                         seconds(now - job.startedAt);
        job.done = true;
        return;
    }
    if (now >= job.nextByteAt && (readLineStatus() & uart::kLsrThrEmpty)) {
        const std::uint8_t c = job.text[job.textAt++];
        ports_.writePort(port().dataPort, c);
        ++job.bytesOut;
        job.nextByteAt = now + (c == '\r' ? job.lineDelay : job.charDelay);
    }
    // Nothing to do before the next character is due.
    if (job.nextByteAt > now) pacer_.passBy(job.nextByteAt);
    else pacer_.keepFastTick();
}

}  // namespace quintrel
