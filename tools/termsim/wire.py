"""Byte-level rules of the line: control bytes, checksum, data escaping, reply frames.

Written on its own from the protocol description, so that the simulator does
not share a mistake with the library it tests.
"""

STX = 0x02
ETX = 0x03
EOT = 0x04
ACK = 0x06
BEL = 0x07
NAK = 0x15
ESC = 0x1B
BACKSLASH = 0x5C
VERSION_PREAMBLE = 0xF0


def address_byte(addr):
    return (addr + 128) & 0xFF


def is_address_byte(b):
    # Only addresses 0..127 travel as bytes 0x80..0xFF.
    return b >= 0x80


def frame_sum(data, seed):
    # The count takes part in the sum, modulo 256 like everything else.
    return (seed + len(data) + sum(data)) & 0xFF


def checksum_chars(data, seed):
    s = frame_sum(data, seed)
    return bytes((0x40 + (s >> 4), 0x40 + (s & 0x0F)))


def is_checksum_char(b):
    return 0x40 <= b <= 0x4F


def reply_frame(body, bad_sum=False):
    """STX body C1 C2 ETX, checksum seeded with 0."""
    body = bytes(body)
    sums = checksum_chars(body, 0)
    if bad_sum:
        # Flip the low nibble's lowest bit: still a checksum character, but wrong.
        sums = bytes((sums[0], 0x40 + ((sums[1] - 0x40) ^ 1)))
    return bytes((STX,)) + body + sums + bytes((ETX,))


BELL_REPLY = bytes((STX, ETX))


def esc_body(letter, data=b""):
    return bytes((ESC, letter)) + bytes(data)


def escape(data):
    out = bytearray()
    for b in data:
        if b == BACKSLASH:
            out += b"\x5c\x5c"
        elif b < 0x20:
            out += bytes((BACKSLASH, b + 0x80))
        elif b >= 0xA0 and b != 0xDC:
            out += bytes((BACKSLASH, b - 0x80))
        else:
            out.append(b)
    return bytes(out)


class DecodeError(ValueError):
    pass


def unescape(data):
    out = bytearray()
    i = 0
    n = len(data)
    while i < n:
        b = data[i]
        if b != BACKSLASH:
            out.append(b)
            i += 1
            continue
        if i + 1 >= n:
            raise DecodeError("backslash at end of data")
        x = data[i + 1]
        if 0x80 <= x <= 0x9F:
            out.append(x - 0x80)
        elif x == BACKSLASH:
            out.append(BACKSLASH)
        elif 0x20 <= x <= 0x7F:
            out.append(x + 0x80)
        else:
            raise DecodeError("bad escape 5c %02x" % x)
        i += 2
    return bytes(out)
