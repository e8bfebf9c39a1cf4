#!/usr/bin/env python3
"""Keyed archives against Python's plistlib, an independent reader and writer of binary lists.

  keyed_archive_interop.py check ARCHIVE EXPECTED
      Reads ARCHIVE (a keyed archive) with plistlib, checks its layout ("$archiver", "$version",
      "$top", "$objects" beginning with "$null", class records), that no string and no record of a
      class of ours is stored twice, and that it decodes to the plain list EXPECTED. Records of
      classes other than the property-list ones decode to dictionaries of their keys plus "class";
      nil values are left out.
  keyed_archive_interop.py build ARCHIVE EXPECTED
      Writes a keyed archive made here, in the standard layout, and the plain list of the values it
      holds, both binary.
Exits non-zero with a message on stderr when a check fails.
"""
import datetime
import plistlib
import sys

EPOCH = datetime.datetime(2001, 1, 1)
BUILTIN = {"NSArray", "NSMutableArray", "NSDictionary", "NSMutableDictionary", "NSDate", "NSData",
           "NSMutableData"}


class Bad(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Bad(message)


def decode_archive(archive):
    expect(isinstance(archive, dict), "the archive is not a dictionary")
    expect(archive.get("$archiver") == "NSKeyedArchiver", "bad $archiver")
    expect(archive.get("$version") == 100000, "bad $version")
    top = archive.get("$top")
    expect(isinstance(top, dict) and isinstance(top.get("root"), plistlib.UID), "bad $top")
    objects = archive.get("$objects")
    expect(isinstance(objects, list) and objects and objects[0] == "$null", "bad $objects")

    strings = [o for o in objects[1:] if isinstance(o, str)]
    expect(len(strings) == len(set(strings)), "a string is stored twice")

    def class_name(record):
        ref = record.get("$class")
        expect(isinstance(ref, plistlib.UID) and 0 < ref.data < len(objects), "bad $class reference")
        cls = objects[ref.data]
        expect(isinstance(cls, dict) and isinstance(cls.get("$classname"), str), "bad class record")
        chain = cls.get("$classes")
        expect(isinstance(chain, list) and chain and chain[0] == cls["$classname"]
               and all(isinstance(c, str) for c in chain), "bad $classes")
        return cls["$classname"]

    ours = [repr(sorted((k, repr(v)) for k, v in o.items())) for o in objects
            if isinstance(o, dict) and "$class" in o and class_name(o) not in BUILTIN]
    expect(len(ours) == len(set(ours)), "a record of ours is stored twice")

    memo = {}

    def decode(ref):
        expect(isinstance(ref, plistlib.UID) and ref.data < len(objects), "bad reference %r" % (ref,))
        if ref.data == 0:
            return None
        if ref.data in memo:
            return memo[ref.data]
        entry = objects[ref.data]
        if not isinstance(entry, dict):
            expect(isinstance(entry, (str, int, float, bytes)), "bad entry %r" % (entry,))
            return entry
        name = class_name(entry)
        if name in ("NSArray", "NSMutableArray"):
            value = [decode(r) for r in entry["NS.objects"]]
        elif name in ("NSDictionary", "NSMutableDictionary"):
            keys, items = entry["NS.keys"], entry["NS.objects"]
            expect(len(keys) == len(items), "NS.keys and NS.objects differ")
            value = {decode(k): decode(v) for k, v in zip(keys, items)}
        elif name == "NSDate":
            value = EPOCH + datetime.timedelta(seconds=entry["NS.time"])
        elif name in ("NSData", "NSMutableData"):
            value = entry["NS.data"]
        else:
            memo[ref.data] = None  # a reference back to a record being decoded reads as nil here
            value = {"class": name}
            for key, item in entry.items():
                if key == "$class":
                    continue
                item = decode(item) if isinstance(item, plistlib.UID) else item
                if item is not None:
                    value[key[1:] if key.startswith("$$") else key] = item
        memo[ref.data] = value
        return value

    return decode(top["root"])


class MutableBytes(bytes):
    """Bytes written as an NSMutableData record instead of a plain data entry."""


class MutableString(str):
    """A string written as an NSMutableString record instead of a plain string entry."""


def encode_archive(root):
    objects = ["$null"]
    ids = {}
    classes = {}

    def class_ref(name, chain):
        if name not in classes:
            objects.append({"$classname": name, "$classes": chain})
            classes[name] = plistlib.UID(len(objects) - 1)
        return classes[name]

    def encode(value):
        if value is None:
            return plistlib.UID(0)
        key = ("s", value) if type(value) is str else ("id", id(value))
        if key in ids:
            return ids[key]
        objects.append(None)
        uid = plistlib.UID(len(objects) - 1)
        ids[key] = uid
        if isinstance(value, list):
            record = {"$class": class_ref("NSMutableArray", ["NSMutableArray", "NSArray", "NSObject"]),
                      "NS.objects": [encode(v) for v in value]}
        elif isinstance(value, dict):
            record = {"$class": class_ref("NSMutableDictionary",
                                          ["NSMutableDictionary", "NSDictionary", "NSObject"]),
                      "NS.keys": [encode(k) for k in value], "NS.objects": [encode(v) for v in value.values()]}
        elif isinstance(value, datetime.datetime):
            record = {"$class": class_ref("NSDate", ["NSDate", "NSObject"]),
                      "NS.time": (value - EPOCH).total_seconds()}
        elif isinstance(value, MutableString):
            record = {"$class": class_ref("NSMutableString", ["NSMutableString", "NSString", "NSObject"]),
                      "NS.string": str(value)}
        elif isinstance(value, MutableBytes):
            record = {"$class": class_ref("NSMutableData", ["NSMutableData", "NSData", "NSObject"]),
                      "NS.data": bytes(value)}
        else:
            record = value
        objects[uid.data] = record
        return uid

    top = encode(root)
    return {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": {"root": top}, "$objects": objects}


def plain(value):
    if isinstance(value, MutableBytes):
        return bytes(value)
    if isinstance(value, MutableString):
        return str(value)
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def built_value():
    shared = ["shared", 1, 2.5]
    return {
        "title": "Fête — 日本 🎞",
        "subtitle": MutableString("mutable ✓"),
        "shared once": shared,
        "shared twice": shared,
        "numbers": [0, -1, 2 ** 63 - 1, -2 ** 63, 0.1, -1e300, True, False],
        "data": [b"", b"\x00\x01\xff", MutableBytes(b"mutable \x00 bytes")],
        "when": EPOCH + datetime.timedelta(seconds=123456789.5),
        "nested": {"$dollar": {"deeper": [[], {}]}},
    }


def same(a, b):
    """Equality that also tells bools from integers and integers from reals."""
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def main(argv):
    if len(argv) != 4 or argv[1] not in ("check", "build"):
        print(__doc__, file=sys.stderr)
        return 2
    command, archive_path, expected_path = argv[1:]
    if command == "build":
        value = built_value()
        with open(archive_path, "wb") as f:
            plistlib.dump(encode_archive(value), f, fmt=plistlib.FMT_BINARY, sort_keys=False)
        with open(expected_path, "wb") as f:
            plistlib.dump(plain(value), f, fmt=plistlib.FMT_BINARY)
        return 0
    with open(archive_path, "rb") as f:
        archive = plistlib.load(f)
    with open(expected_path, "rb") as f:
        expected = plistlib.load(f)
    try:
        decoded = decode_archive(archive)
    except (Bad, KeyError, TypeError) as e:
        print("bad archive: %s" % e, file=sys.stderr)
        return 1
    if not same(decoded, expected):
        print("decoded %r\nexpected %r" % (decoded, expected), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
