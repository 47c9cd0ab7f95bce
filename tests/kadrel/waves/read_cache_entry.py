"""Reads a waveform cache entry with pyelftools and readelf, and prints what both agree on."""
import struct
import subprocess
import sys

from elftools.elf.elffile import ELFFile


def main(path):
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        assert elf.elfclass == 32 and elf.little_endian and elf["e_type"] == "ET_DYN", elf.header
        sections = {s.name: s.data() for s in elf.iter_sections() if s.name}
        names = [s.name for s in elf.iter_sections() if s.name]
    listing = subprocess.run(["readelf", "-S", "-W", path], check=True, capture_output=True, text=True).stdout
    for name in names:
        assert name in listing, (name, listing)
    channels = struct.unpack("<i", sections[".channels"])[0]
    data = sections[".data"]
    samples = struct.unpack("<%dd" % (len(data) // 8), data)
    print("sections", " ".join(names))
    print("format", sections[".format"].decode())
    print("file", sections[".file_name"].decode())
    print("channels", channels)
    print("marker_bits", " ".join(str(b) for b in sections[".marker_bits"]))
    print("samples", " ".join(repr(s) for s in samples))
    print("markers", " ".join(str(b) for b in sections[".marker"]))
    print("config", sections[".config"].decode())


main(sys.argv[1])
