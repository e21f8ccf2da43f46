#!/usr/bin/python3
"""End-to-end test of a shared port: the real binary in tmux at 80x25 on one side of a pty
pair, the test holding the other side as the board, and pyserial's socket:// clients (and
plain UNIX-socket clients) on the share. Every byte both ways, in order; ten clients at
once; the count on the information line; the capture log's marks; the socket's mode and a
path taken by another file; the socket's file removed at the end.
Usage: share_e2e.py PATH_TO_QUINTREL"""
import os
import select
import shlex
import socket
import stat
import subprocess
import sys
import tempfile
import time
import tty

import serial

from e2e_wait import wait_until

BIN = os.path.realpath(sys.argv[1])
WORK = tempfile.mkdtemp(prefix="quintrel-share-e2e-")
TMUX = ["tmux", "-L", "quintrel-share-%d" % os.getpid()]
passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok   " + name)
    else:
        failed += 1
        print("FAIL " + name + (": " + detail if detail else ""))


def screen():
    return subprocess.run(TMUX + ["capture-pane", "-p", "-t", "q"], capture_output=True, text=True).stdout


def keys(*names):
    subprocess.run(TMUX + ["send-keys", "-t", "q"] + list(names), check=True)




def on_screen(text, seconds=20.0):
    return wait_until(lambda: text in screen(), seconds)


def read_exactly(fd_read, size, seconds=60.0):
    """Reads until `size` bytes have come (or the bound runs out); returns them."""
    got = bytearray()
    end = time.monotonic() + seconds
    while len(got) < size and time.monotonic() < end:
        chunk = fd_read(size - len(got))
        if chunk:
            got += chunk
    return bytes(got)


def master_reader(master):
    def read(n):
        ready, _, _ = select.select([master], [], [], 0.1)
        return os.read(master, n) if ready else b""
    return read


def free_tcp_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def pattern(size, seed):
    return bytes(0x20 + (i * 7 + seed) % 95 for i in range(size))  # printable, so the pane shows it


master, slave = os.openpty()
tty.setraw(slave)
slave_path = os.ttyname(slave)
port = free_tcp_port()
unix_path = os.path.join(WORK, "com2.sock")
log_path = os.path.join(WORK, "share.log")
command = "bash -c 'echo $$ > %s/pid; exec %s --com1 %s@115200 --share tcp:127.0.0.1:%d --share COM2:unix:%s --log %s 2>%s/err'; echo $? > %s/status; sleep 60" % (
    WORK, shlex.quote(BIN), slave_path, port, unix_path, log_path, WORK, WORK)
subprocess.run(TMUX + ["new-session", "-d", "-s", "q", "-x", "80", "-y", "25", command], check=True)
try:
    check("the introduction page comes", on_screen("PRESS ANY KEY"))
    keys("Space")
    check("the info line says the port is shared, no clients yet", on_screen("(shared, 0 clients)"))
    mode = stat.S_IMODE(os.lstat(unix_path).st_mode) if os.path.exists(unix_path) else None
    check("the UNIX socket is the user's alone (0600)", mode == 0o600, oct(mode or 0))

    # Terminal mode: the person watches what comes back from the board.
    keys("F1")
    wait_until(lambda: "ASCII" in screen())
    keys("F3")
    check("terminal mode opens", on_screen("F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu"))

    board = serial.serial_for_url("socket://127.0.0.1:%d" % port, timeout=0.2)
    to_board = pattern(3000, 1)
    board.write(to_board)
    got = read_exactly(master_reader(master), len(to_board))
    check("pyserial's bytes reach the board whole and in order", got == to_board, "%d of %d" % (len(got), len(to_board)))
    from_board = pattern(3000, 2) + b"\r\nboard says OK\r\n"
    os.write(master, from_board)
    got = read_exactly(board.read, len(from_board))
    check("the board's bytes reach pyserial whole and in order", got == from_board, "%d of %d" % (len(got), len(from_board)))
    check("the screen shows what the board sent", on_screen("board says OK"))

    # The README's pyserial and expect examples, against a board that answers AT with OK.
    readme = open(os.path.join(os.path.dirname(os.path.realpath(__file__)), "../../README.md")).read()
    def example(language):
        block = readme.split("```" + language + "\n", 1)[1].split("```", 1)[0]
        return block.replace("4000", str(port))
    for language, argv in (("python", ["/usr/bin/python3", "-c"]), ("tcl", ["expect", "-c"])):
        run = subprocess.Popen(argv + [example(language)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        heard = b""
        end = time.monotonic() + 30
        while b"AT\r" not in heard and time.monotonic() < end:
            heard += master_reader(master)(64)
        os.write(master, b"\r\nOK\r\n")
        out, _ = run.communicate(timeout=30)
        check("the README's %s example talks to the board" % language, run.returncode == 0 and "OK" in out and b"AT\r" in heard, out)
    answers = read_exactly(board.read, 12)
    check("the first client got the answers to the others too", answers == b"\r\nOK\r\n" * 2, repr(answers))

    # Ten clients at once: each gets every byte the board sends.
    clients = [serial.serial_for_url("socket://127.0.0.1:%d" % port, timeout=0.2) for _ in range(9)] + [board]
    keys("F3")
    check("the info line counts ten clients", on_screen("(shared, 10 clients)"))
    burst = pattern(5000, 3)
    os.write(master, burst)
    results = [read_exactly(c.read, len(burst)) for c in clients]
    check("ten clients each get every byte", all(r == burst for r in results), str([len(r) for r in results]))
    for c in clients[:5]:
        c.close()  # five go away at once, mid-session
    check("the count follows clients that leave", on_screen("(shared, 5 clients)"))

    # A client on COM2's UNIX socket is counted on COM2's line.
    unix_client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    unix_client.connect(unix_path)
    check("COM2's share counts its client", on_screen("(shared, 1 client)"))
    unix_client.close()

    # A second run whose socket path is taken by a file: refused, the file left alone.
    taken = os.path.join(WORK, "taken")
    with open(taken, "w") as f:
        f.write("keep me")
    run = subprocess.run(["script", "-qefc", "%s --share unix:%s" % (shlex.quote(BIN), taken), "/dev/null"],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, env=dict(os.environ, TERM="xterm"), timeout=60)
    out = run.stdout.replace("\r", "").strip()
    check("a path taken by a file is refused with one line", run.returncode == 1 and "not a socket" in out and len(out.splitlines()) == 1, out)
    check("the file at the path is left as it was", open(taken).read() == "keep me")
finally:
    # The program ends by SIGTERM, as from a service manager, and cleans up after itself.
    with open(os.path.join(WORK, "pid")) as f:
        os.kill(int(f.read()), 15)
    wait_until(lambda: os.path.exists(os.path.join(WORK, "status")))
    subprocess.run(TMUX + ["kill-server"], capture_output=True)

check("the socket's file is gone after the end", not os.path.exists(unix_path))
log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
check("the log notes the client", " COM1 SHARE client 1 connected from 127.0.0.1:" in log)
check("the log marks the client's bytes", " COM1 TX client 1 " in log)
check("the log notes a client that left", " SHARE client 2 left" in log)
subprocess.run(["rm", "-rf", WORK])
print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
