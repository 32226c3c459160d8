#!/usr/bin/env python3
"""Times two commands in turns, A B then B A, round after round, and prints
the median of A's time over B's, with the least and the greatest, and each
one's median time. Before each timed run the preparation runs untimed; with
--sync the file systems are synced first, so that no write-back of an
earlier round is timed.

Usage: paired.py ROUNDS PREPARE COMMAND_A COMMAND_B [--sync]
The commands run in the current directory, without a shell: 'CMD > FILE'
sends standard output to FILE, 'CMD < FILE' reads standard input from it."""

import os
import statistics
import subprocess
import sys
import time


def run(command):
    """The wall time of one run of `command`, in seconds: the program
    started directly, its standard output sent where '> FILE' says. The
    file is opened, and an old one emptied, within the time, as a shell
    does it in the child it starts: emptying an old file of a gigabyte is
    part of replacing it, as removing it is mkrks's."""
    words, _, target = command.partition(">")
    words, _, source = words.partition("<")
    argv = words.split()
    start = time.perf_counter()
    output = open(target.strip(), "wb") if target else subprocess.DEVNULL
    given = open(source.strip(), "rb") if source else None
    try:
        subprocess.run(argv, stdin=given, stdout=output, check=False)
    finally:
        if target:
            output.close()
        if source:
            given.close()
    return time.perf_counter() - start


def main():
    rounds, prepare, first, second = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    sync = "--sync" in sys.argv[5:]
    times = {first: [], second: []}
    for round_number in range(rounds):
        order = (first, second) if round_number % 2 == 0 else (second, first)
        for command in order:
            subprocess.run(["/bin/sh", "-c", prepare], check=False)
            if sync:
                os.sync()
            times[command].append(run(command))
    ratios = [a / b for a, b in zip(times[first], times[second])]
    print(f"{statistics.median(ratios):.3f} {min(ratios):.3f} {max(ratios):.3f} "
          f"{statistics.median(times[first]):.6f} {statistics.median(times[second]):.6f}")


if __name__ == "__main__":
    main()
