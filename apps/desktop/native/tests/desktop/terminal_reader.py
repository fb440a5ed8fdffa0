#!/usr/bin/python3
"""What runs inside the terminal of the paste checks: it puts the terminal into raw mode and appends
every byte the terminal sends it (a paste, a key) to the file named by its argument, which it creates
empty once it is reading; it shows what it received, as a shell would."""
import os
import sys
import tty

fd = sys.stdin.fileno()
tty.setraw(fd)
with open(sys.argv[1], "wb", buffering=0) as out:
    while True:
        data = os.read(fd, 65536)
        if not data:
            break
        out.write(data)
        os.write(sys.stdout.fileno(), data.replace(b"\x16", b"^V"))
