"""A minimal Protocol Buffers writer and reader, to build and take apart test input."""

import struct


def varint(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


def f_varint(num, value):
    return varint(num << 3) + varint(value)


def f_bytes(num, data):
    return varint(num << 3 | 2) + varint(len(data)) + data


def f_packed(num, values):
    return f_bytes(num, b"".join(varint(v) for v in values))


def f_doubles(num, values):
    return f_bytes(num, b"".join(struct.pack("<d", v) for v in values))


def f_strings(num, names):
    return b"".join(f_bytes(num, n.encode()) for n in names)


def enveloped(message, version=0, compressed=False):
    inner = (f_varint(1, 1) if compressed else b"") + f_bytes(2, message)
    return (f_varint(1, version) if version else b"") + f_bytes(2, inner)


def read_fields(data):
    # {field number: value} of a message: varints as ints, everything else as its bytes.
    fields, pos = {}, 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        if key & 7 == 0:
            fields[key >> 3], pos = read_varint(data, pos)
        elif key & 7 in (1, 5):
            size = 8 if key & 7 == 1 else 4
            fields[key >> 3], pos = data[pos:pos + size], pos + size
        else:
            length, pos = read_varint(data, pos)
            fields[key >> 3], pos = data[pos:pos + length], pos + length
    return fields


def read_varint(data, pos):
    value = shift = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, pos


def zstd_frame(encoded):
    compressed = read_fields(read_fields(encoded)[2])
    assert compressed[1] == 1
    return compressed[2]


def raw_zstd_frame(data):
    # A zstd frame of stored (raw) blocks, as a writer that does not compress may give it:
    # no content size, a 128 KiB window, blocks of at most 128 KiB, the last one flagged.
    out = bytearray(struct.pack("<I", 0xFD2FB528)) + bytes([0x00, 0x38])
    step = 128 * 1024
    starts = range(0, len(data), step) if data else [0]
    for start in starts:
        block = data[start:start + step]
        last = 1 if start + step >= len(data) else 0
        out += struct.pack("<I", len(block) << 3 | last)[:3] + block
    return bytes(out)


def zstd_frame_of(parts):
    # A zstd frame of stored blocks (bytes) and RLE blocks ((byte, count): `count` copies of one
    # byte in four bytes per 128 KiB, what a decompression bomb is made of). No content size, a
    # 128 KiB window.
    step = 128 * 1024
    blocks = []
    for part in parts:
        if isinstance(part, (bytes, bytearray)):
            blocks += [(0, part[k:k + step]) for k in range(0, len(part), step)]
        else:
            byte, count = part
            while count > 0:
                n = min(step, count)
                blocks.append((1, n, byte))
                count -= n
    out = bytearray(struct.pack("<I", 0xFD2FB528)) + bytes([0x00, 0x38])
    for k, block in enumerate(blocks):
        last = 1 if k == len(blocks) - 1 else 0
        if block[0] == 0:
            out += struct.pack("<I", len(block[1]) << 3 | last)[:3] + block[1]
        else:
            out += struct.pack("<I", block[1] << 3 | 1 << 1 | last)[:3] + bytes([block[2]])
    return bytes(out)


def rle_zstd_frame(byte, size):
    return zstd_frame_of([(byte, size)])
