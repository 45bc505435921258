/* A host built as Microsoft's tools build one: compiled for their ABI and
 * linked with QueltoDll.lib alone, no MinGW runtime. Every listed export must
 * resolve through that import library (on 32 bits by its decorated name),
 * the loader must find each in the DLL by its plain name, and calls through
 * it must keep the stack (stdcall). Exit status 0 when all holds. */
#include "quelto.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

typedef void (*Call)(void);
#define QUELTO_EXPORT_NAME(name) (Call) & name,
static Call const volatile kExports[] = {
#include "quelto_exports.inc"
};

void start(void) {
    unsigned code = 0;
    unsigned i;
    uint8_t raw[2] = {0x41, 0x0D}, wire[4] = {0};
    QueltoHandle h;
    for (i = 0; i < sizeof kExports / sizeof kExports[0]; ++i) {
        if (kExports[i] == 0) code |= 1;
    }
    if (QueltoEncodeData(raw, 2, wire) != 3 || wire[1] != 0x5C || wire[2] != 0x8D) code |= 2;
    h = Quelto_Create();
    if (h == 0 || Quelto_Setup(h, '1', '7', '1', 'N') != 1 || Quelto_Setup(h, '1', '7', '3', 'N') != 0) code |= 4;
    Quelto_Destroy(h);
    ExitProcess(code);
}
