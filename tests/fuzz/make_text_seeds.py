"""Writes seeds for the fuzz targets that read texts.

  make_text_seeds.py path_parsing DIR        node paths with signals, and a list with a pattern
  make_text_seeds.py discovery_datagram DIR  discovery answers as a socket hands them over
  make_text_seeds.py kadrel_parser DIR       sequencer programs
  make_text_seeds.py csv_reader DIR          waveform files in each layout
  make_text_seeds.py waveform_files DIR      text and binary waveform files behind their choice byte
  make_text_seeds.py settings_xml DIR        device settings files behind their choice byte"""

import sys

import seed_files

ANSWER = (
    '{"request":"qv-discovery-answer","version":"3","id":"h-1","origin":"10.0.0.1","servers":[{"uid":"ds-1",'
    '"type":"dataserver","addresses":["10.0.0.5"],"port":"8004","apiVersion":6,"devices":[{"serial":"DEV3456",'
    '"type":"DORNIKLI","interfaces":["PCIe","USB,1GbE"],"connected":"PCIe","connectedServerUid":"ds-1",'
    '"available":"+001","owner":"None","status":"free","statusFlags":"-2","options":"MF\\nMD","minServRev":"0",'
    '"lastRefresh":"9223372036854775807"}]}],"devices":[{"serial":"DEV8000"}]}')

SETTINGS = """<?xml version="1.0" encoding="utf-8"?>
<settings format="6">
  <head><version>23.2</version><revision>41338</revision><modified>1700000000</modified></head>
  <deviceSettings deviceType="DORNIKLI" deviceSerial="dev1234">
    <options><option>MF</option><option>PID</option><option>DEMOD</option></options>
    <nodes>
      <demods><ch0><rate>1000</rate><order>4</order></ch0><ch1><complexoffset complextype="double">
        <real>0.5</real><imag>-0.25</imag></complexoffset></ch1></demods>
      <extrefs><ch0><enable>1</enable><demodselect>2</demodselect></ch0></extrefs>
      <sigouts><ch0><autorange>1</autorange><amplitudes><ch3>0.10000000000000001</ch3></amplitudes></ch0></sigouts>
      <calibration><ch0><gains vectortype="double">1,2,,3</gains><words vectortype="uint16">1,65535</words>
        <name vectortype="6">abc</name><iq vectortype="complex_double">1|2,0.5|-1</iq></ch0></calibration>
      <features><serial>nan</serial></features>
    </nodes>
  </deviceSettings>
</settings>
"""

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
    # Choice byte: device type index in bits 0-2, extension (.csv .txt .bin .wave) in bits 3-4.
    "waveform_files": {
        "columns": "\x00" + "0.5,1,-0.25\n0.25,0,0.5\n-1,1,1\n",
        "time_column": "\x0c% Time (s), a, b\n0, 0.1, 0.2\n1, 0.3, 0.4\n",
        "pairs": "\x01% Time (s)\n-1 0.5\n1 0.6\n-1 0.7\n1 0.8\n",
        "integers": "\x09" + "8191\n-8192\n0\n100\n",
        "binary": b"\x14" + bytes([0xFC, 0x7F, 0x01, 0x80, 0x03, 0x00, 0x77]),
        "wave": b"\x1d" + bytes(range(64)),
    },
    # Choice byte: device type in bits 0-1, options in bits 2-3.
    "settings_xml": {
        "dornikli_pid": "\x04" + SETTINGS,
        "brixo_pll": "\x09" + SETTINGS.replace("DORNIKLI", "BRIXOLI"),
        "by_serial": "\x0e" + SETTINGS.replace("DORNIKLI", "OTHER"),
        "device_top": "\x00" + SETTINGS[SETTINGS.index("  <deviceSettings"):SETTINGS.index("</settings>")],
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
