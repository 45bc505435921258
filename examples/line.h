/* Opening a line for the examples: "comN" (COM port N at 9600 bit/s, no
 * parity, one stop bit) or "HOST:PORT" (a serial-to-network adapter, 2000 ms
 * per receive). */
#ifndef EXAMPLE_LINE_H
#define EXAMPLE_LINE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quelto.h>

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
    } else if (!Quelto_Connect(h)) {
        fprintf(stderr, "cannot open %s\n", line);
    } else {
        return h;
    }
    Quelto_Destroy(h);
    return NULL;
}

#endif
