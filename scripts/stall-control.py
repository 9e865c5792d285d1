"""The machine's own stalls, for make bench-live: for SECONDS, a thread does
a fixed piece of work (about a tenth of a millisecond, as much as one
getpcmdata call of the live benchmark) every 6 ms and times each turn. What
it prints: turns, how many took over 2 ms, the median and the longest.
A turn that takes far longer than its work was held up by the machine."""
import statistics
import sys
import time


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
    turns = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        begun = time.perf_counter()
        x = 0
        for i in range(600):
            x += i * i
        turns.append(time.perf_counter() - begun)
        time.sleep(0.006)
    over = sum(1 for t in turns if t > 0.002)
    print(f"{len(turns)} turns, {over} over 2 ms, median {statistics.median(turns) * 1000:.3f} ms, "
          f"longest {max(turns) * 1000:.3f} ms")


if __name__ == "__main__":
    main()
