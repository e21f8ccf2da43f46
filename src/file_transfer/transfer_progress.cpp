#include <algorithm>
#include <cstdio>

#include "file_transfer/transfer_job.h"

namespace quintrel {

std::string formatByteCount(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return text;
}

namespace {
std::string shortName(const std::string& name, std::size_t width) {
    if (name.size() <= width) return name;
    return "..." + name.substr(name.size() - (width - 3));
}
}  // namespace

std::string transferProgressText(const TransferJob& job, Nanos now) {
    const bool sending = job.kind != TransferJob::Kind::receive;
    const std::uint64_t moved = sending ? job.bytesOut : job.bytesIn;
    const Nanos elapsed = now - job.startedAt;
    const double seconds = static_cast<double>(elapsed) / kSecond;
    const double rate = seconds > 0.05 ? static_cast<double>(moved) / seconds : 0.0;
    std::string line = (sending ? "Sending " : "Receiving ") + shortName(job.shownName, 16) + " ";
    char tail[160];
    if (job.fileSize > 0) {
        // The line carries the protocol's framing too: the count may pass the size a little
        // before the end, and the bar stops short of full until the program says so.
        const std::uint64_t shown = std::min(moved, job.fileSize);
        int percent = static_cast<int>(shown * 100 / job.fileSize);
        if (percent > 99 && !job.done) percent = 99;
        constexpr int kBarCells = 16;
        const int filled = percent * kBarCells / 100;
        line += "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
        std::string left = "";
        if (rate > 0) {
            const long secs = static_cast<long>(static_cast<double>(job.fileSize - shown) / rate);
            char t[48];
            std::snprintf(t, sizeof t, "  %ld:%02ld left", secs / 60, secs % 60);
            left = t;
        }
        std::snprintf(tail, sizeof tail, "%s/%s %d%%  %s/s%s", formatByteCount(shown).c_str(),
                      formatByteCount(job.fileSize).c_str(), percent,
                      formatByteCount(static_cast<std::uint64_t>(rate)).c_str(), left.c_str());
    } else {
        std::snprintf(tail, sizeof tail, "%s  %s/s", formatByteCount(moved).c_str(),
                      formatByteCount(static_cast<std::uint64_t>(rate)).c_str());
    }
    return line + tail + "  Esc cancels";
}

}  // namespace quintrel
