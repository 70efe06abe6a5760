#!/usr/bin/env python3
"""Writes the demo bundle in examples/bundle/.

The bundle lets vexload's bundle handling be tried without any real firmware:
each image holds a Cortex-M4 vector table, two parked handlers, a text saying
what it is and deterministic filler, linked at the application base 0x27000.
Nothing in it would run usefully on a board.

  t114     a UF2 file for family 0xADA52840 (convert "none")
  rak4631  an Intel HEX text that vexload converts on load ("hex-to-uf2")

Every byte depends only on this script, so running it again reproduces the
committed files exactly. Standard library only.
"""

import hashlib
import pathlib
import struct

BUNDLE_DIR = pathlib.Path(__file__).resolve().parent / "bundle"

BUNDLE_VERSION = "0.10.0-demo"
BUNDLE_BUILT = "2025-06-01T12:00:00Z"
BUNDLE_TOOLCHAIN = "arm-none-eabi-gcc 12.2.1 (demo images, not firmware)"

APP_BASE = 0x27000
FAMILY_NRF52840 = 0xADA52840
STACK_TOP = 0x20040000  # end of the nRF52840's 256 KiB of RAM

# UF2 block layout: 512 bytes, 32-bit little-endian header fields.
UF2_MAGIC_START0 = 0x0A324655
UF2_MAGIC_START1 = 0x9E5D5157
UF2_MAGIC_END = 0x0AB16F30
UF2_FLAG_FAMILY_ID = 0x00002000
UF2_PAYLOAD = 256
UF2_DATA_AREA = 476

VECTOR_WORDS = 16 + 48  # core exceptions, then the nRF52840's interrupts
RESET_HANDLER = APP_BASE + 0x100
DEFAULT_HANDLER = APP_BASE + 0x110
NOTE_ADDR = APP_BASE + 0x120


def filler(seed: str, length: int) -> bytes:
    """Deterministic bytes that look like code rather than a constant run."""
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(f"{seed}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:length])


def application(board: str, size: int) -> bytes:
    """A placeholder application image of `size` bytes for `board`."""
    image = bytearray(filler(f"orvel-demo/{board}", size))

    vectors = [STACK_TOP, RESET_HANDLER | 1] + [DEFAULT_HANDLER | 1] * (VECTOR_WORDS - 2)
    for index, word in enumerate(vectors):
        struct.pack_into("<I", image, 4 * index, word)

    # Reset handler: cpsid i; nop; b . — parks the core, it never starts anything.
    reset = struct.pack("<HHH", 0xB672, 0xBF00, 0xE7FE)
    image[RESET_HANDLER - APP_BASE:RESET_HANDLER - APP_BASE + len(reset)] = reset
    # Default handler: b .
    image[DEFAULT_HANDLER - APP_BASE:DEFAULT_HANDLER - APP_BASE + 2] = struct.pack("<H", 0xE7FE)

    note = f"Orvel demo application for {board}: a placeholder for vexload's examples, not firmware.\0"
    start = NOTE_ADDR - APP_BASE
    image[start:start + len(note)] = note.encode()
    return bytes(image)


def to_uf2(data: bytes, base: int, family: int) -> bytes:
    """The image as UF2 blocks of 256 payload bytes at consecutive addresses."""
    chunks = [data[i:i + UF2_PAYLOAD] for i in range(0, len(data), UF2_PAYLOAD)]
    out = bytearray()
    for number, chunk in enumerate(chunks):
        header = struct.pack("<8I", UF2_MAGIC_START0, UF2_MAGIC_START1, UF2_FLAG_FAMILY_ID,
                             base + number * UF2_PAYLOAD, len(chunk), number, len(chunks), family)
        out += header + chunk.ljust(UF2_DATA_AREA, b"\0") + struct.pack("<I", UF2_MAGIC_END)
    return bytes(out)


def hex_record(kind: int, address: int, payload: bytes) -> str:
    body = bytes([len(payload), (address >> 8) & 0xFF, address & 0xFF, kind]) + payload
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def to_ihex(data: bytes, base: int, entry: int) -> str:
    """The image as Intel HEX: 16-byte data records under extended linear addresses."""
    lines = []
    upper = None
    for offset in range(0, len(data), 16):
        address = base + offset
        if address >> 16 != upper:
            upper = address >> 16
            lines.append(hex_record(0x04, 0, struct.pack(">H", upper)))
        lines.append(hex_record(0x00, address & 0xFFFF, data[offset:offset + 16]))
    lines.append(hex_record(0x05, 0, struct.pack(">I", entry)))
    lines.append(hex_record(0x01, 0, b""))
    return "\n".join(lines) + "\n"


def revision(board: str) -> str:
    """A stand-in source revision, as `git rev-parse --short=12` would give it."""
    return hashlib.sha1(f"orvel-demo/{board}/revision".encode()).hexdigest()[:12]


def main() -> None:
    BUNDLE_DIR.mkdir(exist_ok=True)

    t114 = to_uf2(application("t114", 4096), APP_BASE, FAMILY_NRF52840)
    # Not a multiple of 256, so the converted image ends in a part-filled block.
    rak4631 = to_ihex(application("rak4631", 3000), APP_BASE, RESET_HANDLER | 1).encode()

    images = {
        "rak4631": ("orvel-rak4631.hex", rak4631, "hex-to-uf2"),
        "t114": ("orvel-t114.uf2", t114, "none"),
    }

    manifest = [
        "# Demo bundle written by examples/make-demo-bundle.py; regenerate it rather",
        "# than editing. The images are placeholders linked at 0x27000, not firmware.",
        "",
        "[bundle]",
        f'version = "{BUNDLE_VERSION}"',
        f'built = "{BUNDLE_BUILT}"',
        f'toolchain = "{BUNDLE_TOOLCHAIN}"',
    ]
    for board, (name, content, convert) in images.items():
        (BUNDLE_DIR / name).write_bytes(content)
        manifest += [
            "",
            f"[board.{board}.app]",
            f'file = "{name}"',
            f'sha256 = "{hashlib.sha256(content).hexdigest()}"',
            f'convert = "{convert}"',
            f'git_sha = "{revision(board)}"',
        ]
    (BUNDLE_DIR / "manifest.toml").write_text("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
