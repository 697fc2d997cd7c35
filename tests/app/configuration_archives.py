#!/usr/bin/env python3
"""Writes configuration archives as earlier versions and other writers left them, and machine
documents around them, for the configuration tests: one file OUTDIR/<case>.archive each.
Built on plistlib alone (through the keyed-archive peer), not on Quenby's own writer.

  configuration_archives.py OUTDIR
"""
import os
import plistlib
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "archive"))
from keyed_archive_peer import archive  # noqa: E402

APPLICATION_ID = "nl.fernhill.kx.quenby"


def card_options(entries, version=1):
    """A slot's card options as the state stream holds them: int32 version and count, then
    each key and its value as an int32 byte length and the bytes, keys in byte order, all
    integers big-endian."""
    out = struct.pack(">ii", version, len(entries))
    for key in sorted(entries, key=lambda k: k.encode()):
        for text in (key, entries[key]):
            encoded = text.encode()
            out += struct.pack(">i", len(encoded)) + encoded
    return out


def device(device_type, options=None, **more):
    fields = {"QNBConfDeviceType": device_type}
    if options is not None:
        fields["QNBConfOptions"] = options
    fields.update(more)
    return archive(fields)


def version6(computer_type, buttons, charset, charset_name):
    """A configuration as version 6 wrote it: no choice of ROM, only whether the speaker was
    connected, the game-pad switch, and none of the video-rate, memory-bank, phosphor,
    speed or arrow-key settings."""
    fields = {
        "QNBConfVersionNo": 6,
        "QNBConfMonitorColor": 0,
        "QNBConfShowScanlines": True,
        "QNBConfRamSize": 48,
        "QNBConfROMPath": "",
        "QNBConfCanDisplayLowercase": False,
        "QNBConfCanTypeLowercase": False,
        "QNBConfShiftConnectedToPB2": True,
        "QNBConfUseGamePad": True,
        "QNBConfSpeakerIsConnected": True,
        "QNBConfComputerType": computer_type,
        "QNBConfCurrentCharSet": charset,
        "QNBConfCurrentCharSetName": charset_name,
        "QNBConfGameMouseAcceleration": 75.0,
    }
    for slot, card in enumerate([3, 14, 8, 5, 15, 7, 1, 17]):
        fields["QNBConfSlotContents[%d]" % slot] = card
    fields["QNBConfSlotDevices[1][0]"] = device(
        5, {"HexMode": True, "8thBit": False, "PageLength": 12, "Switches1": 224, "Switches2": 3})
    fields["QNBConfSlotDevices[6][0]"] = device(2, {"FixededVolume": "/disks/dos33.dsk"})
    fields["QNBConfSlotDevices[6][1]"] = device(2)
    fields["QNBConfFixedDevices[0]"] = device(3)
    for button, mask in enumerate(buttons):
        fields["QNBConfPBControl[%d]" % button] = mask
    for paddle, code in enumerate([3, 1, 0, 2]):
        fields["QNBConfAnalogGameControl[%d]" % paddle] = code
    return fields


def with_keys(fields, **keys):
    result = dict(fields)
    result.update(keys)
    return result


def serial():
    """A Super Serial Card in slot 2 whose connection was written with the modern marker,
    and one in slot 4 without it."""
    fields = {"QNBConfVersionNo": 9}
    fields["QNBConfSlotContents[2]"] = 13
    fields["QNBConfSlotContents[4]"] = 13
    fields["QNBConfSlotDevices[2][0]"] = device(
        7, {"CfgSerialPortName": "/dev/ttyS0"}, QNBConfSavedAsModernSerialPort=True)
    fields["QNBConfSlotDevices[4][0]"] = device(7)
    fields["QNBConfCardOptions[2]"] = card_options({"SSCSwitchesBank1": "112", "SSCSwitchesBank2": "11",
                                                  "Zed": "last", "Alpha": "first"})
    return fields


def document(configuration, identifier=APPLICATION_ID):
    fields = {"QNBConfig": archive(configuration), "QNBDocHasState": False}
    if identifier is not None:
        fields["QNBDocID"] = identifier
    return fields


CASES = {
    "empty": {},
    "v6-iiplus": version6(1, [24, 24, 24], 2, ""),
    "v6-iie": version6(2, [24, 24, 24], 1, ""),
    "v6-custom-known": version6(1, [17, 10, 0], 1000, "Klingon.tiff"),
    "v6-custom-unknown": version6(1, [17, 10, 0], 1000, "Nowhere.tiff"),
    "v6-builtin": version6(1, [17, 10, 0], 4, "ignored"),
    "v7-custom": with_keys(version6(1, [17, 10, 0], 1000, "Nowhere.tiff"), QNBConfVersionNo=7),
    "lowercase-without-charset": {"QNBConfVersionNo": 5, "QNBConfCanDisplayLowercase": True},
    "rom-path-only": {"QNBConfROMPath": "/roms/apple2.rom"},
    "rom-path-relative": {"QNBConfROMPath": "roms/../apple2.rom"},
    "rom-path-unused": {"QNBConfROMPath": "/roms/apple2.rom", "QNBConfUseSpecificROM": False},
    "phosphor": {"QNBConfPhosphorRed": 0x1FF, "QNBConfPhosphorGreen": 0x80, "QNBConfPhosphorBlue": 0},
    "phosphor-partial": {"QNBConfPhosphorRed": 1, "QNBConfPhosphorGreen": 2},
    "card-type-2": with_keys(version6(1, [17, 10, 0], 2, ""), **{"QNBConfSlotContents[3]": 2}),
    "serial": serial(),
    "card-options-version-2": {"QNBConfCardOptions[0]": card_options({"a": "b"}, version=2)},
    "card-options-short": {"QNBConfCardOptions[0]": card_options({"key": "value"})[:-1]},
    "document": document(with_keys(version6(2, [24, 24, 24], 1, ""), QNBConfVersionNo=9)),
    "document-other-application": document(version6(2, [17, 10, 0], 1, ""), "org.example.other"),
    "document-without-identifier": document(version6(2, [17, 10, 0], 1, ""), None),
    "document-identifier-number": with_keys(document(version6(2, [17, 10, 0], 1, "")), QNBDocID=7),
    "document-without-configuration": {"QNBDocID": APPLICATION_ID},
    "document-configuration-text": {"QNBDocID": APPLICATION_ID, "QNBConfig": "not data"},
    "document-card-type-2": document(with_keys(version6(1, [17, 10, 0], 2, ""), **{"QNBConfSlotContents[3]": 2})),
}

# Files that are no keyed archive at all.
RAW = {
    "not-a-plist": b"bplist00 but not really",
    "plain-plist": plistlib.dumps({"QNBDocID": APPLICATION_ID}, fmt=plistlib.FMT_BINARY),
}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, fields in CASES.items():
        with open(os.path.join(folder, name + ".archive"), "wb") as f:
            f.write(archive(fields))
    for name, data in RAW.items():
        with open(os.path.join(folder, name + ".archive"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
