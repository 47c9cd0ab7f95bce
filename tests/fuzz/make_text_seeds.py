"""Writes seeds for the fuzz targets that read texts.

  make_text_seeds.py path_parsing DIR        node paths with signals, and a list with a pattern
  make_text_seeds.py discovery_datagram DIR  discovery answers as a socket hands them over
  make_text_seeds.py kadrel_parser DIR       sequencer programs
  make_text_seeds.py csv_reader DIR          waveform files in each layout"""

import sys

import seed_files

ANSWER = (
    '{"request":"qv-discovery-answer","version":"3","id":"h-1","origin":"10.0.0.1","servers":[{"uid":"ds-1",'
    '"type":"dataserver","addresses":["10.0.0.5"],"port":"8004","apiVersion":6,"devices":[{"serial":"DEV3456",'
    '"type":"DORNIKLI","interfaces":["PCIe","USB,1GbE"],"connected":"PCIe","connectedServerUid":"ds-1",'
    '"available":"+001","owner":"None","status":"free","statusFlags":"-2","options":"MF\\nMD","minServRev":"0",'
    '"lastRefresh":"9223372036854775807"}]}],"devices":[{"serial":"DEV8000"}]}')

SEEDS = {
    "path_parsing": {
        "signal": "/dev12/demods/0/sample.r.avg.fft",
        "index": "/dev8/demods/0/sample,/dev8/demods/1/sample/dev8/demods/*/sample",
    },
    "csv_reader": {
        "columns": "0.5,1,-0.25\n0.25,0,0.5\n-1,1,1\n",
        "markers": "0.5 1\n-0.5 0\n1 3\n",
        "integers": "8191\n-8192\n0\n100\n",
        "rows": "0.1;0.2;0.3;0.4\n",
    },
    "kadrel_parser": {
        "program": "// a program\nconst N = 4;\nvar i = 0;\nwave w = gauss(1024, 512, 100);\n"
                   "void f(var a) { setUserReg(0, a); }\n"
                   "repeat (N) { playWave(1, w); waitWave(); }\n"
                   "while (i < 10) { if (i == 3) { f(i); } else { i += 1; } }\n"
                   "switch (i) { case 0: wait(10); default: wait(20); }\n",
        "literals": "cvar x = 0b1011 + 0x1F * 1.5e3 - 'text' ;\n/* unclosed",
    },
    "discovery_datagram": {
        "answer": ANSWER,
        "line_feeds": '{"id":"a\\"b\n","servers":[{"uid":"x\ny"}]}',
    },
}


def main(kind, out):
    seed_files.write(out, SEEDS[kind])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
