#!/usr/bin/env python3
"""Times two commands in turns, A B then B A, round after round, and prints
the median of A's time over B's, with the least and the greatest, and each
one's median time. Before each timed run the preparation runs untimed; with
--sync the file systems are synced first, so that no write-back of an
earlier round is timed.

Usage: paired.py ROUNDS PREPARE COMMAND_A COMMAND_B [--sync]
The commands run in the current directory, without a shell: 'CMD > FILE'
sends standard output to FILE."""

import os
import statistics
import subprocess
import sys
import time


def run(command):
    """The wall time of one run of `command`, in seconds: the program
    started directly, its standard output sent where '> FILE' says (the
    file opened first, untimed, as a shell would)."""
    words, _, target = command.partition(">")
    argv = words.split()
    output = open(target.strip(), "wb") if target else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        subprocess.run(argv, stdout=output, check=False)
        return time.perf_counter() - start
    finally:
        if target:
            output.close()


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
