#pragma once
#include <cstddef>
#include <deque>
#include <string>

#include "platform/keys.h"

namespace quintrel {

// Where key presses come from: the terminal, or a script in tests.
class KeySource {
public:
    virtual ~KeySource() = default;
    // The next press that has arrived, without waiting.
    virtual bool poll(KeyPress& key) = 0;
    // Blocks until a press may be there to poll.
    virtual void waitForInput() = 0;
};

// Takes presses of trappable keys before they reach the type-ahead.
class KeyInterceptor {
public:
    virtual ~KeyInterceptor() = default;
    // True if the trap of this key (1-14) takes the press.
    virtual bool takePress(int trapNumber) = 0;
};

// The keyboard facade: presses from the source are classified as they are taken, either
// to the key traps or to the type-ahead that pollKey and waitKey read.
class Keyboard {
public:
    static constexpr std::size_t kTypeAheadLimit = 4096;

    explicit Keyboard(KeySource& source) : source_(source) {}
    void setInterceptor(KeyInterceptor* interceptor) { interceptor_ = interceptor; }

    // Takes every press that has arrived and classifies it against the traps as they are now.
    void takeInput();
    // Empty if no key waits; one character for a key with a code; 0 and the scan code otherwise.
    std::string pollKey();
    // Waits for a key and returns its code, 0 for a key without one; the whole key is consumed.
    char waitKey();

    std::size_t typeAheadSize() const { return typeAhead_.size(); }

private:
    static std::string keyText(const KeyPress& key);

    KeySource& source_;
    KeyInterceptor* interceptor_ = nullptr;
    std::deque<KeyPress> typeAhead_;
};

}  // namespace quintrel
