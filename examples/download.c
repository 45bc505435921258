/* download: sends a host file to a terminal in the background and shows the
 * progress while it runs.
 *
 *   download LINE ADDRESS HOSTFILE TERMINALNAME
 *
 * Quelto_DnLoad returns at once; the transfer runs on the library's worker
 * thread, and this thread asks Quelto_StLoad how far it has got, five times a
 * second. Exit status 0 when the whole file was delivered. */
#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void pause_ms(unsigned ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}
#endif

#include "line.h"

int main(int argc, char **argv) {
    QueltoHandle h;
    uint32_t address, sent = 0, total = 0;
    uint16_t state;
    if (argc != 5) {
        fprintf(stderr, "usage: download LINE ADDRESS HOSTFILE TERMINALNAME\n");
        return 2;
    }
    address = (uint32_t)strtoul(argv[2], NULL, 0);
    h = open_line(argv[1]);
    if (h == NULL) return 2;
    /* The link's own reply wait (0), and up to 3 more tries of a refused block. */
    if (Quelto_DnLoad(h, address, argv[4], argv[3], 0, 3) != 1) {
        print_failure(h, "the download did not start");
        Quelto_Destroy(h);
        return 1;
    }
    do {
        pause_ms(200);
        state = Quelto_StLoad(h, 0, &sent, &total);
        printf("\r%10lu of %lu bytes", (unsigned long)sent, (unsigned long)total);
        if (total > 0) printf(" (%3lu%%)", (unsigned long)((unsigned long long)sent * 100 / total));
        fflush(stdout);
    } while (state == QUELTO_TRANSFER_RUNNING);
    printf("\n");
    if (state == QUELTO_TRANSFER_FINISHED) {
        printf("delivered\n");
    } else {
        print_result("the download ended", QUELTO_RESULT_TRANSFER, state);
        if (state != QUELTO_TRANSFER_NONE) print_failure(h, "why");
    }
    Quelto_Destroy(h);
    return state == QUELTO_TRANSFER_FINISHED ? 0 : 1;
}
