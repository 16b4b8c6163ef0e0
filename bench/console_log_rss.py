#!/usr/bin/python3
"""The real console on a large log: Quorvex_Dravo opened under tmux in a
temporary deployment whose quorvex_server.log holds N lines (200,000 by
default); prints how long the log's last line took to show, the console's
resident memory (VmRSS, peak VmHWM) and its CPU use over 10 idle seconds.

    bench/console_log_rss.py [--console PATH] [--lines N]

No server is started; the console's status probe finds none.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time
import uuid
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock, *args], capture_output=True, text=True)


def proc_status(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def cpu_seconds(pid):
    parts = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--console", default=str(REPO / "build" / "bin" / "Quorvex_Dravo"))
    parser.add_argument("--lines", type=int, default=200000)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="qv_console_rss_"))
    sock = f"qvrss_{uuid.uuid4().hex[:8]}"
    try:
        shutil.copy2(args.console, work / "Quorvex_Dravo")
        with open(work / "quorvex_server.log", "w") as log:
            for i in range(args.lines):
                log.write("[2026-12-26 14:05:58 +00:00] [I] [px_session_worker.cpp:214] "
                          f"0ee59a60_d838_4916_8d59_13c6a07d2e24:request served {i}\n")
        size_mib = (work / "quorvex_server.log").stat().st_size / 2**20
        start = time.monotonic()
        tmux(sock, "new-session", "-d", "-s", "dv", "-x", "160", "-y", "50", "-c", str(work),
             "env TERM=xterm-256color ./Quorvex_Dravo")
        last = f"request served {args.lines - 1}"
        shown = None
        while time.monotonic() - start < 60:
            if last in tmux(sock, "capture-pane", "-p", "-t", "dv").stdout:
                shown = time.monotonic() - start
                break
            time.sleep(0.05)
        pid = int(tmux(sock, "display-message", "-p", "-t", "dv", "#{pane_pid}").stdout.strip())
        time.sleep(2)
        cpu_before, wall_before = cpu_seconds(pid), time.monotonic()
        time.sleep(10)
        cpu = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - wall_before) * 100
        status = proc_status(pid)
        print(f"log: {args.lines} lines, {size_mib:.1f} MiB")
        print(f"last line shown after: {shown:.2f} s" if shown is not None else "last line shown after: never (60 s)")
        print(f"console VmRSS: {status['VmRSS']}, peak VmHWM: {status['VmHWM']}")
        print(f"console CPU while idle: {cpu:.1f} % of one core")
    finally:
        tmux(sock, "kill-server")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
