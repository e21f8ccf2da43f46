#include "app/share_session.h"

namespace quintrel {

namespace {
// " (shared, 2 clients)" after the port's description.
std::string clientsNote(const SharedPort& share) {
    const int count = share.clientCount();
    return " (shared, " + std::to_string(count) + (count == 1 ? " client)" : " clients)");
}
}  // namespace

ShareSession::ShareSession(const Options& options, Ports& ports, CaptureSession& capture) : ports_(ports) {
    // A share that cannot be opened ends the run there: the one opened before it is given
    // back first, so that its port is left with no pointer to it.
    try {
        for (int com = 0; com < 2; ++com) {
            if (!options.shares[com]) continue;
            const std::string name = com == 0 ? "COM1" : "COM2";
            shares_[com] = std::make_unique<SharedPort>(*options.shares[com], name,
                                                        [&capture, com](const std::string& text) { capture.noteShare(com, text); });
            ports_.bus().addLineTap(kComBases[com], shares_[com].get());
            ports_.setLineSource(kComBases[com], shares_[com].get());
        }
    } catch (...) {
        giveBack();
        throw;
    }
    if (!shares_[0] && !shares_[1]) return;
    ports_.setDescriptionNote([this](std::uint16_t base) {
        const SharedPort* share = shares_[base == kCom2Base].get();
        return share ? clientsNote(*share) : std::string();
    });
}

ShareSession::~ShareSession() {
    if (!shares_[0] && !shares_[1]) return;
    ports_.setDescriptionNote(nullptr);
    giveBack();
}

void ShareSession::giveBack() {
    for (int com = 0; com < 2; ++com) {
        if (!shares_[com]) continue;
        ports_.setLineSource(kComBases[com], nullptr);
        ports_.bus().removeLineTap(kComBases[com], shares_[com].get());
    }
}

void ShareSession::upkeep() {
    for (auto& share : shares_)
        if (share) share->upkeep();
}

}  // namespace quintrel
