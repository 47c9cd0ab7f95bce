#!/usr/bin/python3
"""Fails when a linked program or library holds a function whose unwind entry the search table
hides, so that an exception thrown through it ends the program instead of reaching its handler.

The unwinder finds a function's frame description through the binary search table of
.eh_frame_hdr, which keeps one entry per start address. A compiler may leave an empty piece of a
function (a cold part that lost all its code) at the start address of another; a linker that keeps
the empty piece's entry in the table makes the other function's frames unwindable.

  check_unwind_tables.py PATH...   (files, or folders searched for programs and shared objects)
"""
import bisect
import mmap
import os
import struct
import sys

ELF_MAGIC = b"\x7fELF"


def sections(image):
    """Maps section names to (address, file offset, size) for a 64-bit little-endian ELF image."""
    if image[:4] != ELF_MAGIC or image[4] != 2 or image[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", image, shoff + i * shentsize) for i in range(shnum)]
    names_offset = headers[shstrndx][4]
    result = {}
    for name, _type, _flags, address, offset, size in headers:
        end = image.find(b"\0", names_offset + name)
        result[image[names_offset + name:end].decode()] = (address, offset, size)
    return result


def uleb(data, i):
    value = shift = 0
    while True:
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def encoded(data, i, encoding, address):
    """Reads a pointer of the given DW_EH_PE encoding at data[i] (which lies at `address`)."""
    form = encoding & 0x0F
    if form == 0x0B:
        value, size = struct.unpack_from("<i", data, i)[0], 4
    elif form == 0x03:
        value, size = struct.unpack_from("<I", data, i)[0], 4
    elif form in (0x00, 0x04):
        value, size = struct.unpack_from("<Q", data, i)[0], 8
    elif form == 0x0C:
        value, size = struct.unpack_from("<q", data, i)[0], 8
    else:
        raise ValueError("pointer encoding 0x%02x is not handled" % encoding)
    if encoding & 0x70 == 0x10:
        value += address
    return value, i + size


def frame_descriptions(image, eh_frame):
    """Yields (start, length, address of the record) of every frame description in .eh_frame."""
    address, offset, size = eh_frame
    data = image[offset:offset + size]
    cie_encodings = {}
    i = 0
    while i + 4 <= len(data):
        length, = struct.unpack_from("<I", data, i)
        if length == 0:
            break
        if length == 0xFFFFFFFF:
            raise ValueError("64-bit frame records are not handled")
        record, body = i, i + 4
        cie_id, = struct.unpack_from("<I", data, body)
        if cie_id == 0:
            cie_encodings[record] = cie_pointer_encoding(data, body + 4)
        else:
            cie = body - cie_id
            start, j = encoded(data, body + 4, cie_encodings[cie], address + body + 4)
            span, _ = encoded(data, j, cie_encodings[cie] & 0x0F, address + j)
            yield start, span, address + record
        i = body + length


def cie_pointer_encoding(data, i):
    version = data[i]
    i += 1
    end = data.index(b"\0", i)
    augmentation = data[i:end].decode()
    i = end + 1
    if "eh" in augmentation:
        i += 8
    _, i = uleb(data, i)  # code alignment
    _, i = uleb(data, i)  # data alignment (signed, unused here)
    if version == 1:
        i += 1
    else:
        _, i = uleb(data, i)
    encoding = 0x00
    if augmentation.startswith("z"):
        _, i = uleb(data, i)
        for letter in augmentation[1:]:
            if letter == "R":
                encoding = data[i]
                i += 1
            elif letter == "P":
                i = encoded(data, i + 1, data[i] & 0x7F, 0)[1]
            elif letter == "L":
                i += 1
    return encoding


def search_table(image, eh_frame_hdr):
    """Returns the sorted (start, record address) pairs of the .eh_frame_hdr search table."""
    address, offset, size = eh_frame_hdr
    data = image[offset:offset + size]
    _version, frame_encoding, count_encoding, table_encoding = data[:4]
    if table_encoding != 0x3B:
        raise ValueError("search table encoding 0x%02x is not handled" % table_encoding)
    _, i = encoded(data, 4, frame_encoding, address + 4)
    count, i = encoded(data, i, count_encoding, address + i)
    return [(address + start, address + record)
            for start, record in struct.iter_unpack("<ii", data[i:i + 8 * count])]


def hidden_functions(path):
    """Returns the start addresses of functions that the search table does not lead to."""
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as image:
        found = sections(image)
        if ".eh_frame" not in found or ".eh_frame_hdr" not in found:
            return []
        descriptions = {record: (start, span)
                        for start, span, record in frame_descriptions(image, found[".eh_frame"])}
        table = search_table(image, found[".eh_frame_hdr"])
    starts = [start for start, _ in table]
    hidden = []
    for start, span in descriptions.values():
        if span == 0:
            continue
        k = bisect.bisect_right(starts, start) - 1
        entry_start, entry_span = descriptions.get(table[k][1], (0, 0)) if k >= 0 else (0, 0)
        if not entry_start <= start < entry_start + entry_span:
            hidden.append(start)
    return sorted(hidden)


def linked_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                for name in sorted(names):
                    yield from linked_file(os.path.join(folder, name))
        else:
            yield path


def linked_file(path):
    """Yields `path` when it is an ELF program or shared object (not an object file)."""
    if os.path.islink(path) or not os.path.isfile(path) or path.endswith((".o", ".a")):
        return
    with open(path, "rb") as f:
        header = f.read(18)
    if header[:4] == ELF_MAGIC and len(header) == 18 and struct.unpack_from("<H", header, 16)[0] in (2, 3):
        yield path


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    checked = failed = 0
    for path in linked_files(sys.argv[1:]):
        checked += 1
        hidden = hidden_functions(path)
        if hidden:
            failed += 1
            print("%s: %d functions cannot be unwound through, the first at 0x%x"
                  % (path, len(hidden), hidden[0]))
    if checked == 0:
        sys.exit("no programs or shared objects found in %s" % " ".join(sys.argv[1:]))
    print("%d programs and shared objects checked, %d with hidden unwind entries" % (checked, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
