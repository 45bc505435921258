/* A host linked against the import library: the decorated names it links
 * against resolve to the DLL's plain exports at load time. */
#include <stdio.h>

#include "quelto.h"

int main(void) {
    QueltoHandle h = Quelto_Create();
    if (h == NULL) return 1;
    int ok = Quelto_Setup(h, '1', '7', '1', 'N') == 1;
    unsigned char in[2] = {0x0D, 0x41}, out[4];
    ok = ok && QueltoEncodeData(in, 2, out) == 3;
    Quelto_Destroy(h);
    printf(ok ? "linked through the import library\n" : "import library check failed\n");
    return ok ? 0 : 1;
}
