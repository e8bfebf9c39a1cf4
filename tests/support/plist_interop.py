#!/usr/bin/env python3
"""Converts between property-list files (read and written by Python's plistlib) and a canonical,
type-tagged JSON text, so that tests can compare another implementation's values with plistlib's.

  plist_interop.py to-json PLIST...         prints the canonical JSON of each list, a line each;
                                            ["refused"] for a list plistlib refuses
  plist_interop.py from-json JSON OUT FMT   writes the JSON's value to OUT as FMT ("xml" or "binary")

Canonical form: every value is [tag, payload]; strings, keys and data are hex of their (UTF-8)
bytes, integers are decimal text, reals the hex of their IEEE-754 bits ("nan" for any NaN), dates
whole microseconds since 2001-01-01 UTC, dictionaries lists of [key, value] in key byte order.
"""
import datetime
import json
import math
import plistlib
import struct
import sys

EPOCH = datetime.datetime(2001, 1, 1)
MICROSECOND = datetime.timedelta(microseconds=1)


def canonical(v):
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, int):
        return ["int", str(v)]
    if isinstance(v, float):
        return ["real", "nan" if math.isnan(v) else struct.pack(">d", v).hex()]
    if isinstance(v, str):
        return ["str", v.encode("utf-8").hex()]
    if isinstance(v, bytes):
        return ["data", v.hex()]
    if isinstance(v, datetime.datetime):
        if v.tzinfo is not None:
            v = v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return ["date", str((v - EPOCH) // MICROSECOND)]
    if isinstance(v, plistlib.UID):
        return ["uid", str(v.data)]
    if isinstance(v, list):
        return ["array", [canonical(x) for x in v]]
    if isinstance(v, dict):
        items = sorted((k.encode("utf-8"), x) for k, x in v.items())
        return ["dict", [[k.hex(), canonical(x)] for k, x in items]]
    raise TypeError("no canonical form for %r" % type(v))


def value(c):
    tag, payload = c
    if tag == "bool":
        return payload
    if tag == "int":
        return int(payload)
    if tag == "real":
        return math.nan if payload == "nan" else struct.unpack(">d", bytes.fromhex(payload))[0]
    if tag == "str":
        return bytes.fromhex(payload).decode("utf-8")
    if tag == "data":
        return bytes.fromhex(payload)
    if tag == "date":
        return EPOCH + int(payload) * MICROSECOND
    if tag == "uid":
        return plistlib.UID(int(payload))
    if tag == "array":
        return [value(x) for x in payload]
    if tag == "dict":
        return {bytes.fromhex(k).decode("utf-8"): value(x) for k, x in payload}
    raise ValueError("unknown tag %r" % tag)


def main(argv):
    if len(argv) >= 3 and argv[1] == "to-json":
        for path in argv[2:]:
            with open(path, "rb") as f:
                try:
                    result = canonical(plistlib.load(f))
                except Exception:  # plistlib raises several kinds for a list it cannot read
                    result = ["refused"]
            print(json.dumps(result, separators=(",", ":")))
        return 0
    if len(argv) == 5 and argv[1] == "from-json":
        with open(argv[2]) as f:
            v = value(json.load(f))
        fmt = {"xml": plistlib.FMT_XML, "binary": plistlib.FMT_BINARY}[argv[4]]
        with open(argv[3], "wb") as f:
            plistlib.dump(v, f, fmt=fmt, sort_keys=True)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
