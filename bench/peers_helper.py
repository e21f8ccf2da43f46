#!/usr/bin/env python3
"""The measuring side of bench/peers: holds a pty at 9600 8N1, runs one tool at a time in
tmux (80x25) on its slave, and measures the tool from the master side and from its terminal.
Usage: peers_helper.py NAME=COMMAND... (COMMAND may hold {tty}); QUICK=1 shortens the runs, SMOKE=1
runs each measurement for a moment only (the test command's smoke run),
ROUNDS=N measures every tool N times, the order rotating a place each round, and prints each
figure as the median of the rounds with their range.
Profile mode: peers_helper.py profile NAME=COMMAND PROFILER... runs one tool, takes it to its
data mode and runs PROFILER (words with {pid} and {phase}; none for none) on it during a peer
stream at 960 B/s ("steady"), during the spaced single bytes of "line to screen" ("lines") and
during each of FLOODS floods ("flood0", ...), ending it with
SIGINT after each phase, and prints the tool's CPU time of each phase, for example:
profile "quintrel=build/quintrel --com1 {tty}" perf stat -p {pid} -o /tmp/{phase}.txt
Paste mode: peers_helper.py paste NAME=COMMAND... pastes PASTE_KIB KiB (1024 unless set; QUICK=1
64) into each tool's terminal in tmux, on a pty at 115200 (COMMAND's {tty}), and prints what
reached the far end: bytes, whether every one came in order, and bytes a second as a share of
the line's 11,520. A COMMAND with {log} is given a capture log and measured by the bytes it
logged as sent instead (for a simulated far end, such as --com1 sim:echo@115200 --rates
extended --log {log}, whose port is set to 115200 from the menu first).

The drawn figures are timed to what the pane shows or the tool's terminal was sent, not to
when the tool read its input: a flood until a mark at its end is on the pane (polled through
a control client), with text alone and with a bell every 256 bytes; a 60-byte line written at
once after a quiet second, until its last byte reached the tool's terminal, and from the
first byte of it there to the last."""
import os, re, select, signal, statistics, subprocess, sys, termios, time, tty

QUICK = os.environ.get("QUICK") == "1"
SMOKE = os.environ.get("SMOKE") == "1"  # a moment of each measurement: that it runs, not what it finds
IDLE_S = 0.5 if SMOKE else 5 if QUICK else 20
STEADY_S = 0.5 if SMOKE else 3 if QUICK else 20
KEYS = 5 if SMOKE else 50 if QUICK else 200
ROUNDS = max(1, int(os.environ.get("ROUNDS", "1")))
FLOOD = 1 << 16 if SMOKE else 1 << 20
BURSTS = 1 if SMOKE else 5 if QUICK else 20
QUIET_S = 0.2 if SMOKE else 1.0
PASTE = 1024 * int(os.environ.get("PASTE_KIB", "8" if SMOKE else "64" if QUICK else "1024"))
SOCK = "quintrel-peers-%d" % os.getpid()
TICK = os.sysconf("SC_CLK_TCK")
ESCAPES = re.compile(rb"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[()][0-9A-Za-z]|[=>78MDEc])")


def tm(*args, check=True):
    return subprocess.run(["tmux", "-L", SOCK, *args], check=check, capture_output=True, text=True).stdout


def screen():
    return tm("capture-pane", "-p", "-t", "q")


def wait_screen(text, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if text in screen():
            return True
        time.sleep(0.05)
    raise SystemExit("timed out waiting for %r on the screen:\n%s" % (text, screen()))


def open_pty(speed=termios.B9600):
    master, slave = os.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[4] = attrs[5] = speed
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def drain(fd):
    got = b""
    while select.select([fd], [], [], 0)[0]:
        try:
            chunk = os.read(fd, 65536)
        except (BlockingIOError, OSError):
            break
        if not chunk:
            break
        got += chunk
    return got


def tasks(pid):
    return [os.path.join("/proc", str(pid), "task", t) for t in os.listdir("/proc/%d/task" % pid)]


def cpu_seconds(pid):
    """User and system time of every thread, from /proc/PID/stat (clock ticks)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def cpu_precise(pid):
    """The run time of every thread in nanoseconds (schedstat): finer than the ticks of stat."""
    total = 0
    for t in tasks(pid):
        try:
            with open(t + "/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def voluntary_switches(pid):
    total = 0
    for t in tasks(pid):
        try:
            with open(t + "/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


class Control:
    """A tmux control-mode client: keys go to the pane without starting a process each."""

    def __init__(self):
        self.proc = subprocess.Popen(["tmux", "-L", SOCK, "-C", "attach", "-t", "q"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def keys(self, *keys):
        self.proc.stdin.write(("send-keys -t q " + " ".join(keys) + "\n").encode())
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)


class Pane:
    """A control client that reads the pane's text (capture-pane) without starting a process a
    look, and is sent none of the pane's output."""

    def __init__(self):
        self.proc = subprocess.Popen(["tmux", "-L", SOCK, "-C", "attach", "-f", "no-output,ignore-size", "-t", "q"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.text()  # the attach's own reply comes first

    def text(self):
        self.proc.stdin.write(b"capture-pane -p -t q\n")
        self.proc.stdin.flush()
        lines, inside = [], False
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise SystemExit("the tmux control client ended")
            if line.startswith(b"%begin"):
                inside, lines = True, []
            elif inside and line.startswith((b"%end", b"%error")):
                return b"".join(lines).decode("utf-8", "replace")
            elif inside:
                lines.append(line)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=5)


def measure_idle(pid):
    time.sleep(0.2 if SMOKE else 2)
    c0, p0, v0 = cpu_seconds(pid), cpu_precise(pid), voluntary_switches(pid)
    time.sleep(IDLE_S)
    c1, p1, v1 = cpu_seconds(pid), cpu_precise(pid), voluntary_switches(pid)
    return 100 * (c1 - c0) / IDLE_S, 100 * (p1 - p0) / IDLE_S, (v1 - v0) / IDLE_S


def measure_steady(pid, master):
    """A peer writing 960 bytes a second: printable lines of 64 characters."""
    line = bytes(range(0x41, 0x41 + 62)) + b"\r\n"
    c0 = cpu_precise(pid)
    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < STEADY_S:
        due = start + sent / 960
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        os.write(master, line[sent % len(line):sent % len(line) + 1])
        sent += 1
    drain(master)
    return 100 * (cpu_precise(pid) - c0) / STEADY_S


def measure_flood(master, slave):
    """1 MiB at the master as fast as the tool takes it: until the tool has read the last byte."""
    block = (bytes(range(0x20, 0x7F)) * 20)[:1918] + b"\r\n"
    data = (block * (FLOOD // len(block) + 1))[:FLOOD]
    start = time.monotonic()
    done = 0
    while done < len(data):
        select.select([], [master], [], 1)
        try:
            done += os.write(master, data[done:done + 65536])
        except BlockingIOError:
            pass
    import fcntl, struct
    while struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0\0\0\0"))[0] > 0:
        time.sleep(0.001)
    return time.monotonic() - start


def write_all(master, data):
    done = 0
    while done < len(data):
        select.select([], [master], [], 1)
        try:
            done += os.write(master, data[done:done + 65536])
        except BlockingIOError:
            pass


def measure_drawn_flood(master, pane, number, bells):
    """A flood at the master, text alone or with a bell every 256 bytes, until the pane shows
    the mark at its end."""
    block = bytearray((bytes(range(0x20, 0x7F)) * 20)[:1918] + b"\r\n")
    if bells:
        for i in range(255, len(block) - 2, 256):
            block[i] = 0x07
    mark = b"@@END%05d@@" % number  # "@@" is nowhere in the blocks
    data = (bytes(block) * (FLOOD // len(block) + 1))[:FLOOD - len(mark) - 2] + b"\r\n" + mark
    start = time.monotonic()
    write_all(master, data)
    end = start + 120
    while mark.decode() not in pane.text():
        if time.monotonic() > end:
            raise SystemExit("the pane never showed the flood's end:\n" + pane.text())
    return time.monotonic() - start


def measure_burst(master, out_fd):
    """A 60-byte line in one write after a quiet spell, on a row of its own: the time until its
    last byte reached the tool's terminal, and from its first byte there to the last."""
    totals, spans = [], []
    for i in range(BURSTS):
        time.sleep(QUIET_S)
        drain(master)
        drain(out_fd)
        mark = b"#%03d#" % i
        line = b"\r\n" + bytes(range(0x41, 0x41 + 53)) + mark  # 60 bytes, the mark at the end
        start = time.monotonic()
        os.write(master, line)
        first, shown = None, b""
        while mark not in ESCAPES.sub(b"", shown):
            if not select.select([out_fd], [], [], 2)[0]:
                raise SystemExit("the tool's terminal never showed the burst's end")
            shown += os.read(out_fd, 65536)
            first = first or time.monotonic()
        end = time.monotonic()
        totals.append(end - start)
        spans.append(end - first)
    return totals, spans


def measure_key_to_line(control, master):
    drain(master)
    times = []
    for i in range(KEYS):
        key = chr(ord("a") + i % 26)
        start = time.monotonic()
        control.keys(key)
        got = b""
        while key.encode() not in got:
            if not select.select([master], [], [], 2)[0]:
                raise SystemExit("no byte at the master for key %r" % key)
            got += os.read(master, 4096)
        times.append(time.monotonic() - start)
        time.sleep(0.01 + (i % 7) * 0.003)
    return times


def measure_line_to_screen(master, out_fd):
    times = []
    for i in range(KEYS):
        marker = bytes([ord("A") + i % 26])
        drain(out_fd)
        shown = b""
        start = time.monotonic()
        os.write(master, marker)
        while marker not in ESCAPES.sub(b"", shown):
            if not select.select([out_fd], [], [], 2)[0]:
                raise SystemExit("the tool's terminal never showed %r" % marker)
            shown += os.read(out_fd, 65536)
        times.append(time.monotonic() - start)
        time.sleep(0.01 + (i % 7) * 0.003)
    return times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def start_tool(name, command, work, speed=termios.B9600):
    """The tool in tmux on a new pty, its screen ready: the pty, its pid, its output and control."""
    master, slave, path = open_pty(speed)
    tm("kill-server", check=False)
    for attempt in range(3):  # a server still going away from the last tool can refuse the first
        try:
            tm("new-session", "-d", "-s", "q", "-x", "80", "-y", "25", "exec " + command.format(tty=path))
            break
        except subprocess.CalledProcessError as e:
            if attempt == 2:
                raise SystemExit("tmux would not start %s: %s" % (name, e.stderr.strip()))
            time.sleep(0.5)
    pid = int(tm("display-message", "-p", "-t", "q", "#{pane_pid}").strip())
    fifo = os.path.join(work, "out-" + name)
    os.mkfifo(fifo)
    out_fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    tm("pipe-pane", "-o", "-t", "q", "cat > " + fifo)
    control = Control()
    time.sleep(1)
    if name == "quintrel-console":  # the VT console comes up first, its status line at the bottom
        wait_screen("h: help")
    elif name.startswith("quintrel"):
        wait_screen("PRESS ANY KEY")
        control.keys("Space")
        wait_screen("F3=Terminal Mode")
    return master, slave, pid, out_fd, control


def enter_data_mode(name, control, master):
    if name.startswith("quintrel") and name != "quintrel-console":  # terminal mode in ASCII for the data figures
        control.keys("F1")
        time.sleep(0.3)
        control.keys("F3")
        wait_screen("F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu")
    drain(master)


def stop_tool(master, slave, out_fd, control):
    control.close()
    tm("kill-server", check=False)
    os.close(out_fd)
    os.close(master)
    os.close(slave)


def run_tool(name, command, work):
    master, slave, pid, out_fd, control = start_tool(name, command, work)
    row = {"tool": name}
    row["idle_stat"], row["idle"], row["wakeups"] = measure_idle(pid)
    enter_data_mode(name, control, master)
    row["steady"] = measure_steady(pid, master)
    keys = measure_key_to_line(control, master)
    lines = measure_line_to_screen(master, out_fd)
    bursts, spans = measure_burst(master, out_fd)
    row["flood"] = measure_flood(master, slave)
    pane = Pane()
    row["drawn"] = measure_drawn_flood(master, pane, 1, False)
    row["drawn_bells"] = measure_drawn_flood(master, pane, 2, True)
    pane.close()
    row["rss"] = rss_kib(pid)
    row["b50"], row["bspan"] = 1000 * statistics.median(bursts), 1000 * statistics.median(spans)
    row["k50"], row["k99"] = 1000 * statistics.median(keys), 1000 * percentile(keys, 99)
    row["l50"], row["l90"], row["l99"] = (1000 * statistics.median(lines), 1000 * percentile(lines, 90),
                                          1000 * percentile(lines, 99))
    stop_tool(master, slave, out_fd, control)
    return row


def profiled(profiler, pid, phase, measure):
    """Runs `measure` with the profiler (if any) attached to the tool, and ends the profiler
    after it. Returns what `measure` gave and the tool's CPU seconds meanwhile."""
    proc = None
    if profiler:
        proc = subprocess.Popen([w.format(pid=pid, phase=phase) for w in profiler])
        time.sleep(1)  # the profiler attaches
    cpu = cpu_precise(pid)
    result = measure()
    cpu = cpu_precise(pid) - cpu
    if proc:
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=60)
    return result, cpu


def profile(tool, profiler, work):
    """The profile mode: FLOODS=N floods (3 unless set), each with its CPU time a byte."""
    name, command = tool.split("=", 1)
    master, slave, pid, out_fd, control = start_tool(name, command, work)
    try:
        enter_data_mode(name, control, master)
        steady, cpu = profiled(profiler, pid, "steady", lambda: measure_steady(pid, master))
        print("%s: CPU at 960 B/s %.2f%% (%g s)" % (name, steady, STEADY_S))
        lines, cpu = profiled(profiler, pid, "lines", lambda: measure_line_to_screen(master, out_fd))
        print("%s: line to screen median %.3f ms, p90 %.3f ms, CPU %.1f us a byte" % (
            name, 1000 * statistics.median(lines), 1000 * percentile(lines, 90), 1e6 * cpu / len(lines)))
        for i in range(int(os.environ.get("FLOODS", "3"))):
            flood, cpu = profiled(profiler, pid, "flood%d" % i, lambda: measure_flood(master, slave))
            print("%s: 1 MiB flood %.3f s, CPU %.1f ms, %.0f ns a byte" % (name, flood, 1000 * cpu, 1e9 * cpu / FLOOD))
    finally:
        stop_tool(master, slave, out_fd, control)
        tm("kill-server", check=False)


def logged_sent(log):
    """The bytes a capture log has as sent on COM1, the times of its lines (each that of its
    first byte) and how many bytes came before the last line."""
    sent, times, before_last = bytearray(), [], 0
    try:
        with open(log, errors="replace") as f:
            for line in f:
                words = line.split("  \"")[0].split()
                if words[2:4] != ["COM1", "TX"]:
                    continue
                times.append(time.mktime(time.strptime(words[0] + " " + words[1].split(".")[0], "%Y-%m-%d %H:%M:%S"))
                             + float("0." + words[1].split(".")[1]))
                before_last = len(sent)
                sent += bytes(int(t, 16) for t in words[4:] if len(t) == 2)
    except OSError:
        pass
    return bytes(sent), times, before_last


def paste(name, command, work):
    """PASTE bytes of text pasted into the tool's terminal: what reached the far end (the pty's
    master, or the capture log's sent bytes), whether in order, and its pace."""
    log = os.path.join(work, "paste-%s.log" % name)
    master, slave, pid, out_fd, control = start_tool(name, command.replace("{log}", log), work, termios.B115200)
    try:
        if "sim:" in command:  # a simulated port starts at 9600: Baud Rate to 115K (--rates extended)
            for key in ["Down"] + ["Right"] * 4:
                control.keys(key)
                time.sleep(0.2)
            wait_screen("115K")
        enter_data_mode(name, control, master)
        line = bytes(range(0x21, 0x7F)) + b"\r"
        text = (line * (PASTE // len(line) + 1))[:PASTE]
        buffer = os.path.join(work, "paste-" + name)
        with open(buffer, "wb") as f:
            f.write(text)
        tm("load-buffer", "-b", "p", buffer)
        got, first, last, counted = b"", None, None, None
        start = time.monotonic()
        tm("paste-buffer", "-r", "-b", "p", "-t", "q")
        quiet_until = time.monotonic() + 10
        while len(got) < len(text) and time.monotonic() < quiet_until:
            if "{log}" in command:
                time.sleep(0.5)
                logged, times, before_last = logged_sent(log)
                if len(logged) > len(got):
                    got, quiet_until = logged, time.monotonic() + 10
                    first, last, counted = times[0], times[-1], before_last
                continue
            if select.select([master], [], [], 1)[0]:
                chunk = drain(master)
                now = time.monotonic()
                if chunk:
                    first = first or now
                    last, got, quiet_until = now, got + chunk, now + 10
        span = (last - first) if first is not None and last is not None and last > first else 0
        rate = (counted if counted is not None else len(got) - 1) / span if span else 0
        return PASTE, len(got), "yes" if got == text[:len(got)] else "no", rate, 100 * rate / 11520
    finally:
        stop_tool(master, slave, out_fd, control)


FIGURES = [("idle_stat", "idle CPU (stat)", "%.2f%%"), ("idle", "idle CPU (schedstat)", "%.3f%%"),
           ("wakeups", "wake-ups/s idle", "%.1f"), ("steady", "CPU at 960 B/s", "%.2f%%"),
           ("flood", "1 MiB flood", "%.3f s"), ("drawn", "1 MiB flood on the pane", "%.3f s"),
           ("drawn_bells", "1 MiB flood with bells on the pane", "%.3f s"),
           ("b50", "60-byte line to screen", "%.2f ms"), ("bspan", "its first to last byte", "%.2f ms"),
           ("k50", "key to line median", "%.2f ms"),
           ("k99", "key to line p99", "%.2f ms"), ("l50", "line to screen median", "%.2f ms"),
           ("l90", "line to screen p90", "%.2f ms"), ("l99", "line to screen p99", "%.2f ms"),
           ("rss", "RSS", "%d KiB")]


def cell(values, fmt):
    """One figure over the rounds: the median, and the range when there was more than one."""
    text = fmt % statistics.median(values)
    if len(values) > 1:
        text += " (" + fmt % min(values) + " - " + fmt % max(values) + ")"
    return text


def main():
    import shutil, tempfile
    if shutil.which("tmux") is None:
        print("peers: tmux is needed", file=sys.stderr)
        sys.exit(77)
    work = tempfile.mkdtemp()
    if sys.argv[1:2] == ["profile"]:
        profile(sys.argv[2], sys.argv[3:], work)
        return
    if sys.argv[1:2] == ["paste"]:
        try:
            print("| tool | pasted | reached the far end | in order | bytes/s | of the line |")
            print("|---|---|---|---|---|---|")
            for arg in sys.argv[2:]:
                name, command = arg.split("=", 1)
                print("| %s | %d B | %d B | %s | %.0f | %.1f%% |" % ((name,) + paste(name, command, work)), flush=True)
        finally:
            tm("kill-server", check=False)
        return
    tools = [arg.split("=", 1) for arg in sys.argv[1:]]
    rounds = {name: [] for name, _ in tools}
    try:
        for r in range(ROUNDS):
            order = tools[r % len(tools):] + tools[:r % len(tools)]
            for name, command in order:
                print("round %d: measuring %s ..." % (r + 1, name), file=sys.stderr, flush=True)
                os.makedirs(os.path.join(work, str(r)), exist_ok=True)
                rounds[name].append(run_tool(name, command, os.path.join(work, str(r))))
    finally:
        tm("kill-server", check=False)
    print("%d cores (%d usable), %s, idle %g s, steady %g s, %d keys, %d round%s%s" % (
        os.cpu_count(), len(os.sched_getaffinity(0)), time.strftime("%Y-%m-%d"), IDLE_S, STEADY_S, KEYS, ROUNDS,
        "" if ROUNDS == 1 else "s (median, range)", " (SMOKE)" if SMOKE else " (QUICK)" if QUICK else ""))
    print("| tool | " + " | ".join(title for _, title, _ in FIGURES) + " |")
    print("|---|" + "---|" * len(FIGURES))
    for name, _ in tools:
        print("| %s | " % name + " | ".join(cell([r[key] for r in rounds[name]], fmt) for key, _, fmt in FIGURES) + " |")


if __name__ == "__main__":
    main()
