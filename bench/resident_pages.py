#!/usr/bin/env python3
# Which pages of the program are resident once it listens and is idle: for its own
# data and zeroed variables each page with the variables on it, for every other
# writable mapping without a file (the tables set aside at start, thread stacks, the
# heap) which of its pages. Run headless, standard input and output /dev/null.
# Usage: resident_pages.py <path of relmark> [--parallel] <port>
import os
import struct
import subprocess
import sys
import time

PAGE = os.sysconf('SC_PAGE_SIZE')


def listening(port):
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                if fields[3] == '0A' and int(fields[1].rsplit(':', 1)[1], 16) == port:
                    return True
    return False


def symbols(program):
    found = []
    listing = subprocess.run(['nm', '-S', '-C', '--defined-only', program], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split(' ', 3)
        if len(fields) == 4 and fields[2] in 'bBdD':
            found.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit('usage: resident_pages.py <path of relmark> [--parallel] <port>')
    program = os.path.abspath(sys.argv[1])
    arguments = sys.argv[2:]
    port = int(arguments[-1])
    with open(os.devnull, 'r+') as null:
        child = subprocess.Popen([program] + arguments, stdin=null, stdout=null, stderr=null,
                                 cwd=os.path.dirname(program))
    try:
        deadline = time.monotonic() + 5
        while not listening(port):
            if child.poll() is not None or time.monotonic() > deadline:
                sys.exit('the program did not start listening')
            time.sleep(0.01)
        time.sleep(0.5)
        report(program, child.pid)
    finally:
        child.kill()
        child.wait()


def report(program, pid):
    with open(f'/proc/{pid}/maps') as maps:
        regions = []
        for line in maps:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split('-'))
            regions.append((start, end, fields[1], fields[5] if len(fields) > 5 else ''))
    base = min(start for start, end, mode, path in regions if path == program)
    program_end = max(end for start, end, mode, path in regions if path == program)
    table = symbols(program)
    with open(f'/proc/{pid}/pagemap', 'rb') as pagemap:
        def resident(address):
            pagemap.seek(address // PAGE * 8)
            return struct.unpack('Q', pagemap.read(8))[0] >> 63 & 1

        for start, end, mode, path in regions:
            if 'w' not in mode:
                continue
            pages = [page for page in range(start, end, PAGE) if resident(page)]
            if path == program or start == program_end:
                # The program's own data and zeroed variables: the variables on each page.
                for page in pages:
                    offset = page - base
                    on = [f'{name}({size})' for at, size, name in table if at < offset + PAGE and at + size > offset]
                    print(f'{offset:#x}', ', '.join(on)[:300])
            elif not path or path.startswith('['):
                indices = [(page - start) // PAGE for page in pages]
                print(f'{path or "anonymous"} {(end - start) // 1024} kB: {len(pages) * PAGE // 1024} kB resident, pages {indices}')


if __name__ == '__main__':
    main()
