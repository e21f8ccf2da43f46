#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/key_traps.h"
#include "core/line_maps.h"
#include "core/program_state.h"
#include "file_transfer/zmodem_start.h"
#include "terminal/console.h"
#include "terminal/keyboard.h"
#include "terminal/vt_screen.h"
#include "pacing/clock.h"
#include "pacing/pacer.h"
#include "bus/port_bus.h"

namespace quintrel {

struct LineSample;
struct LineSetting;
struct TransferJob;
struct TransferProtocol;

// The VT console's choices from the command line.
struct VtConsoleSettings {
    bool atStart = false;           // the console comes up first, before the main screen
    std::uint8_t commandKey = 20;   // Ctrl-T
    bool backspaceAsBs = false;     // the Backspace key sends BS instead of DEL
    bool timestamps = false;
    bool statusLine = true;
};

// Choices made on the command line that reach the program's tables.
struct ProgramSettings {
    bool extendedRates = false;  // the baud table goes on past 9600 up to 115200
    LineMaps maps;               // --map: none unless chosen
    // Each port's UART clock (row 0 unused): a clock other than the PC's gives the port a
    // baud table of the rates that clock makes.
    std::array<std::uint32_t, 3> uartClock{0, uart::kPcClock, uart::kPcClock};
    // Each port's rate at start (0 for none), kept in its table when the clock makes it.
    std::array<unsigned, 3> startRate{};
    // Each port's flow control: a port whose sender may be paused for long keeps its keys
    // in the type-ahead until the transmitter takes one.
    std::array<uart::Flow, 3> flow{};
    // The programs run for a send or a receive chosen with Return, in place of lrzsz's
    // ZMODEM ones (a file's name is added to a send); empty for those.
    std::vector<std::string> sendCommand{};
    std::vector<std::string> receiveCommand{};
    // A transfer that hears nothing from the far side this long (and, while sending,
    // sends nothing either) has lost it: it is cancelled.
    Nanos transferQuietLimit = 20 * kSecond;
    // Terminal mode looks out for a ZMODEM start from the far side and offers the transfer.
    bool zmodemAuto = false;
    VtConsoleSettings console{};
};

// An action of the VT console's command key: the key after it, a few words for the help,
// and what it does.
struct ConsoleCommand {
    char key;
    std::string help;
    std::function<void()> run;
};

// The capture log as the VT console sees it: whether there is one, and turning it off and
// on again. Empty functions for none.
struct LogControl {
    std::function<bool()> exists;
    std::function<bool()> running;
    std::function<void(bool on)> setRunning;
};

// The program: one module of short routines sharing ProgramState and the constant tables.
// Every routine takes no arguments and returns nothing; they live in the folder of their
// subsystem. Check points come from the facades (cursor placement, port access) and from
// an explicit checkpoint at the start of routines and at the top of loop passes.
class Program {
public:
    Program(Console& console, Keyboard& keyboard, Ports& ports, Pacer& pacer, ProgramSettings settings = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // A few words from outside the program for the last information line (the capture
    // log stopped, say); while it gives the empty text the line keeps its own text.
    void setNoticeSource(std::function<std::string()> source) { noticeSource_ = std::move(source); }
    // The time a file transfer's pace, rate and delays are measured on.
    void setClock(const Clock& clock) { clock_ = &clock; }

    // The VT console's screen; without one F8 does nothing.
    void setVtScreen(VtScreen* screen) { vt_ = screen; }
    void setLogControl(LogControl control) { logControl_ = std::move(control); }
    // The local time to the millisecond, as timestamps show it.
    void setTimeSource(std::function<std::string()> source) { timeSource_ = std::move(source); }
    // Adds an action to the command key's table (or replaces the one of its key).
    void addConsoleCommand(ConsoleCommand command);
    const std::vector<ConsoleCommand>& consoleCommands() const { return consoleCommands_; }

    ProgramState state;
    ChoiceTables tables;
    UartPortTable portTable{};
    KeyTrapTable keyTraps;

    // Program core: start-up, main loop, key traps, exit.
    void runMainLoop();
    void runMainScreen();
    void initProgram();
    void armKeyTraps();
    // Takes the input that has come and runs the key handler due; inline, since a pass
    // makes several and most find nothing.
    void checkpoint() {
        if (checkpointsSuppressed_ > 0) return;
        keyboard_.takeInput();
        keyTraps.dispatch();
    }
    void holdAllKeys();
    void enableAllKeys();
    void disableAllKeys();
    void enableKey(int key);
    void holdKey(int key);
    void disableKey(int key);
    void setKeyHandler(int key, void (Program::*handler)());
    void rearmKey(int key, void (Program::*handler)());
    void armToolKeys();
    void toggleExitItem();
    void confirmExit();
    void showExitPrompt();
    void cancelExit();

    // UART control.
    void applyBaudRate();
    void applyWordLength();
    void applyParity();
    void applyStopBits();
    void applyDtr();
    void applyRts();
    void applyLoop();
    void selectComPort();
    void refreshAllSettings();
    void pollModemStatus();

    // Line tools of the main screen: find the settings, send a break or hex bytes, and the
    // line errors the line-status reads found.
    void onKeyF5();
    void onKeyF6();
    void onKeyF7();
    void sendBreak();
    void findLineSettings();
    void promptHexBytes();
    void sendHexStep();
    void pollLineErrors();
    void writeToolLine(const std::string& text);

    // File transfer, a line tool too: F9 sends a file, F10 receives, through lrzsz's
    // programs as children or, for a send, as text typed at a pace.
    void onKeyF9();
    void onKeyF10();
    void promptSendFile();
    void promptReceiveFile();
    void runTransfer();
    void transferStep();
    void cancelTransfer();
    void takeUpZmodemStart();
    bool transferRunning() const { return transfer_ != nullptr; }

    // Main menu screen.
    void drawMainScreen();
    void drawHelpLine();
    void pollPortDescriptions();
    void showIntroPage();
    void onKeyUp();
    void onKeyDown();
    void onKeyLeft();
    void onKeyRight();
    void movePointer();

    // Line monitor.
    void changeTestMode();
    void showTestMode();
    void drawMonitorLabels();
    void monitorStep();
    void sendSourceBytes();
    void onKeyF1();
    void onKeyF2();
    void drawStatusLine();

    // Terminal and scope modes.
    void onKeyF3();
    void runTerminalMode();
    void terminalSendKey();
    void terminalSendMapped();
    void terminalReceive();
    void terminalShowMapped();
    void onTerminalF3();
    void leaveDataMode();
    void runScopeMode();
    void scopeSendKey();
    void scopeReceive();
    void scopeAdvance();
    void drawScopeStatusLine();
    void onScopeF4();

    // The VT console.
    void onKeyF8();
    void runVtConsole();
    void leaveVtConsole();
    void vtConsoleKeys();
    void vtConsoleLine();
    void vtConsoleStatus();
    void vtConsoleBreakStep();
    void vtConsoleCommand(const KeyPress& key);
    void toggleVtHelp();

private:
    // The check point the console and the ports make (a cursor placement, a port access): a
    // type with a name rather than a lambda, so that its code keeps one name from build to
    // build (scripts/runtime_layout.ld places it with the received byte's path).
    struct CheckpointCall {
        Program* program;
        void operator()() const { program->checkpoint(); }
    };
    // Suppresses check points for its lifetime: the divisor-latch window of a baud change.
    class NoCheckpoint {
    public:
        explicit NoCheckpoint(Program& p) : p_(p) { ++p_.checkpointsSuppressed_; }
        ~NoCheckpoint() { --p_.checkpointsSuppressed_; }
        NoCheckpoint(const NoCheckpoint&) = delete;
        NoCheckpoint& operator=(const NoCheckpoint&) = delete;

    private:
        Program& p_;
    };

    const UartPortRow& port() const { return portTable[state.settings.comPort]; }
    // The find of the line's settings: the registers it puts back when it finds none, the
    // setting of a step, the listening at it, and the key that stops it.
    struct SavedLine {
        std::uint8_t lcr = 0, divisorLow = 0, divisorHigh = 0;
    };
    SavedLine saveLineRegisters();
    void restoreLineRegisters(const SavedLine& saved);
    void applyLineSetting(const LineSetting& setting);
    enum class ListenEnd { heard, keyPressed, deviceAway };
    ListenEnd listenToLine(LineSample& sample, int divisor, int dataBits);
    bool keyPressedDuringFind();
    void loadStoredTables();
    void loadBaudTable(int comPort);
    void useBaudTableOf(int comPort);
    void fillPortColumns(int row, std::uint16_t base);
    std::int16_t stepped(std::int16_t index, std::int16_t count) const;
    void applyModemBit(std::int16_t& index, std::uint8_t mask, int row, bool onOffNamed);
    void runCurrentItem();
    void writeValueField(int row, const std::string& text);
    void writeInfoLines();
    void writeInfoLine(int index, std::string text, const std::string& before = {});
    std::string currentNotice() const;
    void drawFrame();
    // Blanks both fields of the test monitor on both rows and starts them at cell 0.
    void clearMonitorFields();
    void keepKeysForManual();
    bool transmitterReady();
    bool takeTestChar();
    void sendTestChar();
    void transmitShownByte(int value);
    void receiveMonitorBytes();
    void showMonitorByte(int value, std::int16_t& cell, int baseCol);
    // Writes "first/second" with the chosen word in reverse video; normal colours after.
    void writeChoicePair(bool firstChosen, const std::string& first, const std::string& second);
    // The data modes: the bounded wait for the transmitter, the hurry while received
    // bytes wait, and the scope's blink step and ASCII positions.
    bool waitForTransmitter();
    bool keyWaitsForTransmitter();
    void passWhenTransmitterFree();
    void passWhenTransmitterFreeAt(std::uint16_t dataPort);
    void paceTypedKeys();
    // The selected port's line status, its error bits counted for row 23.
    std::uint8_t readLineStatus();
    void hurryAfterReceivedByte();
    void blinkScopeCell();
    void writeScopeCell(int row, int col, bool reverse, const std::string& text, const std::string& line);

    // The prompts of a transfer on row 24 and what a transfer does each pass.
    std::optional<std::string> promptText(const std::string& prompt, std::string input, bool completePaths);
    int promptChoiceKey(const std::string& prompt);
    std::string nextPromptKey();
    void askFileToSend(const std::string& prompt, bool zmodem);
    void receiveWith(const TransferProtocol& protocol, bool custom, const std::string& dirPrompt);
    void noticeZmodemStart(std::uint8_t byte);
    void startChildTransfer(std::unique_ptr<TransferJob> job, std::vector<std::string> argv, const std::string& dir);
    void startTextUpload(std::unique_ptr<TransferJob> job);
    void takeChildMessages();
    void takeChildOutput();
    bool sendToLine();
    void receiveFromLine();
    void feedChild();
    void textUploadStep();
    void checkTransferEnd();
    void endTransfer(std::string result);
    void showTransferMessage(const std::string& text);
    void showTransferLine(const std::string& text);
    void showTransferBox();
    void closeTransferBox();
    void addTransferConsoleCommands();
    void noticeZmodemStartInVt(std::string& received);
    Nanos transferNow() const { return clock_ ? clock_->now() : 0; }
    void addBuiltInConsoleCommands();
    void readLineForVtStatus();
    void receivedForVt(std::string& bytes);
    void mapReceivedForVt(std::string& bytes) const;
    void mapSentForVt(std::string& bytes) const;
    bool isCommandKey(const KeyPress& key) const;
    bool lineSentForVt();

    Console& console_;
    VtScreen* vt_ = nullptr;
    LogControl logControl_;
    std::function<std::string()> timeSource_;
    std::vector<ConsoleCommand> consoleCommands_;
    Keyboard& keyboard_;
    Ports& ports_;
    Pacer& pacer_;
    std::string shownDescriptions_[2];  // the ports' info lines as on the screen
    std::function<std::string()> noticeSource_;
    std::string shownNotice_;  // the last info line's text as on the screen
    ProgramSettings settings_;
    LineMaps terminalMaps_;  // the maps terminal mode applies
    int checkpointsSuppressed_ = 0;
    const Clock* clock_ = nullptr;
    std::unique_ptr<TransferJob> transfer_;  // while a file goes
    std::array<std::string, 2> transferLines_;  // the box over the VT console: line, message
    ZmodemStartDetector zmodemStart_;
    ZmodemStartDetector::Offer zmodemOffer_ = ZmodemStartDetector::Offer::none;  // seen, not yet taken up
};

}  // namespace quintrel
