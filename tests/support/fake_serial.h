#pragma once
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "devices/serial_backend.h"

namespace quintrel::test {

// A serial device in memory: records what it is told and answers as the test sets it up.
// Shared state lives in a Wire that the test keeps, since the UART owns the backend.
struct Wire {
    SerialLine line;
    ModemLevels levels;
    ChangeCounts counts;
    std::vector<std::string> calls;   // "line 3600 8N1", "break on", "modem 1 0"...
    std::vector<std::uint8_t> sent;
    std::deque<std::uint8_t> incoming;
    std::deque<std::uint8_t> incomingFaults;  // line_flags of the bytes in incoming; none past its end
    bool modemLines = true;
    bool counters = true;
    bool bothEdges = false;
    bool failed = false;       // every operation fails until reopened
    bool reopenWorks = true;
    bool comesBack = true;     // false: never looked for again, as a pty whose far end closed
    int reopens = 0;
    bool outputPending = false;
    std::deque<std::uint8_t> arrivesAtOutputLook;  // taken in by the next outputPending()
    int settingsBusy = 0;      // the next settings calls are interrupted (Io::busy) and change nothing
    bool holdable = false;     // data may wait unwatched, as in a tty's kernel buffer
    bool dropsUnread = false;  // unread input is dropped when the buffer is full, as on a UART
    std::optional<std::uint64_t> droppedInput;  // the kernel's count of input it dropped
};

class FakeSerial final : public SerialBackend {
public:
    explicit FakeSerial(Wire& wire) : w_(wire) {}
    Io getLine(SerialLine& line) override {
        if (w_.failed) return Io::failed;
        line = w_.line;
        return Io::ok;
    }
    Io setLine(const SerialLine& line) override {
        if (w_.failed) return Io::failed;
        if (interrupted()) return Io::busy;
        w_.line = line;
        w_.calls.push_back("line " + std::to_string(line.baud) + " " + std::to_string(line.dataBits) +
                           (line.parity ? (line.stickParity ? (line.oddParity ? "M" : "S") : (line.oddParity ? "O" : "E")) : "N") +
                           (line.twoStopBits ? "2" : "1"));
        return Io::ok;
    }
    Io setBreak(bool on) override {
        if (w_.failed) return Io::failed;
        if (interrupted()) return Io::busy;
        w_.calls.push_back(on ? "break on" : "break off");
        return Io::ok;
    }
    Io writeByte(std::uint8_t byte) override {
        if (w_.failed) return Io::failed;
        w_.sent.push_back(byte);
        return Io::ok;
    }
    Io readWithFaults(std::uint8_t* buffer, std::uint8_t* flags, std::size_t size, std::size_t& got) override {
        const std::size_t faults = std::min(w_.incomingFaults.size(), w_.incoming.size());
        std::size_t i = 0;
        for (; i < faults && i < size; ++i) flags[i] = w_.incomingFaults[i];
        for (std::size_t j = i; j < size; ++j) flags[j] = 0;
        const Io r = read(buffer, size, got);
        w_.incomingFaults.erase(w_.incomingFaults.begin(), w_.incomingFaults.begin() + std::min(got, faults));
        return r;
    }
    Io read(std::uint8_t* buffer, std::size_t size, std::size_t& got) override {
        got = 0;
        if (w_.failed) return Io::failed;
        while (got < size && !w_.incoming.empty()) {
            buffer[got++] = w_.incoming.front();
            w_.incoming.pop_front();
        }
        return Io::ok;
    }
    Io getModem(ModemLevels& levels) override {
        if (w_.failed) return Io::failed;
        if (!w_.modemLines) return Io::unsupported;
        levels = w_.levels;
        return Io::ok;
    }
    Io setModem(bool dtr, bool rts) override {
        if (w_.failed) return Io::failed;
        if (!w_.modemLines) return Io::unsupported;
        if (interrupted()) return Io::busy;
        w_.levels.dtr = dtr;
        w_.levels.rts = rts;
        w_.calls.push_back("modem " + std::to_string(dtr) + " " + std::to_string(rts));
        return Io::ok;
    }
    Io changeCounts(ChangeCounts& counts) override {
        if (w_.failed) return Io::failed;
        if (!w_.counters) return Io::unsupported;
        counts = w_.counts;
        return Io::ok;
    }
    Io outputPending(bool& pending) override {
        if (w_.failed) return Io::failed;
        w_.incoming.insert(w_.incoming.end(), w_.arrivesAtOutputLook.begin(), w_.arrivesAtOutputLook.end());
        w_.arrivesAtOutputLook.clear();
        pending = w_.outputPending;
        return Io::ok;
    }
    bool riCountsBothEdges() const override { return w_.bothEdges; }
    bool dataCanBeHeld() const override { return w_.holdable; }
    bool dropsUnreadInput() const override { return w_.dropsUnread; }
    std::optional<std::uint64_t> droppedInputCount() override { return w_.droppedInput; }
    void close() override { w_.calls.push_back("close"); }
    bool reopen() override {
        ++w_.reopens;
        if (!w_.reopenWorks) return false;
        w_.failed = false;
        w_.calls.push_back("reopen");
        return true;
    }
    bool canComeBack() const override { return w_.comesBack; }
    std::string describe() const override { return "fake serial device"; }

private:
    bool interrupted() { return w_.settingsBusy > 0 && w_.settingsBusy-- > 0; }
    Wire& w_;
};

}  // namespace quintrel::test
