#!/usr/bin/env python3
"""Writes slideshow packages with Python's plistlib, independently of our writer, and compares what
our writer makes of them.

  make_plistlib_package.py write PACKAGE [--format xml|binary] [--slides N]
      PACKAGE/Slideshow.plist holding every key of every model class, in the kinds our writer uses
      ("{x, y}" point strings, integers and reals where it writes them), with stored media properties
      that count as loaded, so reading it repairs and reloads nothing. With --slides, a show of N
      slides of the same kinds (for the benchmark). The media files themselves are not written.
  make_plistlib_package.py compare EXPECTED ACTUAL
      exit 0 when ACTUAL (a list our writer wrote) equals EXPECTED but for "applicationVersion" and
      "languageCode"; keyed archives and RTFD data are compared decoded, and a snippet description,
      which gets a fresh uuid in its archive and a revision one higher at each write, accordingly.
      Prints every difference otherwise.
"""
import datetime
import plistlib
import struct
import sys
import uuid as uuidlib

FORMATS = {"xml": plistlib.FMT_XML, "binary": plistlib.FMT_BINARY}


def new_uuid():
    return str(uuidlib.uuid4()).upper()


def element(**fields):
    """The keys every model element writes, then the class's own."""
    d = {"version": 1, "uuid": new_uuid(), "locked": False}
    d.update(fields)
    return d


def point(x, y):
    return "{%s, %s}" % (number(x), number(y))


def number(x):
    """A number as our point strings write it: the shortest form, whole numbers without a fraction."""
    return str(int(x)) if float(x).is_integer() else repr(float(x))


def color(r, g, b, a=1.0):
    return element(red=float(r), green=float(g), blue=float(b), alpha=float(a))


def transform(x=0.0, y=0.0, zoom=1.0, rotation=0.0):
    return element(position=point(x, y), zoom=float(zoom), rotation=float(rotation))


def envelope(*points):
    return element(points=[point(x, y) for x, y in points])


def media_ref(name, uti, folder="/media"):
    url = "file://%s/%s" % (folder, name)
    return element(version=5, className="PVMediaFileRef", originalURL=url, sourceURL=url, UTI=uti,
                   modificationDate=datetime.datetime(2024, 5, 17, 9, 30, 12), shadowFilename=new_uuid() + "." + name.split(".")[-1])


def absolute_ref(path):
    return element(version=5, className="PVAbsoluteFileRef", absolutePath=path)


def cache_ref(name):
    return element(version=5, className="PVCacheFileRef", cacheFilename=name)


# ---- Keyed archives in the platform's layout ----

class Archive:
    """Builds "$objects" the way a keyed archiver does: $null first, objects as they are met."""

    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def add(self, value):
        self.objects.append(value)
        return plistlib.UID(len(self.objects) - 1)

    def klass(self, chain):
        if chain[0] not in self.classes:
            self.classes[chain[0]] = self.add({"$classname": chain[0], "$classes": chain})
        return self.classes[chain[0]]

    def dictionary(self, items):
        record = {"NS.keys": [], "NS.objects": []}
        uid = self.add(record)
        record["$class"] = self.klass(["NSDictionary", "NSObject"])
        for key, value in items:
            record["NS.keys"].append(self.add(key))
            record["NS.objects"].append(value if isinstance(value, plistlib.UID) else self.add(value))
        return uid

    def data(self, root):
        return plistlib.dumps({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root},
                               "$objects": self.objects}, fmt=plistlib.FMT_BINARY)


def attributed_string(text, font=None, size=None):
    archive = Archive()
    record = {}
    root = archive.add(record)
    record["$class"] = archive.klass(["NSAttributedString", "NSObject"])
    record["NSString"] = archive.add(text)
    attributes = []
    if font:
        color_record = {"NSColorSpace": 1, "NSRGB": b"1 1 1\x00"}
        color_uid = archive.add(color_record)
        color_record["$class"] = archive.klass(["NSColor", "NSObject"])
        font_record = {"NSSize": float(size), "NSfFlags": 16}
        font_uid = archive.add(font_record)
        font_record["$class"] = archive.klass(["NSFont", "NSObject"])
        font_record["NSName"] = archive.add(font)
        attributes = [("NSColor", color_uid), ("NSFont", font_uid)]
    record["NSAttributes"] = archive.dictionary(attributes)
    return archive.data(root)


def metadata_archive(items):
    archive = Archive()
    return archive.data(archive.dictionary(items))


def snippet_archive(identifier, revision):
    archive = Archive()
    record = {"creatorURL": plistlib.UID(0), "document": plistlib.UID(0), "identifier": plistlib.UID(0),
              "installationPath": plistlib.UID(0), "locked": False, "minimumApplicationVersion": 0,
              "parentElement": plistlib.UID(0), "revision": revision, "sortPriority": 3, "sourceURL": plistlib.UID(0),
              "universal": True, "version": 1}
    root = archive.add(record)
    record["$class"] = archive.klass(["PVSnippetInfo", "PVModelElement", "PVObject", "NSObject"])
    record["identifier"] = archive.add(identifier)
    record["uuid"] = archive.add(new_uuid())
    record["displayNames"] = archive.dictionary([("en", "Demo")])
    return archive.data(root)


def rtfd(text, font, size):
    """A flattened RTFD folder holding TXT.rtf, in the dialect our writer writes."""
    rtf = ("{\\rtf1\\ansi\\ansicpg1252\\uc0\\deff0\n{\\fonttbl\\f0\\fnil\\fcharset0 %s;}\n"
           "{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;\\cssrgb\\c100000\\c100000\\c100000;}\n"
           "\\pard\\f0\\fs%d\\b\\cf1 %s}" % (font, int(size * 2), text)).encode("ascii")
    name = b"TXT.rtf"
    return (b"rtfd" + struct.pack("<III", 0, 3, 1) + struct.pack("<I", len(name)) + name +
            struct.pack("<I", len(rtf) + 4) + struct.pack("<I", 1) + rtf)


def decoded_rtfd(data):
    """{name: bytes} of a flattened RTFD folder."""
    assert data[:4] == b"rtfd"
    _, node, count = struct.unpack_from("<III", data, 4)
    at = 16
    names = []
    for _ in range(count):
        (length,) = struct.unpack_from("<I", data, at)
        names.append(data[at + 4:at + 4 + length])
        at += 4 + length
    lengths = struct.unpack_from("<%dI" % count, data, at)
    at += 4 * count
    files = {}
    for name, length in zip(names, lengths):
        files[name] = data[at + 4:at + length]
        at += length
    return node, files


def decoded_archive(data):
    """The object graph of a keyed archive as nested values: records by class and field."""
    archive = plistlib.loads(data)
    objects = archive["$objects"]

    def resolve(value):
        if isinstance(value, plistlib.UID):
            return resolve(objects[value.data]) if value.data else None
        if isinstance(value, dict) and "$class" in value:
            name = objects[value["$class"].data]["$classname"]
            if name in ("NSDictionary", "NSMutableDictionary"):
                return {resolve(k): resolve(v) for k, v in zip(value["NS.keys"], value["NS.objects"])}
            if name in ("NSArray", "NSMutableArray"):
                return [resolve(v) for v in value["NS.objects"]]
            return {"$class": name, **{k: resolve(v) for k, v in value.items() if k != "$class"}}
        return value

    return resolve(archive["$top"]["root"])


# ---- The model classes ----

def slide_element(media, uti, **fields):
    ref = media_ref(media, uti)
    d = element(fileRef=ref, originalFileRef=absolute_ref("/originals/" + media), length=1, placeholder=False,
                discardable=False, placeholderReplaceCount=0, mediaFileIdentifier="media-" + media,
                asyncPropertiesRequestCount=1, asyncPropertiesReceiveCount=1)
    d.update(fields)
    return d


def visual_item(cls, media, uti, width, height, **fields):
    item_uuid = new_uuid()
    d = slide_element(media, uti, uuid=item_uuid)
    d.update({
        "class": cls, "invisible": False, "mirrored": True, "strokeWidth": 2.5, "strokeColor": color(0.1, 0.2, 0.3),
        "newFillColor": color(0.9, 0.8, 0.7, 0.5), "shadowRadius": 4.0, "shadowOffset": point(3, -3),
        "reflection": 0.25, "opacityEnvelope": envelope((0, 0), (0.5, 1), (4.5, 1), (5, 0)),
        "fileReplaceBehavior": 3, "applyColorCorrection": True, "tint": color(1, 0.95, 0.9),
        "saturation": 1.1, "gamma": 0.9,
        "mask": element(type=1, width=200.0, height=150.0, feather=12.0, opacity=0.5, inverted=False,
                        transforms=[transform(10, 20, 1.0), transform(30, 40, 1.5, 15)]),
        "transforms": [transform(0, 0, 1.0), transform(-40.5, 25, 1.25, 5)],
        "animations": [envelope((0, 0), (0.25, 1), (0.75, 1), (1, 0))],
        "metadata": metadata_archive([("source", "plistlib"), ("rating", 4)]),
        "thumbnailFile": cache_ref("PVVisualItem-thumbnail-%s.png" % item_uuid),
        "initialPlaceholderSize": point(width, height),
        "initialPlaceholderTransforms": [transform(0, 0, 1.0), transform(-40.5, 25, 1.25, 5)],
    })
    d.update(fields)
    return d


def audio_values(out_point, **fields):
    d = {"volume": 0.8, "loops": False, "lockedTiming": True, "duckingEnabled": True, "duckingFactor": 0.4,
         "duckingAttackTime": 0.3, "duckingReleaseTime": 0.6, "inPoint": 0.5, "outPoint": float(out_point),
         "fadeinAutomatic": False, "fadeinOffset": 0.25, "fadeinDuration": 1.0, "fadeoutAutomatic": True,
         "fadeoutOffset": 0.0, "fadeoutDuration": 0.0, "ignoreTimingWarnings": True,
         "markers": [element(time=1.5, name="verse", active=True, tag=1), element(time=2.75, active=False, tag=0)],
         "volumeEnvelope": envelope((0, 0.5), (1, 1), (2, 0.75))}
    d.update(fields)
    return d


def image_item(plain=False):
    d = visual_item("PVImageItem", "photo.jpg", "public.jpeg", 320, 240, smartGroup=[new_uuid()])
    if plain:  # as most pictures of a show are: no metadata, thumbnail or smart group
        for key in ("metadata", "thumbnailFile", "smartGroup", "mediaFileIdentifier"):
            del d[key]
    return d


def title_item():
    d = visual_item("PVTitleItem", "title.rtf", "public.rtf", 1200, 160)
    # A title has no border and no colour correction; reading gives it a fill colour.
    for key in ("fileRef", "originalFileRef", "mediaFileIdentifier", "strokeColor", "metadata"):
        del d[key]
    d["strokeWidth"] = 0.0
    d["applyColorCorrection"] = False
    d["asyncPropertiesRequestCount"] = d["asyncPropertiesReceiveCount"] = 0
    d.update({"attributedString": attributed_string("Plistlib", "Helvetica-Bold", 60),
              "text": rtfd("Plistlib", "Helvetica-Bold", 60), "width": 1200.0, "opactiy": 0.9,
              "cachedImageFile": media_ref("title-%s.png" % d["uuid"], "public.png"),
              "cachedImageFillColor": color(0.2, 0.2, 0.2, 0.0), "cachedImageScale": 1.5})
    return d


def movie_item():
    d = visual_item("PVMovieItem", "clip.mov", "com.apple.quicktime-movie", 640, 360)
    d.update(audio_values(4.0))
    d.update({"compatible": True, "convertible": True, "duration": 6.0, "size": point(640, 360)})
    return d


def audio_item():
    d = slide_element("song.m4a", "public.mpeg-4-audio", length=2)
    d.update(audio_values(8.0))
    d.update({"tag": 10, "name": "Song", "artists": ["Ada", "Grace"], "album": "Album",
              "urls": ["https://example.org/song"], "linkedToSlides": True, "duration": 12.0})
    return d


def transition(kind, duration):
    return element(type=kind, duration=float(duration), angle=45.0, softness=10.0, amount=16.0, direction=2,
                   option=1, color=color(1, 1, 1))


def slide(items, audio, duration=6.0, continue_type=0, kind=2, **fields):
    d = element(transient=False, animated=True, animationType=1, duration=float(duration), continueType=continue_type,
                suppressWarnings=False, tag=7, transitionItem=transition(kind, 1.5), keyframes=[0.0, 1.0],
                visualItems=items, audioItems=audio)
    d.update(fields)
    return d


def chapter():
    return element(name="Chapter", notes="About it", color=color(0.3, 0.6, 0.9), hotkey={"KeyCode": 18, "ModifierFlags": 1048576},
                   expanded=False, startIndex=1)


def settings(identifier):
    return element(
        initialized=True, identifier=identifier, width=1920, height=1080, resizeBehavior=2, loops=True,
        mutedAudioTracks=[0, 20], backgroundColor=color(0, 0, 0.1), backgroundFile=media_ref("back.png", "public.png"),
        backgroundTransform=transform(0, 0, 1.0), backgroundOpacity=0.75, backgroundLocked=True, backgroundHidden=False,
        foregroundFile=media_ref("front.png", "public.png"), foregroundTransform=transform(10, -10, 0.5),
        foregroundOpacity=1.0, foregroundLocked=False, foregroundHidden=True, displayInfo=True, author="Ada Lovelace",
        organization="Analytical", copyright="\u00a91843 Ada", notes="Settings notes", URL="https://example.org",
        email="ada@example.org", title="Plistlib show", subtitle="every key", snippetInfo=snippet_archive(identifier, 4))


def show(slide_count):
    if slide_count:
        # The benchmark's show: a picture on every third slide, a title every 20th, music every 40th and
        # a movie every 100th.
        slides = []
        for i in range(slide_count):
            items = [image_item(plain=True)] if i % 3 == 0 else []
            if i % 20 == 1:
                items.append(title_item())
            if i % 100 == 51:
                items.append(movie_item())
            slides.append(slide(items, [audio_item()] if i % 40 == 0 else []))
    else:
        slides = [
            slide([image_item(), title_item()], [audio_item()], name="First", notes=attributed_string("Speaker notes"),
                  backgroundColor=color(0.05, 0.1, 0.15)),
            slide([movie_item()], [], duration=8.0, continue_type=2, kind=7, chapter=chapter(),
                  previewFile=cache_ref("PVSlide-preview-%s.jpg" % new_uuid()),
                  thumbnailFile=cache_ref("PVSlide-thumbnail-%s.jpg" % new_uuid())),
            slide([], [], duration=3.0, continue_type=1, kind=0),
        ]
    return {"fileFormatVersion": 3, "applicationVersion": 20600, "languageCode": "de",
            "settings": settings("com.velqo.pictorello." + new_uuid()), "optionalData": {"note": "kept"},
            "slides": slides}


# ---- Comparing ----

def differences(expected, actual, path=""):
    if isinstance(expected, dict) and isinstance(actual, dict):
        for key in sorted(set(expected) | set(actual)):
            if key not in actual:
                yield "%s/%s: missing" % (path, key)
            elif key not in expected:
                yield "%s/%s: not expected (%r)" % (path, key, actual[key])
            else:
                yield from differences(expected[key], actual[key], "%s/%s" % (path, key))
    elif isinstance(expected, list) and isinstance(actual, list):
        if len(expected) != len(actual):
            yield "%s: %d entries, expected %d" % (path, len(actual), len(expected))
        for i, (e, a) in enumerate(zip(expected, actual)):
            yield from differences(e, a, "%s[%d]" % (path, i))
    elif isinstance(expected, bytes) and isinstance(actual, bytes):
        if expected.startswith(b"rtfd"):
            yield from differences(decoded_rtfd(expected), decoded_rtfd(actual), path + "(rtfd)")
        elif expected.startswith(b"bplist"):
            e, a = decoded_archive(expected), decoded_archive(actual)
            if isinstance(e, dict) and e.get("$class") == "PVSnippetInfo":
                e = dict(e, revision=e["revision"] + 1, uuid=a.get("uuid"))
            yield from differences(e, a, path + "(archive)")
        elif expected != actual:
            yield "%s: %r, expected %r" % (path, actual, expected)
    elif type(expected) is not type(actual) or expected != actual:
        yield "%s: %r (%s), expected %r (%s)" % (path, actual, type(actual).__name__, expected, type(expected).__name__)


def main(argv):
    if len(argv) >= 2 and argv[0] == "write":
        package, options = argv[1], argv[2:]
        fmt = options[options.index("--format") + 1] if "--format" in options else "xml"
        count = int(options[options.index("--slides") + 1]) if "--slides" in options else 0
        import os
        os.makedirs(os.path.join(package, "Files"), exist_ok=True)
        with open(os.path.join(package, "Slideshow.plist"), "wb") as out:
            plistlib.dump(show(count), out, fmt=FORMATS[fmt], sort_keys=True)
        return 0
    if len(argv) == 3 and argv[0] == "compare":
        with open(argv[1], "rb") as f:
            expected = plistlib.load(f)
        with open(argv[2], "rb") as f:
            actual = plistlib.load(f)
        for key in ("applicationVersion", "languageCode"):
            expected.pop(key, None)
            actual.pop(key, None)
        found = list(differences(expected, actual))
        for line in found:
            print(line)
        return 1 if found else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
