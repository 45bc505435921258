"""line.files(address) iterates over the terminal's list and ends where the list ends: FindNext reports the
end as result 1 with length 0, as it reports an empty item, and goes on doing so for ever."""
import itertools

import pytest

import quelto

# (simulator commands, the items, the chunks fetched)
LISTS = [
    (["list 1 250 alpha,beta,gamma"], [b"alpha", b"beta", b"gamma"], 1),
    # Chunks of six: "ab,cde\\", "\\,f,,gh\\", "\\,ijklm\\", "\\n,o"; items are not joined across chunks,
    # and a chunk that begins with a comma begins with an empty item.
    (["list 1 6 ab,cde,f,,gh,ijklmn,o"], [b"ab", b"cde", b"", b"f", b"", b"gh", b"", b"ijklm", b"n", b"o"], 4),
    (["listraw 1 412c2c42"], [b"A", b"", b"B"], 1),
    (["listraw 1 412c2c"], [b"A", b""], 1),                 # what follows the last comma is no item
    (["listraw 1 2c"], [b""], 1),
    (["listraw 1 -"], [], 1),                                # an empty chunk: an empty list
    (["list 1 250 ,"], [b""], 1),
    (["listraw 1 5c412c42", "listraw 1 -"], [], 2),          # a leftover continuation, then nothing
    (["listraw 1 415c5c", "listraw 1 5c5c42"], [b"A", b"B"], 2),
    (["listraw 1 412c5c", "listraw 1 -"], [b"A"], 2),        # a last chunk with nothing in it
    ([], [], 1),                                             # a terminal without a list
]


def test_the_iterator_ends_where_the_list_ends(line, link):
    for commands, items, chunks in LISTS:
        link.sim.command("reset")
        for c in commands:
            link.sim.command(c)
        link.sim.command("clear")
        files = line.files(1)
        # At most 100: a loop that took the end for an empty item would never stop.
        got = list(itertools.islice(files, 100))
        assert got == items, commands
        kinds = link.sim.kinds()
        assert kinds.count("esc") == chunks and kinds.count("ack") == chunks, (commands, kinds)
        # Past the end nothing more is read.
        assert next(files, None) is None
        assert link.sim.kinds() == kinds


def test_a_chunk_that_does_not_come_raises_after_the_items_before_it(line, link):
    link.sim.command("list 1 6 ab,cde,f,,gh")
    files = line.files(1)
    assert [next(files), next(files)] == [b"ab", b"cde"]
    link.sim.command("reply 1 esc:D silence")
    with pytest.raises(quelto.NoReply) as caught:
        next(files)
    assert "ESC D to terminal 1" in caught.value.reason
    # A new reading starts over.
    link.sim.command("reset")
    link.sim.command("list 1 250 x,y")
    assert list(line.files(1)) == [b"x", b"y"]


def test_two_readings_side_by_side(line, link):
    link.sim.command("terminals 1,2")
    link.sim.command("list 1 250 a,b")
    link.sim.command("list 2 250 c,d")
    assert list(zip(line.files(1), line.files(2))) == [(b"a", b"c"), (b"b", b"d")]
