#include "terminal/keyboard.h"

namespace quintrel {

int trapNumberOf(const KeyPress& key) {
    if (key.code != 0) return 0;
    if (key.scan >= scan::kF1 && key.scan < scan::kF1 + keyF10) return keyF1 + key.scan - scan::kF1;
    switch (key.scan) {
        case scan::kUp: return keyUp;
        case scan::kLeft: return keyLeft;
        case scan::kRight: return keyRight;
        case scan::kDown: return keyDown;
        default: return 0;
    }
}

void Keyboard::takeArrivedInput() {
    for (;;) {
        if (!heldBack_) {
            // A full type-ahead that is being read takes no more: the source, and behind it
            // the terminal's own buffer, holds the rest until a read makes room.
            if (holdingInSource()) return;
            KeyPress key;
            if (!source_.poll(key)) break;
            heldBack_ = key;
        }
        if (mustWait(*heldBack_)) return;  // the source keeps whatever follows
        classify(*heldBack_);
        heldBack_.reset();
    }
    waitingOn_ = 0;  // all that had come is taken: the burst is over
}

bool Keyboard::mustWait(const KeyPress& key) const {
    return waitingOn_ != 0 && trapNumberOf(key) != 0 && interceptor_->dispatchUnderway(waitingOn_);
}

void Keyboard::classify(const KeyPress& key) {
    const int trap = trapNumberOf(key);
    if (trap != 0 && interceptor_) {
        const bool underwayBefore = interceptor_->dispatchUnderway(trap);
        if (interceptor_->takePress(trap)) {
            // Queued by this press: the rest of the burst waits for its handler.
            if (!underwayBefore && interceptor_->dispatchUnderway(trap)) waitingOn_ = trap;
            return;
        }
    }
    // Held back, the type-ahead exceeds its bound by the one key kept back at most.
    if (backPressure_ || !typeAheadFull()) typeAhead_.push_back(key);
}

void Keyboard::takeInputForRead() {
    takeInput();
    takeHeldBackForRead();
}

void Keyboard::takeHeldBackForRead() {
    if (!typeAhead_.empty() || !heldBack_) return;
    classify(*heldBack_);
    heldBack_.reset();
    takeInput();
}

KeyPress Keyboard::popTypeAhead() {
    const KeyPress key = typeAhead_.front();
    typeAhead_.pop_front();
    return key;
}

// The register screens read the PC's keys alone: a character the PC keyboard has not is
// dropped there.
std::string Keyboard::pollTakenKey() {
    for (;;) {
        takeHeldBackForRead();
        if (typeAhead_.empty()) return {};
        const KeyPress key = popTypeAhead();
        if (key.onPcKeyboard()) return keyText(key);
    }
}

bool Keyboard::pollPress(KeyPress& key) {
    takeInputForRead();
    if (typeAhead_.empty()) return false;
    key = popTypeAhead();
    return true;
}

char Keyboard::waitKey() {
    for (;;) {
        takeInputForRead();
        if (!typeAhead_.empty()) {
            const KeyPress key = popTypeAhead();
            if (key.onPcKeyboard()) return static_cast<char>(key.code);
            continue;
        }
        if (!heldBack_) source_.waitForInput();
    }
}

std::string Keyboard::keyText(const KeyPress& key) {
    if (key.code != 0) return std::string(1, static_cast<char>(key.code));
    return std::string{'\0', static_cast<char>(key.scan)};
}

}  // namespace quintrel
