#include "terminal/undo_stack.h"

namespace quintrel {

void UndoStack::push(std::function<void()> undo, std::string restoreBytes) {
    steps_.push_back(Step{std::move(undo), std::move(restoreBytes)});
    publish();
}

void UndoStack::unwind() {
    while (!steps_.empty()) {
        // Undone before it leaves the stack: a signal in between sends its bytes once more,
        // which is harmless, where the other order could leave the step not undone.
        try {
            if (steps_.back().undo) steps_.back().undo();
        } catch (...) {
        }
        steps_.pop_back();
        publish();
    }
}

std::string UndoStack::restoreBytes() const {
    std::string bytes;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) bytes += it->restoreBytes;
    return bytes;
}

void UndoStack::publish() const {
    if (publish_) publish_(restoreBytes());
}

}  // namespace quintrel
