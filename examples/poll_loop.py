#!/usr/bin/env python3
"""poll_loop: collects every record a terminal holds, acknowledging each one.

    poll_loop.py LINE ADDRESS

LINE is comN or HOST:PORT. The terminal sends its records one at a time: each is answered with ACK,
after which the terminal offers the next; a record that arrives damaged is answered with NAK, and the
terminal sends it again. The loop ends when the terminal has nothing more to send (exit status 0) or the
line fails (1); a line that cannot be opened gives 2.

Needs the quelto package (pip install bindings/python) and the library ($QUELTO_LIB, or installed).
"""
import sys

import quelto

MAX_RETRIES = 3


def open_line(text):
    if text.lower().startswith("com"):
        return quelto.Line.com(int(text[3:]), baud=9600)
    host, _, port = text.rpartition(":")
    return quelto.Line.tcp(host, port, timeout_ms=2000)


def main():
    if len(sys.argv) != 3:
        print("usage: poll_loop.py LINE ADDRESS", file=sys.stderr)
        return 2
    address = int(sys.argv[2], 0)
    try:
        line = open_line(sys.argv[1])
    except (quelto.QueltoError, ValueError) as e:
        print("cannot open %s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 2
    records = retries = 0
    with line:
        while True:
            try:
                record = line.poll(address)
            except quelto.QueltoError as e:
                if isinstance(e, quelto.BadReply) and retries < MAX_RETRIES:
                    line.nak(address)  # damaged: the terminal sends the same record again
                    retries += 1
                    continue
                print("poll failed: %s" % e, file=sys.stderr)  # the code, its words and the library's reason
                return 1
            if record is None:
                print("terminal %d has nothing more to send (%d record%s)" % (address, records, "" if records == 1 else "s"))
                return 0
            records += 1
            shown = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in record)
            print('record %d (%d bytes): %s  "%s"' % (records, len(record), record.hex(" "), shown))
            line.ack(address)  # taken: the terminal moves on to its next record
            retries = 0


if __name__ == "__main__":
    sys.exit(main())
