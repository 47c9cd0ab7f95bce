"""Checks the values a save wrote against expectations, as read back from its sequence folder.

Usage: saved_values.py FORMAT FOLDER EXPECTATIONS. The expectations are a JSON list of nodes, each
{"path": node path, "fields": [{"at": where the field lies, "values": [...]}]}. Prints one line per
node: the path, a tab, and "ok" or what differs. HDF5 files are read by h5py: "at" names a dataset
of the node's group in the file's first step group. CSV files by Python's csv module: "at" names a
column, or the name of a signal's line; "name:real" and "name:imag" take the parts of "(re,im)".
"""
import csv
import json
import os
import sys
import xml.etree.ElementTree as ElementTree


def equal(got, want):
    if isinstance(want, str) or isinstance(got, str):
        return got == want
    if isinstance(got, int) and isinstance(want, int):
        return got == want
    return float(got) == float(want)


def same(got, want):
    return len(got) == len(want) and all(equal(g, w) for g, w in zip(got, want))


def flat(values):
    if isinstance(values, list):
        return [v for item in values for v in flat(item)]
    return [values]


def hdf5_values(folder):
    import h5py
    import numpy

    files = sorted(name for name in os.listdir(folder) if name.endswith(".h5"))
    handle = h5py.File(os.path.join(folder, files[0]), "r")

    def read(path, at):
        name = "/000" + path + "/" + at
        if name not in handle:
            return None
        d = handle[name]
        if h5py.check_string_dtype(d.dtype) is not None:
            return flat(numpy.asarray(d.asstr()[()]).tolist())
        return flat(numpy.asarray(d[()]).tolist())

    return read


def number(text):
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return None


def complex_parts(text):
    if not (text.startswith("(") and text.endswith(")")):
        return None
    real, _, imag = text[1:-1].partition(",")
    return number(real), number(imag)


def csv_node_files(folder):
    """Node path to its data files: the structure description's, or by the file names."""
    files = {}
    structure = ElementTree.parse(os.path.join(folder, "structure.xml")).getroot()
    for node in structure.iter("node"):
        files[node.get("key")] = (node.findtext("files") or "").split()
    return files


def csv_fields(path, names):
    """Column or signal name to the values of every data line, in order."""
    fields = {}
    for name in names:
        with open(name, newline="") as stream:
            rows = list(csv.reader(stream, delimiter=";"))
        header = list(rows[0])
        while header and header[-1] == "":
            header.pop()
        for row in rows[1:]:
            count = number(row[2]) if len(row) > 3 else None
            if (len(row) != len(header) and isinstance(count, int) and len(row) == 4 + count
                    and number(row[3]) is None):
                # A signal's line: the record's timestamp, its length, its name and its values.
                fields.setdefault(row[3], []).extend(row[4:])
                stamps = fields.setdefault("timestamp", [])
                if not stamps or stamps[-1] != row[1]:
                    stamps.append(row[1])
                continue
            for k, column in enumerate(header):
                # The last column takes the rest of the line (a vector's or a wave's values).
                cells = row[k:] if k == len(header) - 1 else row[k:k + 1]
                fields.setdefault(column, []).extend(cells)
    return fields


def csv_values(folder):
    listed = csv_node_files(folder)
    cache = {}

    def files_of(path):
        stem = path[1:].replace("/", "_")
        found = [os.path.join(folder, name) for name in listed.get(path, [])]
        if not found:
            found = sorted(os.path.join(folder, name) for name in os.listdir(folder)
                           if name.startswith(stem + "_") and name[len(stem) + 1:-4].isdigit()
                           and name.endswith(".csv"))
        return [name for name in found if os.path.exists(name)]

    def read(path, at):
        if path not in cache:
            names = files_of(path)
            cache[path] = csv_fields(path, names) if names else None
        fields = cache[path]
        if fields is None:
            return None
        name, _, part = at.partition(":")
        if name not in fields:
            return None
        cells = fields[name]
        if part:
            parts = [complex_parts(cell) for cell in cells]
            if any(p is None for p in parts):
                return None
            return [p[0] if part == "real" else p[1] for p in parts]
        return [number(cell) if number(cell) is not None else cell for cell in cells]

    return read


def main():
    format, folder, expectations = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(expectations) as stream:
        nodes = json.load(stream)
    read = hdf5_values(folder) if format == "hdf5" else csv_values(folder)
    for node in nodes:
        wrong = []
        for field in node["fields"]:
            got = read(node["path"], field["at"])
            if got is None:
                wrong.append(field["at"] + " missing")
            elif not same(got, field["values"]):
                wrong.append(f"{field['at']} {got} != {field['values']}")
        print(node["path"] + "\t" + ("ok" if not wrong else "; ".join(wrong)))


if __name__ == "__main__":
    main()
