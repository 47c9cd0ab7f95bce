#!/usr/bin/python3
"""Reference for putting double samples onto a time grid, written from the grid rules alone.

Input (text, whitespace separated):
    min_delta last_timestamp            of the source's newest chunk
    chunk_count
    per chunk: n, then n pairs of timestamp and value
    call_count
    per call: start delta trigger columns mode operation new_chunk row rows direction

Output: one line per call "started <0|1>", then after the last call one line per cell
"timestamp value count" (value "nan" for an empty cell) and a last line "max <maxCellCount>".
"""

import math
import sys

import numpy as np


def read_input(path):
    with open(path) as f:
        words = f.read().split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return words[pos - 1]

    min_delta = int(take())
    last_timestamp = int(take())
    chunks = []
    for _ in range(int(take())):
        n = int(take())
        ts = np.empty(n, dtype=np.uint64)
        vs = np.empty(n, dtype=np.float64)
        for k in range(n):
            ts[k] = int(take())
            vs[k] = float(take())
        chunks.append((ts, vs))
    calls = []
    for _ in range(int(take())):
        calls.append([int(take()) for _ in range(10)])
    return min_delta, last_timestamp, chunks, calls


class Grid:
    def __init__(self):
        self.timestamps = None  # cell timestamps of the grid chunk, None: no chunk yet
        self.values = None
        self.counts = np.zeros(0, dtype=np.int64)
        self.max_count = 0


def cell_of(row, columns, direction, k):
    reverse = direction == 1 or (direction == 2 and row % 2 == 1)
    return row * columns + (columns - 1 - k if reverse else k)


def put(grid, x, ts, value, average):
    c = int(grid.counts[x])
    if not average or c == 0:
        grid.timestamps[x] = ts
        grid.values[x] = value
    else:
        grid.values[x] = value / (c + 1) + c / (c + 1) * grid.values[x]
    grid.counts[x] = c + 1
    grid.max_count = max(grid.max_count, c + 1)


def first_at_or_after(ts, lo, boundary):
    # Samples are in time order: numpy's binary search over the remaining part.
    return lo + int(np.searchsorted(ts[lo:], np.uint64(boundary), side="left"))


def grid_call(grid, source, min_delta, last_timestamp, call):
    start, delta, trigger, columns, mode, operation, new_chunk, row, rows, direction = call
    started = False
    if grid.timestamps is None or new_chunk or len(grid.counts) != rows * columns:
        grid.timestamps = np.zeros(0, dtype=np.uint64)
        grid.values = np.zeros(0)
        grid.counts = np.zeros(0, dtype=np.int64)
        grid.max_count = 0
        started = True
    cells = rows * columns
    old = len(grid.counts)
    if old < cells:
        grid.counts = np.concatenate([grid.counts, np.zeros(cells - old, dtype=np.int64)])
        grid.timestamps = np.concatenate([grid.timestamps, np.zeros(cells - old, dtype=np.uint64)])
        grid.values = np.concatenate([grid.values, np.full(cells - old, np.nan)])
    average = operation != 0

    def store(k, ts, value):
        put(grid, cell_of(row, columns, direction, k), ts, value, average)

    if min_delta == delta and (last_timestamp - start) % delta == 0:
        # The source lies on the grid.
        k = 0
        end = start + columns * delta
        for ts, vs in source:
            a = first_at_or_after(ts, 0, start)
            b = first_at_or_after(ts, a, end)
            for j in range(a, b):
                t = int(ts[j])
                while k < columns and start + k * delta < t:
                    k += 1
                if k < columns:
                    store(k, t, vs[j])
                k += 1
        return started

    h = delta // 2
    w0 = 0 if start < h else start - h
    w1 = w0 + columns * delta
    i = 0
    prev = None  # (timestamp, value)
    smallest = None
    mean = None
    joined = 0

    def add(value):
        nonlocal mean, joined
        mean = value if joined == 0 else mean * joined / (joined + 1) + value / (joined + 1)
        joined += 1

    def judge(u, nxt_t, nxt_v, extension):
        # extension: (timestamps, values) of the range from the next sample on
        nonlocal smallest
        if prev is None or prev[0] > u:
            return
        gap = nxt_t - prev[0]
        hole = smallest is not None and gap >= 2 * smallest
        smallest = gap if smallest is None else min(smallest, gap)
        if hole:
            return
        if joined > 0:
            for t, v in zip(*extension):
                if int(t) >= u + h:
                    break
                add(v)
            store(i, u, mean)
        elif mode == 2:
            v = prev[1] if gap == 0 else prev[1] + (nxt_v - prev[1]) * (u - prev[0]) / gap
            store(i, u, v)
        else:
            store(i, u, nxt_v if u - prev[0] > gap // 2 else prev[1])

    for ts, vs in source:
        if i >= columns:
            break
        n = len(ts)
        a = first_at_or_after(ts, 0, w0)
        b = first_at_or_after(ts, a, w1)
        if a != 0 and a != n:
            a -= 1
        if b != 0 and b != n:
            b += 1
        if a == b:
            if n == 0:
                continue
            if prev is None and b == n:
                prev = (int(ts[n - 1]), vs[n - 1])
            elif prev is not None and a == 0:
                while i < columns:
                    judge(start + i * delta, int(ts[0]), vs[0], ([], []))
                    i += 1
                    mean, joined = None, 0
                return started
            continue
        p = a
        while i < columns:
            u = start + i * delta
            number = 0
            while p < b and int(ts[p]) <= u:
                if number >= 3 and int(ts[p]) + h >= u:
                    add(vs[p])
                prev = (int(ts[p]), vs[p])
                p += 1
                number += 1
            if p == b:
                break
            judge(u, int(ts[p]), vs[p], (ts[p:b], vs[p:b]))
            i += 1
            mean, joined = None, 0
    return started


def main():
    min_delta, last_timestamp, chunks, calls = read_input(sys.argv[1])
    grid = Grid()
    out = []
    for call in calls:
        out.append("started %d" % (1 if grid_call(grid, chunks, min_delta, last_timestamp, call) else 0))
    for t, v, c in zip(grid.timestamps, grid.values, grid.counts):
        out.append("%d %s %d" % (int(t), "nan" if math.isnan(v) else repr(float(v)), int(c)))
    out.append("max %d" % grid.max_count)
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
