"""Prints the node paths a save wrote, one a line, as read back from its sequence folder.

Usage: saved_nodes.py FORMAT FOLDER. HDF5 files are read by h5py (a group holding datasets is a
node; the numbered step groups are left out of its path); CSV by the structure description, checked
by xmllint, and Python's csv module on every file it lists; ZView and SXM by the readers of their
own tests, each file printed as the node's name in file names (the path, '/' as '_').
"""
import csv
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)


def hdf5(folder):
    import h5py

    nodes = set()
    for name in sorted(os.listdir(folder)):
        with h5py.File(os.path.join(folder, name), "r") as f:
            def visit(path, obj):
                if isinstance(obj, h5py.Dataset) and obj.size > 0:
                    parts = path.split("/")[1:-1]
                    nodes.add("/" + "/".join(parts))
            f.visititems(visit)
    return nodes


def csv_nodes(folder):
    structure = os.path.join(folder, "structure.xml")
    subprocess.run(["xmllint", "--noout", structure], check=True)
    nodes = set()
    for node in ElementTree.parse(structure).getroot().iter("node"):
        files = (node.findtext("files") or "").split()
        rows = 0
        for name in files:
            if not os.path.exists(os.path.join(folder, name)):
                continue  # a node without samples is listed with the file it would have had
            with open(os.path.join(folder, name), newline="") as stream:
                rows += sum(1 for _ in csv.reader(stream, delimiter=";"))
        if files and rows > 0:
            nodes.add(node.get("key"))
    # Data files the description leaves out count as their node's name in file names.
    listed = {name for node in ElementTree.parse(structure).getroot().iter("node")
              for tag in ("files", "header_files") for name in (node.findtext(tag) or "").split()}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".csv") and name not in listed:
            with open(os.path.join(folder, name), newline="") as stream:
                if sum(1 for _ in csv.reader(stream, delimiter=";")) > 0:
                    nodes.add(name.rsplit("_", 1)[0].removesuffix("_header"))
    return nodes


def checked_stems(folder, reader):
    nodes = set()
    for name in sorted(os.listdir(folder)):
        subprocess.run(["/usr/bin/python3", reader, os.path.join(folder, name)], check=True,
                       stdout=subprocess.DEVNULL)
        nodes.add(name.rsplit("_", 1)[0])
    return nodes


def main():
    format, folder = sys.argv[1], sys.argv[2]
    if format == "hdf5":
        nodes = hdf5(folder)
    elif format == "csv":
        nodes = csv_nodes(folder)
    elif format == "zview":
        nodes = checked_stems(folder, os.path.join(TESTS, "zview", "read_zview.py"))
    elif format == "sxm":
        nodes = checked_stems(folder, os.path.join(TESTS, "sxm", "read_sxm.py"))
    else:
        sys.exit("unknown format " + format)
    for node in sorted(nodes):
        print(node)


if __name__ == "__main__":
    main()
