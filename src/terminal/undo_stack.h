#pragma once
#include <functional>
#include <string>
#include <vector>

namespace quintrel {

// What was done to the terminal, as a stack of steps to undo. Each step has its undo for a
// normal ending and the bytes that undo it when all that is left is one write (a fatal
// signal). The steps are undone last first, each once, and the bytes of the steps still to
// undo are published after every change, so that a handler always has the current ones.
class UndoStack {
public:
    using Publisher = std::function<void(const std::string& restoreBytes)>;

    explicit UndoStack(Publisher publish = {}) : publish_(std::move(publish)) {}
    ~UndoStack() { unwind(); }
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;

    void push(std::function<void()> undo, std::string restoreBytes = {});
    // Undoes every step, last pushed first. A step that throws does not keep the others
    // from running.
    void unwind();
    // The restore bytes of the steps still on the stack, in the order they are to be sent.
    std::string restoreBytes() const;
    bool empty() const { return steps_.empty(); }

private:
    struct Step {
        std::function<void()> undo;
        std::string restoreBytes;
    };
    void publish() const;

    Publisher publish_;
    std::vector<Step> steps_;
};

}  // namespace quintrel
