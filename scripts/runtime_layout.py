#!/usr/bin/env python3
"""Writes scripts/runtime_layout.ld: the members of the C and C++ runtime archives whose code
a session runs, placed side by side at the start of the program's code.

A statically linked program maps its code a block of pages at a time (fault-around, whole
page-cache folios), so a few functions of the runtime spread over its whole length make all
of it resident. Grouped, they take a few blocks.

The functions that a lone received byte runs through (woken, read, drawn, written, asleep
again) come first of all: after a quiet spell their code is cold, and side by side it is a
few pages instead of some thirty. After them, every other function of ours that a session
ran (start-up, the screens, the terminal mode): the features a session does not use (the VT
console, a shared port, file transfer) then stay out of the blocks it maps. The program's own
code is compiled a function a section for this (CMakeLists.txt).

Usage: runtime_layout.py BINARY LINK_MAP [--callgrind OUT]... [--perf DATA]... [--hot DUMP]
                         [--console OUT]...
       runtime_layout.py --check LINK_MAP
  BINARY and LINK_MAP: the program linked with -Wl,-Map=LINK_MAP (and with the present
  layout or without one). callgrind outputs (valgrind --tool=callgrind --demangle=no) tell
  every function run (our own go to the session group, the runtime's by member); perf data
  (perf record -e page-faults -c 1 -d) tells the code run where valgrind differs (the vDSO set-up at start). The members already in the layout stay.
  --hot DUMP: callgrind's counts of the spaced single bytes alone, which replace the hot
  path of the layout (without it the present one stays), for example
    FLOODS=0 QUICK=1 bench/peers_helper.py profile "quintrel=valgrind --tool=callgrind
      --demangle=no --compress-strings=no --callgrind-out-file=/tmp/cg.out BINARY --com1 {tty}"
      sh -c 'callgrind_control -z {pid}; trap "callgrind_control -d {phase} {pid}; exit" INT;
      while sleep 1; do :; done'
  and DUMP is the dump of the "lines" phase (/tmp/cg.out.2).
  Each member's constants are listed only where it has some, and a member of the hot path
  only there. Without --hot the present hot path stays, less the patterns that placed
  nothing in LINK_MAP. The session group keeps its present functions (less those) and adds
  the ones the callgrind outputs name; for it, run a whole bench/peers_helper.py measurement
  under callgrind too (its typed keys and bells are in no phase of the profile) and dump it
  with callgrind_control -d before the tool ends. --console OUT: such a run of the VT console
  (--console); what it ran beyond the rest (our functions, libvterm's members) goes in a group
  after the runtime's, so that the terminal mode maps none of it.

--check LINK_MAP: the program's link map (the build writes quintrel.map beside it) names
every pattern of the layout with what it placed; the check prints each pattern that placed
nothing (a function renamed or inlined, a member the C library no longer has or has for
another CPU) and fails if there is one. Run the layout anew then (the hot path with --hot).
"""
import bisect, os, re, subprocess, sys

LAYOUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runtime_layout.ld")
RUNTIME = re.compile(r"(lib(?:c|stdc\+\+|gcc|gcc_eh|tinfo)\.a)\((.+)\)$")
HEADER = """/* The members of the C and C++ runtime archives whose code a session runs (start-up, main
   screen, the data modes on a tty), side by side before the rest of the code, and their
   constants before the rest of the constants: the pages the program maps for them are then
   a few blocks instead of the whole length of the C library. A member missing here only
   costs memory. Before them all, the functions a lone received byte runs through, ours and
   the runtime's: their code is cold after a quiet spell, and together it is a few pages.
   Written by scripts/runtime_layout.py, which also checks that every pattern places
   something in the built program (a test of the build). */
"""
HOT = """SECTIONS
{
  .text.hot_path : {
%s  }
}
INSERT BEFORE .text;
"""
SESSION = """SECTIONS
{
  .text.session : {
%s  }
}
INSERT BEFORE .text;
"""
CONSOLE = """SECTIONS
{
  .text.console : {
%s  }
}
INSERT BEFORE .text;
"""
VTERM = re.compile(r"(libvterm\.a)\((.+)\)$")
GROUP = """SECTIONS
{
  .%s.runtime_resident : {
%s  }
}
INSERT BEFORE .%s;
"""


def code_sections(link_map):
    sections, current = [], None
    for line in open(link_map):
        name = re.match(r"^ (\.\S+)", line)
        if name:
            current = name.group(1)
        placed = re.match(r"^ (?:\.\S+)?\s+0x([0-9a-f]{16})\s+0x([0-9a-f]+)\s+(\S+)$", line.rstrip())
        if placed and current and current.startswith(".text") and int(placed.group(1), 16):
            # The code made at the link (ours) comes a function a section, named after it.
            own = current if "ltrans" in placed.group(3) else None
            sections.append((int(placed.group(1), 16), int(placed.group(2), 16), placed.group(3), own))
    return sorted(sections)


def placed_sections(link_map):
    """(input section, size, file) of every input section the link placed, in map order:
    the part after the discarded sections, where a long section name has a line of its own."""
    name, placing = None, False
    for line in open(link_map):
        line = line.rstrip("\n")
        if line.startswith("Linker script and memory map"):
            placing = True
        if not placing:
            continue
        alone = re.match(r"^ (\.\S+)$", line)
        if alone:
            name = alone.group(1)
            continue
        placed = re.match(r"^ (\.\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if placed and (placed.group(1) or name):
            yield placed.group(1) or name, int(placed.group(2), 16), placed.group(3)
        name = None


def members_with(link_map, kind):
    """The runtime members whose input sections of `kind` (text, rodata) hold something."""
    found = set()
    for section, size, source in placed_sections(link_map):
        member = RUNTIME.search(source)
        if member and size and (section == "." + kind or section.startswith("." + kind + ".")):
            found.add((member.group(1), member.group(2)))
    return found


LAYOUT_SECTION = re.compile(r"^\.(?:text|rodata)\.(?:hot_path|session|runtime_resident|console)\b")
PATTERN = re.compile(r"^ \*(?!fill\*)\S*\(")
PLACED = re.compile(r"^ (?:\.\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+\S")


def unplaced_patterns(link_map):
    """The layout's patterns under which the map shows no input section with any size."""
    unplaced, pattern, inside = [], None, False
    for line in open(link_map):
        line = line.rstrip("\n")
        if LAYOUT_SECTION.match(line) or (inside and re.match(r"^\S", line)):
            if pattern:
                unplaced.append(pattern)
            pattern, inside = None, bool(LAYOUT_SECTION.match(line))
        elif inside and PATTERN.match(line):
            if pattern:
                unplaced.append(pattern)
            pattern = line.strip()
        elif inside and pattern:
            placed = PLACED.match(line)
            if placed and int(placed.group(1), 16):
                pattern = None
    if pattern:
        unplaced.append(pattern)
    return unplaced


def check(link_map):
    unplaced = unplaced_patterns(link_map)
    if not any(LAYOUT_SECTION.match(line) for line in open(link_map)):
        sys.exit("%s: the program was not linked with the layout" % link_map)
    for pattern in unplaced:
        print("places nothing: %s" % pattern)
    if unplaced:
        sys.exit("%d patterns of scripts/runtime_layout.ld place nothing: write it anew with "
                 "scripts/runtime_layout.py" % len(unplaced))
    print("every pattern of scripts/runtime_layout.ld places something")


def symbols(binary):
    found = {}
    for line in subprocess.run(["nm", binary], capture_output=True, text=True, check=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwWi":
            found.setdefault(fields[2], int(fields[0], 16))
    return found


def run_names(callgrind):
    """The functions the callgrind outputs name (compressed names or not)."""
    for out in callgrind:
        for line in open(out):
            fn = re.match(r"^c?fn=(?:\(\d+\))? ?(.+)$", line.rstrip())
            if fn:
                yield re.sub(r"'\d+$", "", fn.group(1))


def run_addresses(binary, callgrind, perf):
    known = symbols(binary)
    for name in run_names(callgrind):
        if name in known:
            yield known[name]
    for data in perf:
        script = subprocess.run(["perf", "script", "-i", data, "-F", "ip"], capture_output=True, text=True).stdout
        for line in script.split():
            if re.fullmatch(r"[0-9a-f]+", line):
                yield int(line, 16)


def hot_functions(dump):
    """The functions of a callgrind dump that ran for every byte, in the order the dump names
    them: called at least as often as epoll_wait (once a byte), or frames that stayed on the
    stack and ran that often."""
    names, order, calls, cost, fn, callee = {}, [], {}, {}, None, None
    for line in open(dump):
        named = re.match(r"^(c?fn)=(?:\((\d+)\))? ?(.*)$", line.rstrip())
        if named:
            kind, key, name = named.groups()
            if name:
                names[key] = re.sub(r"'\d+$", "", name)
            if kind == "fn":
                fn = names[key]
                if fn not in cost:
                    order.append(fn)
                    cost[fn] = 0
            else:
                callee = names[key]
            continue
        counted = re.match(r"^calls=(\d+)", line)
        if counted:
            calls[callee] = calls.get(callee, 0) + int(counted.group(1))
            callee = "inclusive"
        elif re.match(r"^[+\-*0-9]", line) and fn:
            if callee == "inclusive":
                callee = None  # the cost of the call just counted, not of fn itself
            else:
                cost[fn] += int(line.split()[-1])
    per_byte = max(calls.get("epoll_wait", 0), 1)
    return [f for f in order if calls.get(f, 0) >= per_byte * 0.9 or (not calls.get(f) and cost[f] >= per_byte)]


def own_names(sections):
    return {s[3][len(".text."):].split(".")[0] for s in sections if s[3] and s[3].startswith(".text.")}


def section_pattern(section):
    """The pattern for one of our functions' sections: its name and its clones' (a suffix
    after a dot), under the prefix the compiler gave it (.text.startup for main)."""
    for prefix in (".text.startup.", ".text.unlikely.", ".text.hot.", ".text."):
        if section.startswith(prefix):
            base = prefix + section[len(prefix):].split(".")[0]
            return "    *(%s %s.*)\n" % (base, base)
    return None


def console_lines(binary, sections, callgrind):
    """The VT console's own functions and libvterm's members it ran, for the group after the
    runtime's: a session that never opens the console maps none of it."""
    starts, known, lines = [s[0] for s in sections], symbols(binary), []
    for fn in run_names(callgrind):
        if fn not in known:
            continue
        i = bisect.bisect_right(starts, known[fn]) - 1
        if i < 0 or known[fn] >= sections[i][0] + sections[i][1]:
            continue
        member = VTERM.search(sections[i][2])
        line = (section_pattern(sections[i][3]) if sections[i][3] else
                "    *%s:%s(.text .text.*)\n" % member.groups() if member else None)
        if line and line not in lines:
            lines.append(line)
    return lines


def session_lines(binary, sections, callgrind):
    """Our own functions that ran at all (start-up, the screens, the data mode), in the order
    first seen, found by address (a constructor runs under the name of its alias): side by
    side after the hot path, the code of a session that uses no other feature is a few blocks,
    not the whole length of the program's own code."""
    starts, known, lines = [s[0] for s in sections], symbols(binary), []
    for fn in run_names(callgrind):
        if fn not in known:
            continue
        i = bisect.bisect_right(starts, known[fn]) - 1
        if i < 0 or not sections[i][3] or known[fn] >= sections[i][0] + sections[i][1]:
            continue
        line = section_pattern(sections[i][3])
        if line and line not in lines:
            lines.append(line)
    return lines


def hot_lines(binary, sections, dump):
    """Input-section patterns for the hot functions: our own code by function (it is compiled
    with -ffunction-sections; clones share the name with a suffix), the runtime's by member."""
    starts = [s[0] for s in sections]
    known = symbols(binary)
    ours = own_names(sections)
    lines = []
    for fn in hot_functions(dump):
        base = fn.split(".")[0]
        if base in ours:
            line = "    *(.text.%s .text.%s.*)\n" % (base, base)
        elif fn in known:
            i = bisect.bisect_right(starts, known[fn]) - 1
            member = RUNTIME.search(sections[i][2]) if i >= 0 else None
            if not member:
                continue
            line = "    *%s:%s(.text .text.*)\n" % (member.group(1), member.group(2))
        else:
            continue
        if line not in lines:
            lines.append(line)
    return lines


def present_lines(group):
    if not os.path.exists(LAYOUT):
        return []
    found = re.search(r"\.text\.%s : \{\n(.*?)  \}" % group, open(LAYOUT).read(), re.S)
    return found.group(1).splitlines(keepends=True) if found else []


def present_members():
    if not os.path.exists(LAYOUT):
        return set()
    found = set(re.findall(r"^\s+\*(\S+\.a):(\S+)\(\.text ", open(LAYOUT).read(), re.M))
    return {m for m in found if not VTERM.search("%s(%s)" % m)}  # libvterm's: the console group


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--check":
        return check(args[1])
    if len(args) < 2:
        sys.exit(__doc__)
    binary, link_map, callgrind, perf, hot, console_runs = args[0], args[1], [], [], [], []
    rest = iter(args[2:])
    for flag in rest:
        {"--callgrind": callgrind, "--perf": perf, "--hot": hot, "--console": console_runs}[flag].append(next(rest))
    sections = code_sections(link_map)
    starts = [s[0] for s in sections]
    members = present_members()
    for address in run_addresses(binary, callgrind, perf):
        i = bisect.bisect_right(starts, address) - 1
        if i >= 0 and address < sections[i][0] + sections[i][1]:
            member = RUNTIME.search(sections[i][2])
            if member:
                members.add((member.group(1), member.group(2)))
    # Kept, less what placed nothing in this link (a function since inlined or renamed: a
    # callgrind run finds what took its place).
    stale = set(unplaced_patterns(link_map))
    for line in stale:
        print("dropped, placed nothing: %s" % line)
    if hot:
        hot_path = hot_lines(binary, sections, hot[0])
    else:
        hot_path = [line for line in present_lines("hot_path") if line.strip() not in stale]
    session = [line for line in present_lines("session") if line.strip() not in stale]
    session += [line for line in session_lines(binary, sections, callgrind) if line not in session]
    session = [line for line in session if line not in hot_path]
    console = [line for line in present_lines("console") if line.strip() not in stale]
    console += [line for line in console_lines(binary, sections, console_runs) if line not in console]
    console = [line for line in console if line not in hot_path and line not in session]
    hot_members = set(re.findall(r"^\s+\*(\S+\.a):(\S+)\(\.text ", "".join(hot_path), re.M))
    with open(LAYOUT, "w") as out:
        out.write(HEADER)
        if hot_path:
            out.write(HOT % "".join(hot_path))
        if session:
            out.write(SESSION % "".join(session))
        for kind in ("text", "rodata"):
            listed = members & members_with(link_map, kind)
            if kind == "text":
                listed -= hot_members
            lines = "".join("    *%s:%s(.%s .%s.*)\n" % (archive, member, kind, kind) for archive, member in sorted(listed))
            out.write(GROUP % (kind, lines, kind))
            if kind == "text" and console:
                out.write(CONSOLE % "".join(console))
    print("%s: %d members, %d hot-path entries, %d session entries" % (LAYOUT, len(members), len(hot_path), len(session)))


if __name__ == "__main__":
    main()
