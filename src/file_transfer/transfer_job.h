#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_transfer/byte_ring.h"
#include "pacing/clock.h"
#include "transfer_io/child_program.h"

namespace quintrel {

// One file on its way: a program of lrzsz's (or the one given in its place) between the
// line and the file, or the plain text upload, which the program types itself.
struct TransferJob {
    // What the pipes and the line may hold between the child and the port: past these the
    // child's output is left in its pipe, and the port's bytes in the device.
    static constexpr std::size_t kQueueBytes = 64 * 1024;
    static constexpr std::size_t kChildReadBytes = 4096;

    enum class Kind { send, receive, text };
    Kind kind = Kind::send;
    std::string shownName;  // the file sent, or what is received into
    std::string program;    // the child's name, for its messages
    ChildProgram child;
    bool childOutputClosed = false;
    bool childErrorsClosed = false;
    std::optional<ChildProgram::Exit> exit;
    ByteRing toLine{kQueueBytes};
    ByteRing toChild{kQueueBytes};
    std::string partialMessage;  // the child's message line still coming
    std::string lastMessage;     // its last whole one
    int skippedFiles = 0;        // files it said the receiving side skipped (one there already)

    std::uint64_t fileSize = 0;  // 0 when not known (a receive)
    std::uint64_t bytesOut = 0;  // through the transmitter
    std::uint64_t bytesIn = 0;   // from the receiver
    Nanos startedAt = 0;
    Nanos lastHeardAt = 0;  // a byte from the far side
    Nanos lastSentAt = 0;   // a byte to it
    Nanos drawnAt = 0;

    // The ending: the cancel sequence under way, then done with the text of row 24.
    bool cancelling = false;
    Nanos cancelledAt = 0;
    bool done = false;
    std::string result;

    // The plain upload: the text as typed, the delays after a character and after a line.
    std::vector<std::uint8_t> text;
    std::size_t textAt = 0;
    Nanos nextByteAt = 0;
    Nanos charDelay = 0;
    Nanos lineDelay = 0;
};

// The line of row 24 while a file goes: name, a bar, bytes and percent, rate and time left;
// without a size, the bytes and the rate.
std::string transferProgressText(const TransferJob& job, Nanos now);
// A byte count as "1.5 MiB", "12.0 KiB", "512 B".
std::string formatByteCount(std::uint64_t bytes);

}  // namespace quintrel
