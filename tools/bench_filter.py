"""The benchmark's rows for filters (tools/bench.py runs them, or alone with
--only-filters):
  - the scan back: a 1 GiB log whose 20 last lines holding a rare word all
    lie in its first tenth; time to the first screen of trail -e WORD -20
    (and -Q) into a pipe, against one forward pass of GNU grep -c (and
    grep -F -c), and tac | grep -m 20;
  - following with a filter: a writer appends 256 MiB flat out; the time
    until every kept line is out, trail -e against tail -f | grep
    --line-buffered;
  - marks on a pseudo-terminal: the same writer, trail without and with
    two -m patterns in turn;
  - the latency of a kept line, trail with and without a filter, in turn."""
import os
import signal
import statistics
import subprocess
import time

import bench

MiB = 1 << 20
RARE = b"ZQXJWORD"


def rare_log(path, size, seed):
    """size bytes of seed lines; 40 lines holding RARE, all in the first
    tenth."""
    block = "".join(seed).encode()
    with open(path, "wb") as out:
        for i in range(40):
            out.write(block)
            out.write(b"2026-12-08T10:00:00 request %d failed with " % i + RARE + b" in the middle\n")
        while out.tell() + len(block) <= size:
            out.write(block)


def started(command):
    """A follower (an argv, or a shell pipeline as a string) with its output
    a pipe, in a process group of its own."""
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            shell=isinstance(command, str), start_new_session=True)


def read_until(process, expected_bytes):
    got = 0
    while got < expected_bytes:
        chunk = os.read(process.stdout.fileno(), 1 << 20)
        if not chunk:
            break
        got += len(chunk)


def stopped(process):
    os.killpg(process.pid, signal.SIGTERM)
    process.wait()
    process.stdout.close()


def timed_output(argv, expected_bytes):
    """Seconds until argv has written expected_bytes to its output pipe."""
    start = time.perf_counter()
    process = started(argv)
    read_until(process, expected_bytes)
    elapsed = time.perf_counter() - start
    stopped(process)
    return elapsed


def completed(argv):
    # Into a pipe: GNU grep stops at the first match when its output is
    # /dev/null.
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.PIPE, check=False, shell=isinstance(argv, str))
    return time.perf_counter() - start


def scan_back(trail, path, runs):
    kept = [line for line in open(path, "rb") if RARE in line][-20:]
    expected = sum(len(line) for line in kept)
    word = RARE.decode()
    rows = {
        "trail -e WORD -20": lambda: timed_output([trail, "-e", word, "-20", path], expected),
        "trail -Q -e WORD -20": lambda: timed_output([trail, "-Q", "-e", word, "-20", path], expected),
        "grep -c WORD": lambda: completed(["grep", "-c", word, path]),
        "grep -F -c WORD": lambda: completed(["grep", "-F", "-c", word, path]),
        "tac | grep -m 20 WORD": lambda: completed(f"tac '{path}' | grep -m 20 {word}"),
    }
    times = {name: [] for name in rows}
    for _ in range(runs):
        for name, run in rows.items():
            times[name].append(run())
    return {name: statistics.median(t) * 1000 for name, t in times.items()}


def filtered_throughput(trail, folder, source, word):
    """Seconds from the writer's start until every line holding word is out:
    trail -e against tail -f | grep --line-buffered."""
    expected = sum(len(line) for line in open(source, "rb") if word.encode() in line)
    result = {}
    for name, argv in {
        "trail -e": lambda p: [trail, "-n0", "-e", word, p],
        "tail -f | grep --line-buffered": lambda p: f"tail -n0 -f '{p}' | grep --line-buffered '{word}'",
    }.items():
        path = os.path.join(folder, "filtered.log")
        open(path, "wb").close()
        process = started(argv(path))
        time.sleep(0.5)
        start = time.perf_counter()
        writer = subprocess.Popen(["dd", f"if={source}", f"of={path}", "bs=64K", "oflag=append", "conv=notrunc",
                                   "status=none"])
        read_until(process, expected)
        result[name] = os.path.getsize(source) / MiB / (time.perf_counter() - start)
        writer.wait()
        stopped(process)
        os.unlink(path)
    return result


def filters(trail, folder, big, source, runs, latency_lines):
    path = os.path.join(folder, "rare.log")
    rare_log(path, big, bench.sample_lines())
    with open(path, "rb") as f:  # into the page cache
        while f.read(16 * MiB):
            pass
    scan = scan_back(trail, path, runs)
    os.unlink(path)
    flow = filtered_throughput(trail, folder, source, "query slow")
    # Without and with marks in turn, five times: the terminal's speed on
    # this machine drifts more between runs than marks change it, so each
    # run with marks is also set against the run without just before it.
    forms = {"trail": lambda p: [trail, "-20", p],
             "trail -m": lambda p: [trail, "-m", "query slow", "-m", "error", "-n", "20", p]}
    runs_tty = {name: [] for name in forms}
    for _ in range(5):
        for name, argv_for in forms.items():
            runs_tty[name].append(bench.terminal_throughput(argv_for, folder, source))
    marks = {name: (os.path.getsize(source) / MiB / statistics.median(t[0] for t in runs),
                    statistics.median(t[1] for t in runs) * 1000) for name, runs in runs_tty.items()}
    marks["paired"] = statistics.median(plain[0] / marked[0] for plain, marked in zip(runs_tty["trail"],
                                                                                       runs_tty["trail -m"]))
    # In turn, five rounds of two fifths of the lines each, pooled: p99 of
    # a few hundred lines is a handful of them, and the machine's drift
    # between two separate runs was larger than the gap measured.
    forms = {"trail": lambda p: [trail, "-n0", p], "trail -e stamp": lambda p: [trail, "-n0", "-e", "stamp", p]}
    pooled = {name: [] for name in forms}
    for _ in range(5):
        for name, argv_for in forms.items():
            pooled[name] += bench.latency_delays(argv_for, folder, max(1, 2 * latency_lines // 5))[0]
    lat = {name: (bench.percentile(sorted(d), 0.5), bench.percentile(sorted(d), 0.99), max(d), 0)
           for name, d in pooled.items()}
    return scan, flow, marks, lat


def report_filters(results, big):
    scan, flow, marks, lat = results
    print(f"filters: the first screen of a {big // MiB} MiB log whose 20 last matches lie in its first tenth, "
          "into a pipe (ms, median)")
    for name, ms in scan.items():
        print(f"  {name:<28} {ms:10.1f}")
    print("filters: a writer flat out, until every kept line is out (MiB/s)")
    for name, rate in flow.items():
        print(f"  {name:<32} {rate:10.1f}")
    print("marks: the same writer on a pseudo-terminal, MiB/s and CPU (ms), medians of 5 in turn")
    for name in ("trail", "trail -m"):
        rate, cpu = marks[name]
        print(f"  {name:<32} {rate:10.1f} {cpu:10.0f}")
    print(f"  with marks / without, run by run (median) {marks['paired']:10.2f}")
    print("filters: latency of a kept line, p50 / p99 / max (ms), five rounds in turn, pooled")
    for name, (p50, p99, worst, _) in lat.items():
        print(f"  {name:<28} {p50:.3f} / {p99:.3f} / {worst:.3f}")
