#pragma once
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "pacing/clock.h"
#include "terminal/keys.h"

namespace quintrel {

// A key source's word that a poll now finds nothing: one found nothing at `at` on `clock`,
// and no input has come since.
struct EmptyNote {
    const Clock* clock = nullptr;
    Nanos at = 0;
    bool holds() const { return clock && at == clock->now(); }
};

// Where key presses come from: the terminal, or a script in tests.
class KeySource {
public:
    KeySource() = default;
    KeySource(const KeySource&) = delete;
    KeySource& operator=(const KeySource&) = delete;
    virtual ~KeySource() = default;
    // The next press that has arrived, without waiting.
    virtual bool poll(KeyPress& key) = 0;
    // Blocks until a press may be there to poll.
    virtual void waitForInput() = 0;
    // Whether a poll now is known to find nothing. The many check points of a pass ask this
    // instead of polling; a source that never says so is polled at each.
    bool knownEmpty() const { return note_->holds(); }
    // Keeps the note in `note` from now on, beside the state of the one who asks most; in
    // the source's own again for none.
    void keepEmptyNoteIn(EmptyNote* note) {
        if (!note) note = &ownNote_;
        *note = *note_;
        note_ = note;
    }

protected:
    // A poll found nothing at the clock's time now; forgetEmpty() when input may have come.
    void noteEmpty(const Clock& clock) { *note_ = {&clock, clock.now()}; }
    void forgetEmpty() { note_->clock = nullptr; }

private:
    EmptyNote ownNote_;
    EmptyNote* note_ = &ownNote_;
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
//
// The type-ahead is bounded. While something reads it key by key (back pressure on: a data
// mode, MANUAL), a full type-ahead takes no more presses from the source until a read makes
// room, so that a paste larger than it waits where it came from, whole. While nothing reads
// it, presses are still taken, each trapped key by its trap, and the keys that do not fit
// are dropped, as the PC keyboard buffer drops them: the menu's keys never wait behind a
// paste that nothing would ever read.
class Keyboard {
public:
    static constexpr std::size_t kTypeAheadLimit = 4096;

    explicit Keyboard(KeySource& source) : source_(source) { source_.keepEmptyNoteIn(&sourceEmpty_); }
    ~Keyboard() { source_.keepEmptyNoteIn(nullptr); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    void setInterceptor(KeyInterceptor* interceptor) { interceptor_ = interceptor; }

    // Takes every press that has arrived and classifies it against the traps as they are now.
    void takeInput() {
        if (heldBack_ || !sourceEmpty_.holds()) takeArrivedInput();
        else waitingOn_ = 0;  // nothing came: a burst before is over
    }
    // Empty if no key waits; one character for a key with a code; 0 and the scan code otherwise.
    std::string pollKey() {
        takeInput();
        if (typeAhead_.empty() && !heldBack_) return {};  // most passes find no key
        return pollTakenKey();
    }
    // Waits for a key and returns its code, 0 for a key without one; the whole key is consumed.
    char waitKey();
    // The next key typed ahead, whole (modifiers and character too), without waiting.
    bool pollPress(KeyPress& key);

    std::size_t typeAheadSize() const { return typeAhead_.size(); }
    bool typeAheadFull() const { return typeAhead_.size() >= kTypeAheadLimit; }
    // Whether a full type-ahead holds the rest back in the source rather than drop it.
    void setBackPressure(bool on) { backPressure_ = on; }
    // No more presses are taken from the source until a read makes room.
    bool holdingInSource() const { return backPressure_ && typeAheadFull(); }
    // A key kept back behind a press whose handler has not yet run.
    bool holdingBack() const { return heldBack_.has_value(); }

private:
    void takeArrivedInput();
    static std::string keyText(const KeyPress& key);
    bool mustWait(const KeyPress& key) const;
    void classify(const KeyPress& key);
    // takeInput, and if the type-ahead is still empty, the key kept back is taken too.
    void takeInputForRead();
    void takeHeldBackForRead();
    std::string pollTakenKey();
    KeyPress popTypeAhead();

    KeySource& source_;
    EmptyNote sourceEmpty_;  // the source's, kept here, where every check point looks
    std::optional<KeyPress> heldBack_;
    KeyInterceptor* interceptor_ = nullptr;
    std::deque<KeyPress> typeAhead_;
    int waitingOn_ = 0;  // the trap whose handler the rest of this burst waits for
    bool backPressure_ = false;
};

}  // namespace quintrel
