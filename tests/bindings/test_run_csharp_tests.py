"""What the C# runner counts as a sanitizer report: every report of AddressSanitizer and UndefinedBehaviorSanitizer,
every data race one of whose accesses the library made, and every other ThreadSanitizer report that names a frame
of the library; a race inside Mono is listed only, also when Mono was running a callback of the library."""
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
# Mono's own race, in a modem log callback: the library's frames are below Mono's on the reading thread.
MONO_RACE_IN_CALLBACK = """%s
WARNING: ThreadSanitizer: data race (pid=8442)
  Atomic read of size 1 at 0x7bac00000088 by main thread:
    #0 pthread_mutex_trylock tsan_interceptors_posix.cpp:1321 (libtsan.so+0x4b491)
    #1 <null> <null> (mono-sgen+0x283835)
    #2 ShowInListBox modem/modem_io.cpp:58 (libQueltoDll.so+0x1a86a)
    #3 Quelto_ModemInit library/modem_calls.cpp:41 (libQueltoDll.so+0x1a25f)
    #4 <null> <null> (0x0000412acc3c)

  Previous write of size 1 at 0x7bac00000088 by thread T3 (mutexes: write M2):
    #0 pthread_mutex_init tsan_interceptors_posix.cpp:1295 (libtsan.so+0x50468)
    #1 <null> <null> (mono-sgen+0x283f23)

  Thread T3 (tid=8475, running) created by main thread at:
    #0 pthread_create tsan_interceptors_posix.cpp:1001 (libtsan.so+0x5e686)
    #1 quelto::os::StartThread platform/posix/threads.cpp:20 (libQueltoDll.so+0x2c3f66)

SUMMARY: ThreadSanitizer: data race (/usr/bin/mono-sgen+0x283835)
%s
""" % (RULE, RULE)
# A race whose earlier access the library made, from Mono's thread.
LIBRARY_EARLIER = MONO_RACE_IN_CALLBACK.replace("pid=8442", "pid=8443").replace(
    "    #0 pthread_mutex_init tsan_interceptors_posix.cpp:1295 (libtsan.so+0x50468)\n"
    "    #1 <null> <null> (mono-sgen+0x283f23)",
    "    #0 memset tsan_interceptors_posix.cpp:800 (libtsan.so+0x50468)\n"
    "    #1 quelto::ClearLog modem/modem_io.cpp:40 (libQueltoDll.so+0x1a800)\n"
    "    #2 <null> <null> (mono-sgen+0x283f23)")
# Not a race: any frame of the library makes it the library's.
INVERSION = """%s
WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=9000)
  Cycle in lock order graph: M1 => M2 => M1
    #0 pthread_mutex_lock tsan_interceptors_posix.cpp:1300 (libtsan.so+0x4b000)
    #1 <null> <null> (mono-sgen+0x283835)
    #2 quelto::EnterControl transfer/transfer_job.cpp:88 (libQueltoDll.so+0x1b000)

SUMMARY: ThreadSanitizer: lock-order-inversion (potential deadlock)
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

    def test_a_race_is_the_library_s_when_it_made_one_of_the_accesses(self):
        found, outside = reports(MONO_RACE_IN_CALLBACK + LIBRARY_EARLIER + INVERSION, "libQueltoDll")
        self.assertEqual(found, ["WARNING: ThreadSanitizer: data race (pid=8443)",
                                 "WARNING: ThreadSanitizer: lock-order-inversion (potential deadlock) (pid=9000)"])
        self.assertEqual(outside, ["WARNING: ThreadSanitizer: data race (pid=8442)"])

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
