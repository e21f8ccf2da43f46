#include "platform/keyboard.h"

namespace quintrel {

int trapNumberOf(const KeyPress& key) {
    if (key.code != 0) return 0;
    if (key.scan >= scan::kF1 && key.scan < scan::kF1 + 10) return key.scan - scan::kF1 + 1;
    switch (key.scan) {
        case scan::kUp: return 11;
        case scan::kLeft: return 12;
        case scan::kRight: return 13;
        case scan::kDown: return 14;
        default: return 0;
    }
}

void Keyboard::takeInput() {
    KeyPress key;
    while (source_.poll(key)) {
        const int trap = trapNumberOf(key);
        if (trap != 0 && interceptor_ && interceptor_->takePress(trap)) continue;
        // A full type-ahead drops further keys, as the PC keyboard buffer does.
        if (typeAhead_.size() < kTypeAheadLimit) typeAhead_.push_back(key);
    }
}

std::string Keyboard::pollKey() {
    takeInput();
    if (typeAhead_.empty()) return {};
    const KeyPress key = typeAhead_.front();
    typeAhead_.pop_front();
    return keyText(key);
}

char Keyboard::waitKey() {
    takeInput();
    while (typeAhead_.empty()) {
        source_.waitForInput();
        takeInput();
    }
    const KeyPress key = typeAhead_.front();
    typeAhead_.pop_front();
    return static_cast<char>(key.code);
}

std::string Keyboard::keyText(const KeyPress& key) {
    if (key.code != 0) return std::string(1, static_cast<char>(key.code));
    return std::string{'\0', static_cast<char>(key.scan)};
}

}  // namespace quintrel
