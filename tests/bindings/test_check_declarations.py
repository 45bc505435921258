"""The declaration check finds what it is there for: each kind of fault, made
once in a copy of the real files, is reported."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import check_declarations as cd  # noqa: E402


def read(*parts):
    return cd.read_text(os.path.join(ROOT, *parts))


def replaced(text, old, new):
    assert old in text, old
    return text.replace(old, new, 1)


# (what, file, old text, new text, a phrase the report must hold)
FAULTS = [
    ("an argument less", "csharp", "Quelto_POLL(IntPtr handle, uint address, byte[] data, ref byte length)",
     "Quelto_POLL(IntPtr handle, uint address, byte[] data)", "Quelto_POLL takes 3 arguments, quelto.h 4"),
    ("a wider result", "csharp", "public static extern ushort Quelto_BELL(", "public static extern uint Quelto_BELL(",
     "Quelto_BELL returns u32, quelto.h u16"),
    ("a 16-bit argument", "pascal", "function Quelto_BELL(handle: TQueltoHandle; address: LongWord)",
     "function Quelto_BELL(handle: TQueltoHandle; address: Word)", "argument 2 of Quelto_BELL is ?word"),
    ("a value for a pointer", "pascal", "function Quelto_DelayEx(handle: TQueltoHandle; wait: PLongWord)",
     "function Quelto_DelayEx(handle: TQueltoHandle; wait: LongWord)", "argument 2 of Quelto_DelayEx is val"),
    ("a call left out", "pascal",
     "function Quelto_ESC_Z(handle: TQueltoHandle; address: LongWord): Word; stdcall; external QueltoLib;\n", "",
     "pascal: Quelto_ESC_Z is not declared"),
    ("an argument lost on a continued line", "vb6", "ByRef data As Byte, ByVal count As Long, ByVal direction As Long",
     "ByRef data As Byte, ByVal count As Long", "Quelto_ESC_T takes 4 arguments, quelto.h 5"),
    ("a 16-bit handle", "vb6", "Quelto_Connect Lib \"QueltoDll.dll\" (ByVal handle As Long)",
     "Quelto_Connect Lib \"QueltoDll.dll\" (ByVal handle As Integer)", "argument 1 of Quelto_Connect is ?"),
    ("another DLL", "vb6", "Quelto_BELL Lib \"QueltoDll.dll\"", "Quelto_BELL Lib \"Quelto.dll\"", "vb6: calls declared from"),
    ("a constant's value", "vb6", "QUELTO_NO_REPLY As Integer = &H82", "QUELTO_NO_REPLY As Integer = &H83",
     "QUELTO_NO_REPLY is 131, quelto.h 130"),
    ("a constant left out", "csharp", "public const ushort QUELTO_FLAG_2 = 0x08;", "", "constant QUELTO_FLAG_2 is missing"),
    ("a call left out of one binding, another name in its place", "vb6",
     "Public Declare Function Quelto_StLoad Lib", "Public Declare Function Quelto_StLoadX Lib",
     "vb6: Quelto_StLoad is not declared"),
    ("a call the export list does not name", "vb6",
     "Public Declare Function Quelto_StLoad Lib", "Public Declare Function Quelto_StLoadX Lib",
     "vb6: Quelto_StLoadX is not listed in QueltoDll.def"),
    ("an argument less in Python", "python", '"Quelto_ESC_A": (c_uint16, [Handle, U32]),',
     '"Quelto_ESC_A": (c_uint16, [Handle]),', "python: Quelto_ESC_A takes 1 arguments, quelto.h 2"),
    ("a header call not exported", "header", "QUELTO_EXPORT void QUELTO_CALL Quelto_Disconnect(QueltoHandle handle);",
     "QUELTO_EXPORT void QUELTO_CALL Quelto_Disconnect(QueltoHandle handle);\n"
     "QUELTO_EXPORT void QUELTO_CALL Quelto_Extra(QueltoHandle handle);",
     "Quelto_Extra is declared in quelto.h but not listed in QueltoDll.def"),
]

PATHS = {
    "csharp": ("bindings", "csharp", "Quelto.cs"),
    "pascal": ("bindings", "pascal", "quelto.pas"),
    "vb6": ("bindings", "vb6", "Quelto.bas"),
    "python": ("bindings", "python", "quelto", "_flat.py"),
    "header": ("include", "quelto.h"),
}


class DeclarationCheck(unittest.TestCase):
    def report(self, root):
        bindings, errors = cd.load_bindings(root)
        more, _ = cd.check(cd.read_text(os.path.join(root, "include", "quelto.h")),
                           cd.read_text(os.path.join(root, "include", "QueltoDll.def")), bindings)
        return errors + more

    def copy_tree(self, tmp):
        for parts in PATHS.values():
            os.makedirs(os.path.join(tmp, *parts[:-1]), exist_ok=True)
            with open(os.path.join(tmp, *parts), "w") as f:
                f.write(read(*parts))
        with open(os.path.join(tmp, "include", "QueltoDll.def"), "w") as f:
            f.write(read("include", "QueltoDll.def"))

    def test_the_real_files_pass(self):
        self.assertEqual(self.report(ROOT), [])

    def test_each_fault_is_reported(self):
        for what, where, old, new, phrase in FAULTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                self.copy_tree(tmp)
                path = os.path.join(tmp, *PATHS[where])
                with open(path, "w") as f:
                    f.write(replaced(read(*PATHS[where]), old, new))
                errors = self.report(tmp)
                self.assertTrue(any(phrase in e for e in errors), "%s: not reported in %s" % (what, errors))

    def test_the_built_dll_must_agree_with_the_header(self):
        decorated = "EXPORTS\n" + "".join("    %s@%d\n" % (n, 4 * len(a)) for n, (_, a) in
                                          cd.parse_header(read("include", "quelto.h"))[0].items())
        bindings, _ = cd.load_bindings(ROOT)
        header, def_text = read("include", "quelto.h"), read("include", "QueltoDll.def")
        self.assertEqual(cd.check(header, def_text, bindings, decorated)[0], [])
        wrong = decorated.replace("Quelto_POLL@16", "Quelto_POLL@12")
        self.assertIn("Quelto_POLL@12 in the DLL, but quelto.h declares 4 arguments",
                      cd.check(header, def_text, bindings, wrong)[0])


if __name__ == "__main__":
    unittest.main()
