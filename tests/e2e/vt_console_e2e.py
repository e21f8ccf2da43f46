#!/usr/bin/python3
"""End-to-end tests of the VT console in real terminals (tmux).

- An oracle no one here wrote: for a table of byte streams, the console's pane shows what
  a tmux pane of the same size shows when the same bytes are written to it directly
  (capture-pane -e of both, compared cell by cell, and the cursor).
- Real full-screen programs on the far side of a pty (a shell, less, vi with TERM=xterm):
  the same comparison after each of a few keystrokes, the same keys typed into a shell in
  a plain tmux pane.
- Keys: a table of key presses and the bytes that reach the far side of the pty.
- The command key twice, and q: the program ends with the terminal as found.
- The notice of a small terminal: q, Esc and Ctrl-C end the program with the terminal as
  found.

Every wait is for the condition it checks, with a generous bound; nothing leaves this
machine. Usage: vt_console_e2e.py PATH_TO_QUINTREL
"""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

from e2e_wait import wait_until

QUINTREL = os.path.realpath(sys.argv[1])
SOCKET = "quintrel-vt-%d-0" % os.getpid()
WORK = tempfile.mkdtemp()
ROWS, COLS = 24, 80
results = {"passed": 0, "failed": 0}


def tm(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", *args], capture_output=True, text=True,
                          check=check).stdout


def new_server():
    """A tmux server of its own for each start: one still shutting down after kill-server
    would take a new session on its socket down with it."""
    global SOCKET
    tm("kill-server", check=False)
    SOCKET = SOCKET.rsplit("-", 1)[0] + "-%d" % (int(SOCKET.rsplit("-", 1)[1]) + 1)


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + name)
    if not ok and detail:
        print("\n".join("  | " + line for line in detail.splitlines()))




SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def cells_of(row, pen):
    """The cells of one captured row: each character with the attributes and colours in
    force, which carry on from the rows before (tmux writes only the changes)."""
    cells, at = [], 0
    while at < len(row):
        m = SGR.match(row, at)
        if m:
            params = m.group(1).replace(":", ";").split(";") if m.group(1) else ["0"]
            i = 0
            while i < len(params):
                p = int(params[i] or 0)
                if p == 0:
                    pen.clear()
                elif p in (38, 48) and i + 1 < len(params):
                    n = 3 if params[i + 1] == "5" else 5
                    pen["fg" if p == 38 else "bg"] = ";".join(params[i:i + n])
                    i += n - 1
                elif 30 <= p <= 37 or 90 <= p <= 97 or p == 39:
                    pen["fg"] = str(p)
                elif 40 <= p <= 47 or 100 <= p <= 107 or p == 49:
                    pen["bg"] = str(p)
                elif p in (22, 23, 24, 25, 27, 29):
                    pen.pop({22: 1, 23: 3, 24: 4, 25: 5, 27: 7, 29: 9}[p], None)
                    if p == 22:
                        pen.pop(2, None)
                else:
                    pen[p] = True
                i += 1
            for key in ("fg", "bg"):
                if pen.get(key) in ("39", "49"):
                    del pen[key]
            at = m.end()
            continue
        cells.append((row[at], tuple(sorted((str(k), str(v)) for k, v in pen.items()))))
        at += 1
    return cells


def capture(target):
    """The pane's cells, row by row, each with its attributes and colours. tmux leaves out
    the blanks at the end of a row (in whatever colours): so do we."""
    pen, rows = {}, []
    for row in tm("capture-pane", "-p", "-e", "-t", target).split("\n"):
        cells = cells_of(row, pen)
        while cells and cells[-1][0] == " ":
            cells.pop()
        rows.append(cells)
    return rows


def shown(rows):
    return "\n".join("".join(c for c, _ in row) for row in rows)


def cursor(target):
    return tm("display", "-p", "-t", target, "#{cursor_x},#{cursor_y}").strip()


def pane_text(target):
    return tm("capture-pane", "-p", "-t", target)


def differences(a, b):
    """The rows where two captures differ: their text, and the first cell that differs."""
    out = []
    for i in range(max(len(a), len(b))):
        ra = a[i] if i < len(a) else []
        rb = b[i] if i < len(b) else []
        if ra != rb:
            first = next((j for j in range(max(len(ra), len(rb)))
                          if (ra[j] if j < len(ra) else None) != (rb[j] if j < len(rb) else None)), 0)
            out.append("row %d, from cell %d\n  console: %r %r\n  tmux:    %r %r" % (
                i + 1, first + 1, "".join(c for c, _ in ra), ra[first:first + 1],
                "".join(c for c, _ in rb), rb[first:first + 1]))
    return "\n".join(out[:6])


def same_screen(console, oracle):
    return capture(console) == capture(oracle) and cursor(console) == cursor(oracle)


def raw_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class FarSide:
    """The far end of the console's pty: records what arrives, sends what it is given."""

    def __init__(self):
        self.master, self.slave = raw_pty()
        self.path = os.ttyname(self.slave)
        self.received = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.5)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return
                with self.lock:
                    self.received += data

    def send(self, data):
        os.write(self.master, data)

    def taken(self):
        with self.lock:
            data = bytes(self.received)
            self.received.clear()
        return data


def start_console(far, size=(ROWS, COLS), extra=""):
    tm("new-session", "-d", "-s", "q", "-x", str(size[1]), "-y", str(size[0]),
       "stty -g > %s/before; %s --console --no-status-line %s --com1 %s@115200 2>%s/err; echo $? > %s/status; "
       "stty -g > %s/after; sleep 600" % (WORK, QUINTREL, extra, far.path, WORK, WORK, WORK))


def start_oracle(command, size=(ROWS, COLS)):
    tm("new-session", "-d", "-s", "o", "-x", str(size[1]), "-y", str(size[0]), command)


def ended_with_terminal_as_found():
    if not wait_until(lambda: os.path.exists(WORK + "/after") and os.path.getsize(WORK + "/after") > 0):
        return False
    flags = tm("display", "-p", "-t", "q", "#{alternate_on} #{cursor_flag} #{keypad_flag}").strip()
    with open(WORK + "/before") as a, open(WORK + "/after") as b:
        return a.read() == b.read() and flags == "0 1 0"


def status():
    with open(WORK + "/status") as f:
        return f.read().strip()


def reset_files():
    for name in ("before", "after", "status", "err"):
        try:
            os.remove(os.path.join(WORK, name))
        except FileNotFoundError:
            pass


# The streams: what a VT terminal must get right, each from a terminal just reset.
STREAMS = [
    ("colours and attributes",
     b"\x1b[31mred \x1b[1;32mbold green\x1b[0m \x1b[44;33myellow on blue\x1b[0m \x1b[38;5;202m256\x1b[0m "
     b"\x1b[7mreverse\x1b[27m \x1b[4munder\x1b[24m \x1b[3mitalic\x1b[0m \x1b[9mstrike\x1b[0m \x1b[95mbright\x1b[0m\r\n"
     b"\x1b[1;7;34mall\x1b[0m end"),
    ("cursor addressing",
     b"\x1b[5;10Hat 5,10\x1b[2;3Hat 2,3\x1b[10Gcol 10\x1b[3Bdown\x1b[2Dleft\x1b[Hhome\x1b[24;75Hlast"),
    ("erase in line and display",
     b"".join(b"line %02d with some text in it to be erased\r\n" % i for i in range(12)) +
     b"\x1b[2;10H\x1b[K\x1b[3;10H\x1b[1K\x1b[4;1H\x1b[2K\x1b[41m\x1b[6;5H\x1b[K\x1b[0m\x1b[9;20H\x1b[J"
     b"\x1b[1;1H\x1b[2;2H\x1b[44m\x1b[1J\x1b[0mafter"),
    ("scrolling region",
     b"".join(b"row %02d\r\n" % i for i in range(20)) +
     b"\x1b[5;10r\x1b[10;1Hin region 1\r\nin region 2\r\nin region 3\x1b[5;1H\x1bMreverse index"
     b"\x1b[r\x1b[22;1Hbelow\x1b[3;1H\x1b[2L\x1b[1M\x1b[8;3H\x1b[2P\x1b[3@ins"),
    ("alternate screen",
     b"main screen text\r\nsecond line\x1b[?1049h\x1b[Halternate\x1b[5;5Hmore\x1b[?1049lback\r\n"
     b"\x1b[?1049h\x1b[2Jstill alternate"),
    ("wide characters",
     "wide: \u4e2d\u6587 \u6f22\u5b57 \uff57\uff49\uff44\uff45 end\r\n".encode() +
     b"\x1b[3;79H" + "\u4e2d".encode() + b"next" + b"\x1b[5;1H" + "e\u0301 combining".encode()),
    ("wrap at the last column",
     b"x" * 85 + b"\r\n" + b"y" * 80 + b"z" + b"\r\n" + b"\x1b[?7l" + b"w" * 90 + b"\x1b[?7h\r\nend" +
     b"\x1b[24;1H" + b"b" * 80 + b"\r"),
    ("tabs and controls",
     b"a\tb\tc\r\n\x1b[3g\x1b[1;20H\x1bH\r\t\x1b[Ktabbed\x08\x08XY\r\n\x1b[2;1H1\t2\t3\x1b[5;1Hbell\x07 done"),
]


def console_size_is(far, rows, cols):
    """Whether the console's screen is rows x cols: the far side asks where the cursor is
    after a move past the corner, and the console answers."""
    far.taken()
    far.send(b"\x1b[999;999H\x1b[6n")
    want, got = b"\x1b[%d;%dR" % (rows, cols), bytearray()
    return wait_until(lambda: got.extend(far.taken()) or want in got, 2)


def run_streams():
    far = FarSide()
    fifo = os.path.join(WORK, "oracle")
    os.mkfifo(fifo)
    start_console(far)
    start_oracle("stty raw -echo -opost; exec cat %s" % fifo)
    oracle = open(fifo, "wb", buffering=0)
    # The console is up once a marker it receives is on its screen.
    far.send(b"ready")
    check("console: the far side's text on the screen", wait_until(lambda: "ready" in pane_text("q")))
    for name, stream in STREAMS:
        for send in (far.send, oracle.write):
            send(b"\x1bc" + stream)
        ok = wait_until(lambda: same_screen("q", "o"))
        check("oracle: %s" % name, ok, differences(capture("q"), capture("o")) +
              "\n  cursor %s vs %s" % (cursor("q"), cursor("o")))
    # A resize: the far side's screen takes the new size, and is drawn again.
    tm("resize-window", "-t", "q", "-x", "60", "-y", "15")
    tm("resize-window", "-t", "o", "-x", "60", "-y", "15")
    # The stream goes once the console has taken the new size: bytes that came before it
    # would be drawn at the old one, as on any terminal resized while data flows.
    check("console: takes the new size", wait_until(lambda: console_size_is(far, 15, 60), 30))
    for send in (far.send, oracle.write):
        send(b"\x1bc" + STREAMS[0][1] + b"\x1b[15;59Hc")
    check("oracle: after a resize to 60x15", wait_until(lambda: same_screen("q", "o")),
          differences(capture("q"), capture("o")))
    # The keys of a table and the bytes that reach the far side of the pty.
    tm("resize-window", "-t", "q", "-x", str(COLS), "-y", str(ROWS))
    far.taken()
    keys = [
        ("a", b"a"), ("Enter", b"\r"), ("Up", b"\x1b[A"), ("Down", b"\x1b[B"), ("Right", b"\x1b[C"),
        ("Left", b"\x1b[D"), ("Home", b"\x1b[H"), ("End", b"\x1b[F"), ("PPage", b"\x1b[5~"), ("NPage", b"\x1b[6~"),
        ("IC", b"\x1b[2~"), ("DC", b"\x1b[3~"), ("F1", b"\x1bOP"), ("F2", b"\x1bOQ"), ("F3", b"\x1bOR"),
        ("F4", b"\x1bOS"), ("F5", b"\x1b[15~"), ("F8", b"\x1b[19~"), ("F10", b"\x1b[21~"), ("F12", b"\x1b[24~"),
        ("M-x", b"\x1bx"), ("C-a", b"\x01"), ("C-c", b"\x03"), ("BSpace", b"\x7f"), ("Tab", b"\t"),
        ("BTab", b"\x1b[Z"), ("C-Left", b"\x1b[1;5D"), ("S-Up", b"\x1b[1;2A"), ("C-t", b"\x14"),
    ]
    for key, expected in keys:
        tm("send-keys", "-t", "q", *(["C-t", "C-t"] if key == "C-t" else [key]))
        got = bytearray()

        def arrived():
            got.extend(far.taken())
            return len(got) >= len(expected)

        ok = wait_until(arrived, 10) and bytes(got) == expected
        check("key %s sends %r" % ("C-t C-t" if key == "C-t" else key, expected), ok, "got %r" % bytes(got))
    # The far side sets application cursor keys: the arrows follow.
    far.send(b"\x1b[?1hmode set")
    wait_until(lambda: "mode set" in pane_text("q"))
    tm("send-keys", "-t", "q", "Up")
    got = bytearray()
    ok = wait_until(lambda: got.extend(far.taken()) or len(got) >= 3, 10) and bytes(got) == b"\x1bOA"
    check("key Up in application mode sends ESC O A", ok, "got %r" % bytes(got))
    # Paste: a long text, typed at once, arrives whole and in order.
    text = "".join(chr(ord("a") + i % 26) for i in range(3000))
    tm("send-keys", "-t", "q", "-l", text)
    got = bytearray()
    ok = wait_until(lambda: (got.extend(far.taken()) or len(got) >= len(text)), 60) and bytes(got) == text.encode()
    check("a paste of 3000 characters arrives whole and in order", ok, "got %d bytes" % len(got))
    # The command key and q: the program ends, the terminal as found.
    tm("send-keys", "-t", "q", "C-t", "q")
    check("command key q: the terminal as found", ended_with_terminal_as_found())
    check("command key q: status 0", status() == "0")
    oracle.close()
    new_server()


class Relay:
    """Joins the console's pty to the pty of a shell: what one master reads the other writes."""

    def __init__(self, rows, cols):
        self.a_master, self.a_slave = raw_pty()
        self.path = os.ttyname(self.a_slave)
        self.b_master, b_slave = os.openpty()
        set_size(self.b_master, rows, cols)
        env = {"TERM": "xterm", "PS1": "$ ", "HOME": WORK, "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        self.shell = subprocess.Popen(["/bin/sh"], stdin=b_slave, stdout=b_slave, stderr=b_slave, env=env,
                                      start_new_session=True, cwd=WORK,
                                      preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(b_slave)
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        pairs = {self.a_master: self.b_master, self.b_master: self.a_master}
        while True:
            ready, _, _ = select.select(list(pairs), [], [], 0.5)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    return
                os.write(pairs[fd], data)


def run_programs():
    with open(os.path.join(WORK, "text"), "w") as f:
        for i in range(200):
            f.write("line %03d of a text for less and vi %s\n" % (i, "." * (i % 40)))
    relay = Relay(ROWS, COLS)
    tm("new-session", "-d", "-s", "q", "-x", str(COLS), "-y", str(ROWS),
       "%s --console --no-status-line --com1 %s@115200; sleep 600" % (QUINTREL, relay.path))
    env = "env -i TERM=xterm PS1='$ ' HOME=%s PATH=/usr/bin:/bin LC_ALL=C.UTF-8" % WORK
    start_oracle("cd %s && %s /bin/sh" % (WORK, env))
    # Both shells: the size said, the screen cleared, then the programs and their keys.
    steps = [
        ("stty", ["stty rows %d cols %d; clear" % (ROWS, COLS), "Enter"]),
        ("less starts", ["less -S text", "Enter"]),
        ("less j", ["j"]), ("less Down", ["Down"]), ("less PgDn", ["NPage"]), ("less G", ["G"]),
        ("less search", ["/line 05", "Enter"]), ("less g", ["g"]), ("less q", ["q"]),
        ("vi starts", ["vi -u NONE -i NONE -N -n text", "Enter"]),
        ("vi Down", ["Down", "Down"]), ("vi dd", ["d", "d"]), ("vi insert", ["i", "new text", "Escape"]),
        ("vi End", ["End"]), ("vi PgDn", ["C-f"]), ("vi G", ["G"]), ("vi :q!", [":q!", "Enter"]),
    ]
    wait_until(lambda: "$" in pane_text("q") and "$" in pane_text("o"))
    for name, keys in steps:
        for target in ("q", "o"):
            for key in keys:
                literal = len(key) > 1 and key not in ("Enter", "Down", "NPage", "Escape", "End", "C-f")
                tm("send-keys", "-t", target, *(["-l", key] if literal else [key]))
        ok = wait_until(lambda: capture("q") == capture("o") and cursor("q") == cursor("o"), 30)
        check("far-side program: %s" % name, ok,
              differences(capture("q"), capture("o")) + "\n  cursor %s vs %s" % (cursor("q"), cursor("o")))
    relay.shell.kill()
    new_server()


def run_notice():
    # The register screens at 80x24: the notice says the size needed and takes q, Esc, Ctrl-C.
    for key in ("q", "Escape", "C-c"):
        reset_files()
        tm("new-session", "-d", "-s", "q", "-x", "80", "-y", "24",
           "stty -g > %s/before; %s; echo $? > %s/status; stty -g > %s/after; sleep 600" % (WORK, QUINTREL, WORK, WORK))
        shown = wait_until(lambda: "at least 80x25; this one is 80x24" in pane_text("q") and "q, Esc or Ctrl-C" in pane_text("q"))
        check("notice at 80x24 says the size needed and the way out", shown, pane_text("q"))
        tm("send-keys", "-t", "q", key)
        check("notice: %s ends the program with the terminal as found" % key, ended_with_terminal_as_found())
        check("notice: %s gives status 0" % key, status() == "0")
        new_server()
    # The console works from 20x5 up, and says so below.
    far = FarSide()
    reset_files()
    start_console(far, size=(4, 30))
    check("the console at 30x4 asks for 20x5", wait_until(lambda: "at least 20x5" in pane_text("q")), pane_text("q"))
    tm("resize-window", "-t", "q", "-x", "20", "-y", "5")
    far.send(b"tiny")
    check("the console at 20x5 shows the far side", wait_until(lambda: "tiny" in pane_text("q")), pane_text("q"))
    new_server()


def main():
    if not shutil.which("tmux"):
        print("skipped: no tmux")
        return 77
    os.environ["LC_ALL"] = "C.UTF-8"
    try:
        run_streams()
        run_programs()
        run_notice()
    finally:
        tm("kill-server", check=False)
        shutil.rmtree(WORK, ignore_errors=True)
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 0 if results["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
