#!/usr/bin/env python3
"""Archives of attributed text against Python's plistlib, which knows nothing of our reader.

  attributed_text_interop.py runs ARCHIVE OUT
      Reads the keyed archive ARCHIVE (root an NSAttributedString), decodes "NSAttributeInfo" on
      its own (LEB128 pairs of run length and dictionary index) and writes OUT, a binary list:
      {"utf16Length": length of "NSString" in UTF-16 units, "runs": [[length, index], ...],
       "dictionaries": number of attribute dictionaries}.
  attributed_text_interop.py build ARCHIVE
      Writes, by hand, the archive of "abcd" whose four runs carry: a colour in calibrated RGB
      without alpha ("NSRGB" "0.2 0.4 0.6"), a grey ("NSWhite" "0.5"), a catalogue colour whose
      fallback is device RGB red, and a shadow with "NSShadowVert" 3 and no colour.
Exits non-zero with a message on stderr when something is not as expected.
"""
import plistlib
import sys

UID = plistlib.UID


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(1)


def leb128_pairs(data):
    numbers, value, shift = [], 0, 0
    for byte in data:
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            numbers.append(value)
            value, shift = 0, 0
    if shift:
        fail("NSAttributeInfo ends inside a number")
    if len(numbers) % 2:
        fail("NSAttributeInfo holds an odd count of numbers")
    return [[numbers[i], numbers[i + 1]] for i in range(0, len(numbers), 2)]


def runs(archive_path, out_path):
    with open(archive_path, "rb") as f:
        archive = plistlib.load(f)
    objects = archive["$objects"]
    root = objects[archive["$top"]["root"].data]
    cls = objects[root["$class"].data]["$classname"]
    if cls not in ("NSAttributedString", "NSMutableAttributedString"):
        fail("the root is a %s" % cls)
    text = objects[root["NSString"].data]
    if isinstance(text, dict):
        text = text["NS.string"]
    attributes = objects[root["NSAttributes"].data]
    info = root.get("NSAttributeInfo")
    if isinstance(info, UID):
        info = objects[info.data]
        if isinstance(info, dict):
            info = info["NS.data"]
    count = len(attributes["NS.objects"]) if "NS.objects" in attributes and "NS.keys" not in attributes else 1
    result = {"utf16Length": len(text.encode("utf-16-le")) // 2,
              "runs": leb128_pairs(info) if info is not None else [],
              "dictionaries": count}
    with open(out_path, "wb") as f:
        plistlib.dump(result, f, fmt=plistlib.FMT_BINARY)


def build(archive_path):
    objects = ["$null"]

    def add(entry):
        objects.append(entry)
        return UID(len(objects) - 1)

    def cls(name, chain):
        return add({"$classname": name, "$classes": chain})

    color_class = cls("NSColor", ["NSColor", "NSObject"])
    dictionary_class = cls("NSDictionary", ["NSDictionary", "NSObject"])
    array_class = cls("NSArray", ["NSArray", "NSObject"])
    shadow_class = cls("NSShadow", ["NSShadow", "NSObject"])
    string_class = cls("NSAttributedString", ["NSAttributedString", "NSObject"])

    rgb = add({"$class": color_class, "NSColorSpace": 1, "NSRGB": b"0.2 0.4 0.6\0"})
    grey = add({"$class": color_class, "NSColorSpace": 3, "NSWhite": b"0.5\0"})
    red = add({"$class": color_class, "NSColorSpace": 2, "NSRGB": b"1 0 0\0"})
    catalogue = add({"$class": color_class, "NSColorSpace": 6, "NSCatalogName": add("System"),
                     "NSColorName": add("textColor"), "NSColor": red})
    shadow = add({"$class": shadow_class, "NSShadowHoriz": 2.0, "NSShadowVert": 3.0, "NSShadowBlurRadius": 1.0})
    color_key, shadow_key = add("NSColor"), add("NSShadow")

    def dictionary(key, value):
        return add({"$class": dictionary_class, "NS.keys": [key], "NS.objects": [value]})

    dictionaries = [dictionary(color_key, rgb), dictionary(color_key, grey), dictionary(color_key, catalogue),
                    dictionary(shadow_key, shadow)]
    attributes = add({"$class": array_class, "NS.objects": dictionaries})
    info = bytes([1, 0, 1, 1, 1, 2, 1, 3])
    root = add({"$class": string_class, "NSString": add("abcd"), "NSAttributes": attributes,
                "NSAttributeInfo": add(info)})
    archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": objects}
    with open(archive_path, "wb") as f:
        plistlib.dump(archive, f, fmt=plistlib.FMT_BINARY)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "runs":
        runs(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "build":
        build(sys.argv[2])
    else:
        fail(__doc__)
