/* Opening a line for the examples: "comN" (COM port N at 9600 bit/s, no
 * parity, one stop bit) or "HOST:PORT" (a serial-to-network adapter, 2000 ms
 * per receive). */
#ifndef EXAMPLE_LINE_H
#define EXAMPLE_LINE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quelto.h>

/* What failed, with the library's own words for why. */
static void print_failure(QueltoHandle h, const char *what) {
    char why[256];
    Quelto_LastFailure(h, why, sizeof why);
    fprintf(stderr, "%s: %s\n", what, why);
}

/* A result in words, e.g. "no valid reply in time ... (0x82)". */
static void print_result(const char *what, uint32_t family, unsigned code) {
    char words[128];
    Quelto_ResultText(family, code, words, sizeof words);
    fprintf(stderr, "%s: %s (0x%02x)\n", what, words, code);
}

static QueltoHandle open_line(const char *line) {
    QueltoHandle h = Quelto_Create();
    uint16_t configured = 0;
    if (h == NULL) {
        fprintf(stderr, "no handle\n");
        return NULL;
    }
    if ((line[0] == 'c' || line[0] == 'C') && (line[1] == 'o' || line[1] == 'O') &&
        (line[2] == 'm' || line[2] == 'M')) {
        unsigned long port = strtoul(line + 3, NULL, 10);
        /* '7' is 9600 bit/s; COM1..COM255 by number. */
        configured = port >= 1 && port <= 255 ? Quelto_SetupEx(h, (uint32_t)port, '7', '1', 'N') : 0;
    } else {
        char host[256];
        const char *colon = strrchr(line, ':');
        size_t n = colon != NULL ? (size_t)(colon - line) : 0;
        if (n > 0 && n < sizeof host) {
            memcpy(host, line, n);
            host[n] = 0;
            configured = Quelto_TcpIpEx(h, host, colon + 1, "2000");
        }
    }
    if (!configured) {
        fprintf(stderr, "cannot use the line '%s' (comN or HOST:PORT)\n", line);
        print_failure(h, "why");
    } else if (!Quelto_Connect(h)) {
        char what[300];
        snprintf(what, sizeof what, "cannot open %s", line);
        print_failure(h, what);
    } else {
        return h;
    }
    Quelto_Destroy(h);
    return NULL;
}

#endif
