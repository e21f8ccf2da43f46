#include "core/key_traps.h"

#include <algorithm>

namespace quintrel {

bool KeyTrapTable::takePress(int key) {
    if (key < 1 || key > kTrapCount) return false;
    KeyTrap& t = traps_[key];
    if (!t.enabled) return false;  // to the type-ahead like any other key
    if (t.pending) return true;    // a flag, not a counter: this press is lost
    t.pending = true;
    if (!t.held && t.handler) enqueue(key);
    return true;
}

bool KeyTrapTable::dispatchUnderway(int key) const {
    return key >= 1 && key <= kTrapCount && (running_[key] > 0 || queued(key));
}

void KeyTrapTable::enableKey(int key) {
    KeyTrap& t = traps_.at(key);
    t.enabled = true;
    t.held = false;
    if (t.pending && t.handler) enqueue(key);
}

void KeyTrapTable::holdKey(int key) {
    traps_.at(key).held = true;
    unqueue(key);
}

void KeyTrapTable::disableKey(int key) {
    KeyTrap& t = traps_.at(key);
    t.enabled = t.held = t.pending = false;
    unqueue(key);
}

void KeyTrapTable::setKeyHandler(int key, std::function<void()> handler) {
    KeyTrap& t = traps_.at(key);
    t.handler = std::move(handler);
    if (t.enabled && !t.held && t.pending && t.handler) enqueue(key);
}

void KeyTrapTable::dispatchFront() {
    const int key = queue_.front();
    queue_.pop_front();
    KeyTrap& t = traps_[key];
    t.pending = false;
    t.held = true;
    // A copy: the handler may give its key a new handler while it runs.
    const auto handler = t.handler;
    if (handler) {
        ++running_[key];
        struct Done {
            int& count;
            ~Done() { --count; }
        } done{running_[key]};
        handler();
    }
    if (t.enabled) {
        t.held = false;  // also undoes a hold made inside the handler
        if (t.pending && t.handler) enqueue(key);
    }
}

void KeyTrapTable::reset() {
    traps_.fill(KeyTrap{});
    queue_.clear();
}

bool KeyTrapTable::queued(int key) const {
    return std::find(queue_.begin(), queue_.end(), key) != queue_.end();
}

void KeyTrapTable::enqueue(int key) {
    if (!queued(key)) queue_.push_back(key);
}

void KeyTrapTable::unqueue(int key) { std::erase(queue_, key); }

}  // namespace quintrel
