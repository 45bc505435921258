"""What the C# runner counts as a sanitizer report: every report of AddressSanitizer and UndefinedBehaviorSanitizer,
and every ThreadSanitizer report that names a frame of the library; one inside Mono alone is listed only."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_csharp_tests import reports  # noqa: E402

RULE = "=" * 18
MONO_RACE = """%s
WARNING: ThreadSanitizer: data race (pid=27143)
  Atomic read of size 1 at 0x7bac00000168 by thread T6:
    #0 pthread_mutex_trylock tsan_interceptors_posix.cpp:1321 (libtsan.so+0x4b491)
    #1 <null> <null> (mono-sgen+0x283835)

  Thread T6 'Thread Pool Wor' (tid=27376, running) created by main thread at:
    #0 pthread_create tsan_interceptors_posix.cpp:1001 (libtsan.so+0x5e686)
    #1 <null> <null> (mono-sgen+0x2c3f66)

SUMMARY: ThreadSanitizer: data race (/usr/bin/mono-sgen+0x283835)
%s
""" % (RULE, RULE)
LIBRARY_RACE = """%s
WARNING: ThreadSanitizer: data race (pid=30108)
  Write of size 2 at 0x7b6400004f48 by thread T3:
    #0 quelto::DropHeld(quelto::LinkContext&) link/held_input.h:25 (libQueltoDll.so+0xd8ab)

  Previous write of size 2 at 0x7b6400004f48 by main thread:
    #0 pthread_mutex_unlock tsan_interceptors_posix.cpp:1340 (libtsan.so+0x4b491)
    #1 <null> <null> (mono-sgen+0x283835)

SUMMARY: ThreadSanitizer: data race link/held_input.h:25 in quelto::DropHeld(quelto::LinkContext&)
%s
""" % (RULE, RULE)


class Reports(unittest.TestCase):
    def test_a_race_inside_mono_is_listed_only(self):
        self.assertEqual(reports("PASS  x\n" + MONO_RACE, "libQueltoDll"),
                         ([], ["WARNING: ThreadSanitizer: data race (pid=27143)"]))

    def test_a_race_with_a_frame_of_the_library_counts(self):
        found, outside = reports(MONO_RACE + LIBRARY_RACE + MONO_RACE, "libQueltoDll")
        self.assertEqual(found, ["WARNING: ThreadSanitizer: data race (pid=30108)"])
        self.assertEqual(len(outside), 2)

    def test_without_a_module_every_race_counts(self):
        self.assertEqual(len(reports(MONO_RACE + LIBRARY_RACE, None)[0]), 2)

    def test_address_and_undefined_behaviour_reports_count(self):
        text = ("==14386==ERROR: AddressSanitizer: heap-use-after-free on address 0x619000258ed0\n"
                "link/transport.cpp:17:5: runtime error: member access within null pointer\n")
        self.assertEqual(reports(text, "libQueltoDll")[0], text.splitlines())

    def test_an_unfinished_race_report_counts(self):
        cut = LIBRARY_RACE.replace("libQueltoDll", "x").rsplit(RULE, 1)[0]
        self.assertEqual(len(reports(MONO_RACE + cut, "libQueltoDll")[0]), 1)


if __name__ == "__main__":
    unittest.main()
