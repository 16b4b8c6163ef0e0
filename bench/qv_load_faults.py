"""Operating-system side of qv_load's faults: stopping and continuing a
PostgreSQL cluster's processes, small tmpfs file systems, filling one up, and
the open-file limit a crowd of connections needs.

Plain functions; each acts on the processes or paths it is given.
"""

import errno
import os
import pwd
import resource
import signal
import subprocess
from pathlib import Path


def postmaster_pid(data_dir):
    return int((Path(data_dir) / "postmaster.pid").read_text().split("\n", 1)[0])


def children_of(pid):
    """The processes whose parent is pid (PostgreSQL's backends and helpers)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces: the parent
        # id is the second field after the closing one.
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            found.append(int(entry.name))
    return found


class StoppedCluster:
    """SIGSTOP to the postmaster and every process it started, for the time
    of the with-block; SIGCONT to the same processes at its end. The
    postmaster stops first, so it forks nothing that the list would miss."""

    def __init__(self, data_dir):
        self.postmaster = postmaster_pid(data_dir)
        self.stopped = []

    def __enter__(self):
        os.kill(self.postmaster, signal.SIGSTOP)
        self.stopped = [self.postmaster]
        for pid in children_of(self.postmaster):
            try:
                os.kill(pid, signal.SIGSTOP)
                self.stopped.append(pid)
            except ProcessLookupError:
                pass
        if len(self.stopped) < 2:
            # The postmaster alone: the backends would go on serving.
            self.__exit__(None, None, None)
            raise RuntimeError("no PostgreSQL backend was found to stop")
        return self

    def __exit__(self, *exc):
        for pid in reversed(self.stopped):
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass


def mount_tmpfs(path, size, owner=None):
    """A tmpfs of size (as mount takes it: 256m) at path, owned by the account
    owner when given (mode 0700, as PostgreSQL wants its directories)."""
    Path(path).mkdir(parents=True, exist_ok=True)
    options = f"size={size}"
    if owner is not None:
        entry = pwd.getpwnam(owner)
        options += f",uid={entry.pw_uid},gid={entry.pw_gid},mode=0700"
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)], check=True)


def unmount(path):
    subprocess.run(["umount", str(path)], check=False, stderr=subprocess.DEVNULL)


def fill(path):
    """Writes the file path until its file system has no space left; returns
    the bytes written. Raises when the disk never filled."""
    written = 0
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                written += f.write(b"\0" * 65536)
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
    return written


def raise_open_files(needed):
    """Lifts the soft limit of open files to at least needed (within the hard
    limit, which root may raise too); returns the new soft limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft >= needed:
        return soft
    if hard != resource.RLIM_INFINITY and hard < needed:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (needed, needed))
            return needed
        except (ValueError, OSError):
            needed = hard
    resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return needed
