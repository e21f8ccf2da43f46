#pragma once
#include <array>
#include <deque>
#include <functional>

#include "terminal/keyboard.h"

namespace quintrel {

// The seven main-menu traps in the order in which they are held, enabled and disabled.
constexpr std::array<int, 7> kMainMenuKeys = {keyF1, keyF2, keyF3, keyUp, keyLeft, keyRight, keyDown};
// The tools of the main screen: find the settings, send a break, send hex bytes, the VT
// console, send and receive a file. They are held, enabled and disabled with the seven, and
// live only on the main screen.
constexpr std::array<int, 6> kToolKeys = {keyF5, keyF6, keyF7, keyF8, keyF9, keyF10};

struct KeyTrap {
    std::function<void()> handler;
    bool enabled = false;
    bool held = false;
    bool pending = false;
};

// Trappable keys with their handlers and flags, and the first-in, first-out queue of traps
// whose press is ready to run (each at most once). Presses are taken as they arrive;
// handlers run only when dispatch is called, at the program's check points.
class KeyTrapTable final : public KeyInterceptor {
public:
    bool takePress(int key) override;
    bool dispatchUnderway(int key) const override;
    void enableKey(int key);
    void holdKey(int key);
    void disableKey(int key);
    void setKeyHandler(int key, std::function<void()> handler);
    // Runs the handler of the trap at the front of the queue, if any.
    void dispatch() {
        if (!queue_.empty()) dispatchFront();
    }
    // Every trap disabled and without handler.
    void reset();

    const KeyTrap& trap(int key) const { return traps_.at(key); }
    const std::deque<int>& queue() const { return queue_; }

private:
    void dispatchFront();
    bool queued(int key) const;
    void enqueue(int key);
    void unqueue(int key);

    std::array<KeyTrap, kTrapCount + 1> traps_{};  // entry 0 unused
    std::deque<int> queue_;
    std::array<int, kTrapCount + 1> running_{};  // handler runs per key, nested ones counted
};

}  // namespace quintrel
