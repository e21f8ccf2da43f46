#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/clock.h"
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
    // Whether a poll now is known to find nothing: one found nothing at this same time on
    // the source's clock and no input has come since. The many check points of a pass ask
    // this instead of polling; a source that never says so is polled at each.
    bool knownEmpty() const { return emptyClock_ && emptyAt_ == emptyClock_->now(); }

protected:
    // A poll found nothing at the clock's time now; forgetEmpty() when input may have come.
    void noteEmpty(const Clock& clock) {
        emptyClock_ = &clock;
        emptyAt_ = clock.now();
    }
    void forgetEmpty() { emptyClock_ = nullptr; }

private:
    const Clock* emptyClock_ = nullptr;
    Nanos emptyAt_ = 0;
};

// Takes presses of trappable keys before they reach the type-ahead.
class KeyInterceptor {
public:
    virtual ~KeyInterceptor() = default;
    // True if the trap of this key (1-14) takes the press.
    virtual bool takePress(int trapNumber) = 0;
    // True while the trap of this key waits in the dispatch queue or its handler runs.
    virtual bool dispatchUnderway(int /*trapNumber*/) const { return false; }
};

// The keyboard facade: presses from the source are classified as they are taken, either
// to the key traps or to the type-ahead that pollKey and waitKey read.
//
// A terminal delivers a burst of keys in one read, where a keyboard's presses come one by
// one. So that each press of a burst meets the trap states its predecessor's handler
// leaves, a trappable key that follows a press queued for its handler in the same burst is
// kept back, with everything after it, until that handler has run. A key kept back counts
// as typed ahead: a read that finds the type-ahead empty takes it, so that emptying the
// type-ahead also empties what is kept back.
class Keyboard {
public:
    static constexpr std::size_t kTypeAheadLimit = 4096;

    explicit Keyboard(KeySource& source) : source_(source) {}
    void setInterceptor(KeyInterceptor* interceptor) { interceptor_ = interceptor; }

    // Takes every press that has arrived and classifies it against the traps as they are now.
    void takeInput() {
        if (heldBack_ || !source_.knownEmpty()) takeArrivedInput();
        else waitingOn_ = 0;  // nothing came: a burst before is over
    }
    // Empty if no key waits; one character for a key with a code; 0 and the scan code otherwise.
    std::string pollKey();
    // Waits for a key and returns its code, 0 for a key without one; the whole key is consumed.
    char waitKey();

    std::size_t typeAheadSize() const { return typeAhead_.size(); }
    // A key kept back behind a press whose handler has not yet run.
    bool holdingBack() const { return heldBack_.has_value(); }

private:
    void takeArrivedInput();
    static std::string keyText(const KeyPress& key);
    bool mustWait(const KeyPress& key) const;
    void classify(const KeyPress& key);
    // takeInput, and if the type-ahead is still empty, the key kept back is taken too.
    void takeInputForRead();
    KeyPress popTypeAhead();

    KeySource& source_;
    KeyInterceptor* interceptor_ = nullptr;
    std::deque<KeyPress> typeAhead_;
    std::optional<KeyPress> heldBack_;
    int waitingOn_ = 0;  // the trap whose handler the rest of this burst waits for
};

}  // namespace quintrel
