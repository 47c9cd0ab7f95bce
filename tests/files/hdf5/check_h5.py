"""Reads an HDF5 file with h5py and checks it against the expectations given as JSON.

(a file) {"datasets": {path: [shape, dtype or null, values or null]}, "absent": [path],
 "attrs": {path: {name: value}}, "compound": {path: {member: offset}},
 "ramps": {path: [length, dtype, first, step]}}, a ramp being the 1-D values first + step * i
"""
import json
import sys

import h5py
import numpy


def main():
    path = sys.argv[1]
    with open(sys.argv[2]) as stream:
        expected = json.load(stream)
    failures = []
    with h5py.File(path, "r") as f:
        for name, (shape, dtype, values) in expected.get("datasets", {}).items():
            if name not in f:
                failures.append(f"missing dataset {name}")
                continue
            d = f[name]
            if list(d.shape) != shape:
                failures.append(f"{name}: shape {list(d.shape)} != {shape}")
            kind = h5py.check_string_dtype(d.dtype)
            got = "str" if kind is not None else str(d.dtype)
            if dtype is not None and got != dtype:
                failures.append(f"{name}: dtype {got} != {dtype}")
            if values is not None:
                data = d.asstr()[()] if kind is not None else d[()]
                data = numpy.asarray(data).tolist()
                if data != values:
                    failures.append(f"{name}: values {data} != {values}")
        for name, (length, dtype, first, step) in expected.get("ramps", {}).items():
            if name not in f:
                failures.append(f"missing dataset {name}")
                continue
            d = f[name]
            want = (first + step * numpy.arange(length, dtype=numpy.float64)).astype(dtype)
            if d.shape != (length,) or str(d.dtype) != dtype:
                failures.append(f"{name}: {d.shape} {d.dtype} != ({length},) {dtype}")
            elif not numpy.array_equal(d[()], want):
                wrong = numpy.flatnonzero(d[()] != want)
                failures.append(f"{name}: {wrong.size} values differ, the first at {wrong[0]}: "
                                f"{d[wrong[0]]} != {want[wrong[0]]}")
        for name in expected.get("absent", []):
            if name in f:
                failures.append(f"unexpected object {name}")
        for name, attrs in expected.get("attrs", {}).items():
            obj = f[name]
            for key, value in attrs.items():
                if key not in obj.attrs:
                    failures.append(f"{name}: missing attribute {key}")
                    continue
                got = obj.attrs[key]
                got = got.decode() if isinstance(got, bytes) else got
                if value is not None and got != value:
                    failures.append(f"{name}: attribute {key} {got!r} != {value!r}")
        for name, members in expected.get("compound", {}).items():
            dt = f[name].dtype
            offsets = {m: dt.fields[m][1] for m in dt.names}
            if offsets != members:
                failures.append(f"{name}: members {offsets} != {members}")
            if "size" in expected and dt.itemsize != expected["size"].get(name, dt.itemsize):
                failures.append(f"{name}: size {dt.itemsize}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
