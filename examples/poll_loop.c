/* poll_loop: collects every record a terminal holds, acknowledging each one.
 *
 *   poll_loop LINE ADDRESS
 *
 * LINE is comN or HOST:PORT. The terminal sends its records one at a time:
 * each is answered with ACK, after which the terminal offers the next; a
 * record that arrives damaged is answered with NAK, and the terminal sends
 * it again. The loop ends when the terminal has nothing more to send (exit
 * status 0) or the line fails (1). */
#include <stdio.h>
#include <stdlib.h>

#include "line.h"

enum { kMaxRetries = 3 };

static void print_record(unsigned number, const uint8_t *data, uint8_t length) {
    unsigned i;
    printf("record %u (%u bytes):", number, (unsigned)length);
    for (i = 0; i < length; ++i) printf(" %02x", data[i]);
    printf("  \"");
    for (i = 0; i < length; ++i) putchar(data[i] >= 0x20 && data[i] < 0x7f ? data[i] : '.');
    printf("\"\n");
}

int main(int argc, char **argv) {
    QueltoHandle h;
    uint32_t address;
    unsigned records = 0, retries = 0;
    int status = 1;
    if (argc != 3) {
        fprintf(stderr, "usage: poll_loop LINE ADDRESS\n");
        return 2;
    }
    address = (uint32_t)strtoul(argv[2], NULL, 0);
    h = open_line(argv[1]);
    if (h == NULL) return 2;
    for (;;) {
        uint8_t data[252], length = 0;
        uint16_t r = Quelto_POLL(h, address, data, &length);
        if (r == QUELTO_REPLY_RECEIVED) {
            print_record(++records, data, length);
            Quelto_ACK(h, address); /* taken: the terminal moves on to its next record */
            retries = 0;
        } else if (r == QUELTO_NOTHING_TO_SEND) {
            printf("terminal %u has nothing more to send (%u record%s)\n", (unsigned)address, records,
                   records == 1 ? "" : "s");
            status = 0;
            break;
        } else if (r == QUELTO_BAD_REPLY && retries < kMaxRetries) {
            Quelto_NAK(h, address); /* damaged: the terminal sends the same record again */
            ++retries;
        } else {
            print_result("poll failed", QUELTO_RESULT_STATUS, (unsigned)(r & 0xff));
            print_failure(h, "why");
            break;
        }
    }
    Quelto_Disconnect(h);
    Quelto_Destroy(h);
    return status;
}
