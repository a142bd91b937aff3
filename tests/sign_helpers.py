"""Helpers of the signing tests: a watch that tells whether a certificate file was read (Linux
inotify through ctypes), so a test sees when a key comes from memory instead of the file."""

import ctypes
import os
import struct

IN_ACCESS = 0x001  # data was read (a read of 0 bytes at the end of the file does not count)
IN_OPEN = 0x020


class FileWatch:
    """Opens and reads of one file since the last `events()` call."""

    def __init__(self, path):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._fd = self._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self._libc.inotify_add_watch(self._fd, os.fsencode(path), IN_ACCESS | IN_OPEN) < 0:
            os.close(self._fd)
            raise OSError(ctypes.get_errno(), "inotify_add_watch", str(path))

    def events(self):
        """(opened, read): whether the file was opened and whether it was read."""
        masks = 0
        while True:
            try:
                data = os.read(self._fd, 4096)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
                masks |= mask
                at += 16 + length
        return bool(masks & IN_OPEN), bool(masks & IN_ACCESS)

    def close(self):
        os.close(self._fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
