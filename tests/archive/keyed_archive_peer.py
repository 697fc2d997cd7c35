#!/usr/bin/env python3
"""An independent reader and writer of keyed archives built on plistlib alone, for the
keyed-archive tests.

  keyed_archive_peer.py describe ARCHIVE     prints the archive's keys as canonical JSON
  keyed_archive_peer.py write SPEC ARCHIVE   writes the keys of the JSON file SPEC

JSON form of a value: numbers (integers and reals stay apart), booleans, strings, objects
for dictionaries, lists for arrays, {"$data": "<hex>"} for data; in SPEC, null stands
for "$null". A layout fault makes `describe` exit with status 1 and a message.
"""
import json
import plistlib
import sys


class LayoutError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise LayoutError(message)


def describe(path):
    with open(path, "rb") as f:
        data = f.read()
    require(data.startswith(b"bplist00"), "not a binary property list")
    root = plistlib.loads(data, fmt=plistlib.FMT_BINARY)
    require(root.get("$archiver") == "NSKeyedArchiver", "$archiver is not NSKeyedArchiver")
    require(root.get("$version") == 100000, "$version is not 100000")
    objects = root["$objects"]
    require(objects[0] == "$null", "$objects does not begin with $null")

    def plain(value):
        if isinstance(value, bytes):
            return {"$data": value.hex()}
        require(isinstance(value, (bool, int, float, str)), "unexpected %r" % (value,))
        return value

    def resolve(uid):
        require(isinstance(uid, plistlib.UID), "collection entry %r is not a UID" % (uid,))
        require(0 < uid.data < len(objects), "UID %d out of range" % uid.data)
        obj = objects[uid.data]
        if not isinstance(obj, dict):
            return plain(obj)
        record = objects[obj["$class"].data]
        name = record["$classname"]
        require(record["$classes"] == [name, "NSObject"], "class record %r" % (record,))
        if name == "NSDictionary":
            require(set(obj) == {"NS.keys", "NS.objects", "$class"}, "dictionary %r" % (obj,))
            keys = [resolve(k) for k in obj["NS.keys"]]
            require(all(isinstance(k, str) for k in keys), "dictionary key is not text")
            require(len(keys) == len(obj["NS.objects"]), "keys and objects differ in number")
            return dict(zip(keys, (resolve(v) for v in obj["NS.objects"])))
        if name == "NSArray":
            require(set(obj) == {"NS.objects", "$class"}, "array %r" % (obj,))
            return [resolve(v) for v in obj["NS.objects"]]
        raise LayoutError("unknown class " + name)

    top = {}
    for key, value in root["$top"].items():
        # Numbers and booleans are stored in $top itself; everything else is an object.
        if isinstance(value, plistlib.UID):
            require(not isinstance(objects[value.data], (bool, int, float)), key + ": number stored as object")
            top[key] = resolve(value)
        else:
            require(isinstance(value, (bool, int, float)), key + ": object stored inline")
            top[key] = value
    text = json.dumps(top, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    sys.stdout.buffer.write(text.encode("utf-8"))


def write(spec_path, path):
    with open(spec_path, "rb") as f:
        spec = json.loads(f.read().decode("utf-8"))
    with open(path, "wb") as f:
        f.write(archive(spec))


def archive(spec):
    """The bytes of a keyed archive of the keys of spec (JSON form; bytes also stand for
    data)."""
    objects = ["$null"]
    classes = {}

    def add(obj):
        objects.append(obj)
        return plistlib.UID(len(objects) - 1)

    def class_uid(name):
        if name not in classes:
            classes[name] = add({"$classname": name, "$classes": [name, "NSObject"]})
        return classes[name]

    def obj(value):
        if value is None:
            return plistlib.UID(0)
        if isinstance(value, dict) and set(value) == {"$data"}:
            return add(bytes.fromhex(value["$data"]))
        if isinstance(value, (dict, list)):
            # The collection takes its index before its members, as the platform's archiver
            # orders them (ours appends the members first).
            record = {}
            uid = add(record)
            if isinstance(value, dict):
                record["NS.keys"] = [add(k) for k in value]
                record["NS.objects"] = [obj(v) for v in value.values()]
                record["$class"] = class_uid("NSDictionary")
            else:
                record["NS.objects"] = [obj(v) for v in value]
                record["$class"] = class_uid("NSArray")
            return uid
        return add(value)

    top = {}
    for key, value in spec.items():
        top[key] = value if isinstance(value, (bool, int, float)) else obj(value)
    root = {"$version": 100000, "$archiver": "NSKeyedArchiver", "$top": top, "$objects": objects}
    return plistlib.dumps(root, fmt=plistlib.FMT_BINARY)


if __name__ == "__main__":
    try:
        if sys.argv[1:2] == ["describe"] and len(sys.argv) == 3:
            describe(sys.argv[2])
        elif sys.argv[1:2] == ["write"] and len(sys.argv) == 4:
            write(sys.argv[2], sys.argv[3])
        else:
            sys.exit(__doc__)
    except LayoutError as error:
        print("layout: %s" % error, file=sys.stderr)
        sys.exit(1)
