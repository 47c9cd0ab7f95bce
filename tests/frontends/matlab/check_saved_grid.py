#!/usr/bin/python3
"""Reads a saved data acquisition grid back with h5py (HDF5) or numpy (CSV) and compares it with the
grid that a qvDAQ read returned, which the Octave test wrote as raw little-endian arrays.

usage: check_saved_grid.py hdf5 FILE NODE EXPECTED ROWS COLS
       check_saved_grid.py csv FILE EXPECTED ROWS COLS
EXPECTED holds ROWS*COLS uint64 timestamps, then ROWS*COLS doubles, row after row. HDF5 datasets
must match bit for bit; CSV numbers carry six significant digits, timestamps all of theirs.
"""
import sys

import h5py
import numpy


def expected(path, rows, cols):
    raw = open(path, "rb").read()
    count = rows * cols
    timestamps = numpy.frombuffer(raw, dtype="<u8", count=count).reshape(rows, cols)
    values = numpy.frombuffer(raw, dtype="<f8", count=count, offset=8 * count).reshape(rows, cols)
    return timestamps, values


def check_hdf5(file, node, want_t, want_v):
    failures = []
    with h5py.File(file, "r") as f:
        for name, want in (("timestamp", want_t), ("value", want_v)):
            path = f"/000{node}/{name}"
            if path not in f:
                failures.append(f"missing dataset {path}")
                continue
            got = f[path][()]
            if got.shape != want.shape or got.dtype != want.dtype:
                failures.append(f"{path}: {got.shape} {got.dtype}, expected {want.shape} {want.dtype}")
            elif not numpy.array_equal(got.view(numpy.uint64), want.view(numpy.uint64)):
                failures.append(f"{path}: values differ")
    return failures


def check_csv(file, want_t, want_v):
    table = numpy.genfromtxt(file, delimiter=";", names=True, dtype=None, encoding="utf-8")
    if set(table.dtype.names) != {"chunk", "timestamp", "value"}:
        return [f"{file}: columns {table.dtype.names}"]
    failures = []
    if not numpy.array_equal(table["timestamp"].astype(numpy.uint64), want_t.reshape(-1)):
        failures.append(f"{file}: timestamps differ")
    if not numpy.allclose(table["value"], want_v.reshape(-1), rtol=5e-6, atol=0):
        failures.append(f"{file}: values differ")
    if numpy.any(table["chunk"] != 0):
        failures.append(f"{file}: more than one chunk")
    return failures


def main():
    kind = sys.argv[1]
    if kind == "hdf5":
        file, node, path, rows, cols = sys.argv[2:7]
        failures = check_hdf5(file, node, *expected(path, int(rows), int(cols)))
    else:
        file, path, rows, cols = sys.argv[2:6]
        failures = check_csv(file, *expected(path, int(rows), int(cols)))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
