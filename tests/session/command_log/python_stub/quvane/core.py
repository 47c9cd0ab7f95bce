"""Stands in for the Python API: appends each call, as a JSON array, to the file named by
QV_STUB_CALLS. Complex numbers are written as {"re": ..., "im": ...}."""

import json
import os


def _plain(value):
    if isinstance(value, complex):
        return {"re": value.real, "im": value.imag}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def _record(name, args):
    with open(os.environ["QV_STUB_CALLS"], "a", encoding="utf-8") as calls:
        calls.write(json.dumps([name] + [_plain(a) for a in args]) + "\n")


class qvDAQServer:
    def __init__(self, *args):
        _record("qvDAQServer", args)

    def __getattr__(self, name):
        return lambda *args: _record(name, args)
