#pragma once
#include <termios.h>

#include <string>
#include <string_view>

namespace quintrel {

// What a signal handler can do to give the terminal back or take it again: set saved modes
// with tcsetattr and make one write() of bytes prepared beforehand. Everything here that a
// handler calls is async-signal-safe; the setters run in normal code while the terminal is
// being set up or undone. There is one terminal per process, so this state is process-wide.
namespace emergency {

// The terminal on `fd` and its modes as found; restore() puts them back.
void saveModes(int fd, const termios& found);
// The modes the program runs the terminal in; retake() sets them again.
void setProgramModes(const termios& program);
// The bytes that undo what was sent to the terminal (keypad, cursor, alternate screen...).
void setRestoreBytes(std::string_view bytes);
// The bytes that send it all again after the terminal was given back.
void setRetakeBytes(std::string_view bytes);
// The bytes that make the whole screen the scrolling region, for the size the terminal has
// when they are written: `beforeRows`, its number of rows in decimal, `afterRows`.
// restore() writes them first (on the program's screen, before it is left), retake() last.
void setRegionReset(std::string_view beforeRows, std::string_view afterRows);
void clearRegionReset();
// A line for standard error (without its line feed) that an ending inside a signal handler
// writes once the terminal is given back, such as a capture log that stopped; the empty
// text for none. Cut to what the buffer holds.
void setEndingNote(std::string_view line);
// Async-signal-safe. Writes the ending note, if there is one, on standard error.
void writeEndingNote() noexcept;
// While armed, restore() and retake() act; set-up arms, the last undo disarms.
void arm();
void disarm();
bool armed();

// Async-signal-safe. Writes the restore bytes and sets the modes as found.
void restore() noexcept;
// Async-signal-safe. Sets the program's modes and writes the retake bytes.
void retake() noexcept;
// The devices' part is in device_restore.h.

// A terminfo string as it is to be written: padding marks ("$<5>", "$<2*/>") removed.
std::string withoutPadding(std::string_view capability);

}  // namespace emergency
}  // namespace quintrel
