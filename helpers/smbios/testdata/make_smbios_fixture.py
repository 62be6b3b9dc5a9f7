#!/usr/bin/env python3
"""Writes a fixture SMBIOS table in two forms from the same structures.

    make_smbios_fixture.py OUTDIR [SERIAL]

SERIAL, when given, replaces the serial number; its bytes are taken as they arrive (Latin-1
bytes such as 0xE9 stay one byte), or from hex digits after "hex:" ("hex:E9").

OUTDIR/table.bin     the form smbios.so reads through the "smbios_table" setting: an 8-byte
                     header (0, major, minor, revision, table length LE32) and the structures
OUTDIR/dump.bin      the same table as `dmidecode --dump-bin` writes it: a 24-byte "_SM3_"
                     entry point at 0 whose table address is 32, the table at 32
OUTDIR/expected.json the values a reader should find (serial number with its trailing blanks)
"""

import json
import os
import struct
import sys

MAJOR, MINOR, DOCREV = 3, 3, 0

BIOS_VERSION = "BVF1.07.3"
PRODUCT = "EFGH-X1 Tower"
VERSION = "Rev 2.0"
SERIAL = "SN-2024-0001  "  # trailing blanks are part of the serial number
UUID_BYTES = bytes([0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF])
UUID = "00112233-4455-6677-8899-AABBCCDDEEFF"
BOARD_PRODUCT = "VB-Z790 Pro"
BOARD_VERSION = "1.02"


def structure(kind, handle, fields, strings):
    """One structure: type, formatted length, handle, fields, then its string set."""
    formatted = struct.pack("<BBH", kind, 4 + len(fields), handle) + fields
    if not strings:
        return formatted + b"\0\0"
    return formatted + b"".join((s if isinstance(s, bytes) else s.encode()) + b"\0"
                                for s in strings) + b"\0"


def table(serial=SERIAL):
    bios = structure(0, 0x0000, struct.pack(
        "<BBHBBQBBBBBB",
        1, 2,            # vendor, version
        0xE800,          # starting address segment
        3,               # release date
        0xFF,            # ROM size: see extended
        0x0B9A80,        # characteristics
        0x03, 0x0D,      # extension bytes
        1, 7,            # system BIOS release
        0xFF, 0xFF),     # no embedded controller
        ["Brevane Test Firmware", BIOS_VERSION, "03/14/2024"])
    system = structure(1, 0x0001, struct.pack("<BBBB", 1, 2, 3, 4) + UUID_BYTES +
                       struct.pack("<BBB", 6, 5, 6),
                       ["Varnek", PRODUCT, VERSION, serial, "SKU-77", "Desktop"])
    board = structure(2, 0x0002, struct.pack("<BBBBBBBHBB", 1, 2, 3, 4, 0, 0x09, 5, 0x0003,
                                             0x0A, 0),
                      ["Varnek", BOARD_PRODUCT, BOARD_VERSION, "BSN-55", "Slot A"])
    chassis = structure(3, 0x0003, struct.pack("<BBBBBBBBBI", 1, 0x03, 2, 3, 0, 3, 3, 3, 2, 0),
                        ["Varnek", "1", "CSN-9"])
    end = structure(127, 0xFFFF, b"", [])
    return bios + system + board + chassis + end


def entry_point(length):
    ep = bytearray(struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, MAJOR, MINOR, DOCREV, 1, 0,
                               length, 32))
    ep[5] = (-sum(ep)) & 0xFF
    return bytes(ep)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    serial = SERIAL
    if len(sys.argv) == 3:
        arg = sys.argv[2]
        serial = bytes.fromhex(arg[4:]) if arg.startswith("hex:") else os.fsencode(arg)
    os.makedirs(out, exist_ok=True)
    body = table(serial)
    with open(os.path.join(out, "table.bin"), "wb") as f:
        f.write(struct.pack("<BBBBI", 0, MAJOR, MINOR, DOCREV, len(body)) + body)
    with open(os.path.join(out, "dump.bin"), "wb") as f:
        f.write(entry_point(len(body)).ljust(32, b"\0") + body)
    with open(os.path.join(out, "expected.json"), "w") as f:
        json.dump({"bios_version": BIOS_VERSION, "product": PRODUCT, "version": VERSION,
                   "serial": serial if isinstance(serial, str) else serial.decode("latin-1"), "uuid": UUID, "board_product": BOARD_PRODUCT,
                   "board_version": BOARD_VERSION}, f, indent=1)


if __name__ == "__main__":
    main()
