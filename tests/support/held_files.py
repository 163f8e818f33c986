"""What a running process of ours holds open, read from /proc: for the
Python suites that stop a program in the middle of writing a file."""

import os


def writes_in(pid, folder):
    """Whether process `pid` holds a file open for writing in `folder`,
    named or not (a file without a name shows as "folder/#inode (deleted)")."""
    fds = "/proc/%d/fd" % pid
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
        except (OSError, StopIteration):
            continue
        if target.startswith(folder + "/") and flags & os.O_ACCMODE != os.O_RDONLY:
            return True
    return False
