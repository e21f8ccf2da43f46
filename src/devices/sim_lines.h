#pragma once
#include "devices/sim_uart.h"

namespace quintrel {

// A loop-back plug: TX to RX, RTS to CTS, DTR to DSR and DCD.
class LoopbackPlug final : public SimLine {
public:
    void attached(SimUart& uart) override { uart.listenTo(&uart.txWire()); }
    void outputsChanged(SimUart& from, bool dtr, bool rts) override {
        from.setLineInputs({.cts = rts, .dsr = dtr, .ri = false, .dcd = dtr});
    }
    std::string describe() const override { return "loop-back plug"; }
};

// A null-modem cable between two simulated UARTs: TX to the other's RX, RTS to the other's
// CTS, DTR to the other's DSR and DCD.
class NullModemCable final : public SimLine {
public:
    NullModemCable(SimUart& a, SimUart& b) : a_(a), b_(b) {}
    void attached(SimUart& uart) override { uart.listenTo(&other(uart).txWire()); }
    void outputsChanged(SimUart& from, bool dtr, bool rts) override {
        other(from).setLineInputs({.cts = rts, .dsr = dtr, .ri = false, .dcd = dtr});
    }
    void advance(Nanos now) override {
        a_.advance(now);
        b_.advance(now);
    }
    std::string describe() const override { return "null-modem cable"; }

private:
    SimUart& other(SimUart& from) { return &from == &a_ ? b_ : a_; }
    SimUart& a_;
    SimUart& b_;
};

}  // namespace quintrel
