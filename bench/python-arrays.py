"""python-arrays.py FILE FLAVOUR REPEATS: the best wall time of
vexil.Event(FILE).arrays(FLAVOUR) over REPEATS fresh Events (the open not
timed), and how far the first call raised the process's peak memory,
against the arrays' own bytes. Prints: best_seconds peak_growth_bytes
array_bytes."""
import resource
import sys
import time

import vexil

path, flavour, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])


def peak_bytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


event = vexil.Event(path)
before = peak_bytes()
arrays = event.arrays(flavour)
growth = peak_bytes() - before
array_bytes = sum(a.nbytes for a in arrays.values())
del arrays, event

best = float("inf")
for _ in range(repeats):
    event = vexil.Event(path)
    start = time.perf_counter()
    arrays = event.arrays(flavour)
    best = min(best, time.perf_counter() - start)
    del arrays, event
print(f"{best:.6f} {growth} {array_bytes}")
