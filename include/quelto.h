/* QueltoDll: host-side access to terminals on a shared multi-point line.
 *
 * A flat C interface, usable from C and C++. On Windows every call uses the
 * standard calling convention (__stdcall) and is exported under its plain
 * name; on Linux the same names are exported from libQueltoDll.so.
 *
 * Every argument is 32 bits wide (pointers aside); only the stated low bits
 * are used. Results narrower than 32 bits occupy the low bits of the return
 * register: look at the stated width only.
 *
 * Threads
 * -------
 * - A handle has no lock of its own: use each handle from one thread at a
 *   time. Different handles share nothing (but a read-only table), so
 *   different lines may be driven from different threads at once.
 * - While a background transfer runs on a handle, its worker thread owns the
 *   line: from any thread, call only Quelto_StLoad (to watch or stop it), a
 *   further transfer start, Quelto_Done or Quelto_Destroy (the last three
 *   stop the transfer first). Exchanges, raw I/O and modem calls on that
 *   handle must wait until the transfer has ended or been stopped.
 * - QueltoEncodeData, QueltoDecodeData and Quelto_ResetKS090 use no handle
 *   of the caller's and may be called from any thread at any time.
 * - Quelto_Destroy must not race another call on the same handle.
 */
#ifndef QUELTO_H
#define QUELTO_H

#include <stdint.h>

#if defined(_WIN32)
#define QUELTO_CALL __stdcall
#define QUELTO_EXPORT
#else
#define QUELTO_CALL
#define QUELTO_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A handle is the address of the library's per-line record. */
typedef struct QueltoLink *QueltoHandle;
/* The memory block that holds a handle's record (an HGLOBAL on Windows). */
typedef void *QueltoMemHandle;

/* ---- StatusCode: low byte of every protocol call's result ---- */
#define QUELTO_REPLY_RECEIVED 0x01  /* complete, valid reply (data delivered) */
#define QUELTO_NOTHING_TO_SEND 0x02 /* poll answered with EOT */
#define QUELTO_END_OF_UPLOAD 0x03   /* Y answered with the end frame */
#define QUELTO_ACKNOWLEDGED 0x04    /* ACK (U: also EOT; P: flag 0) */
#define QUELTO_REFUSED 0x05         /* NAK (P: flag 1) */
#define QUELTO_FLAG_0 0x06
#define QUELTO_FLAG_1 0x07
#define QUELTO_FLAG_2 0x08        /* J only */
#define QUELTO_SPECIAL_I 0x09     /* I data begins with 0x01 */
#define QUELTO_BAD_REPLY 0x80     /* bad request or unexpected reply */
#define QUELTO_DATA_TOO_LONG 0x81 /* nothing was sent */
#define QUELTO_NO_REPLY 0x82      /* no valid reply in time, or a short write */
#define QUELTO_SOCKET_ERROR 0x83  /* TCP/IP only */

/* ---- TransferState: state byte of a background transfer ---- */
#define QUELTO_TRANSFER_NONE 0x00 /* never started, or stopped */
#define QUELTO_TRANSFER_RUNNING 0x01
#define QUELTO_TRANSFER_FINISHED 0x02
#define QUELTO_TRANSFER_HOST_FAILURE 0x80
#define QUELTO_TRANSFER_REFUSED 0x81
#define QUELTO_TRANSFER_RETRIES_EXHAUSTED 0x82

/* ---- ModemResult: result word a modem line begins with ---- */
#define QUELTO_MODEM_NONE 0
#define QUELTO_MODEM_OK 1
#define QUELTO_MODEM_CONNECT 2
#define QUELTO_MODEM_RING 3
#define QUELTO_MODEM_NO_CARRIER 4
#define QUELTO_MODEM_ERROR 5
#define QUELTO_MODEM_NO_DIAL_TONE 6
#define QUELTO_MODEM_BUSY 7
#define QUELTO_MODEM_NO_ANSWER 8
#define QUELTO_MODEM_CARRIER 9

/* ---- ResetResult: result of the adapter reset ---- */
#define QUELTO_RESET_CONFIRMED 0
#define QUELTO_RESET_NO_RESOURCES 1
#define QUELTO_RESET_BAD_SETTINGS 2
#define QUELTO_RESET_BAD_PORT 3
#define QUELTO_RESET_CONNECT_FAILED 4
#define QUELTO_RESET_EXCHANGE_FAILED 5
#define QUELTO_RESET_UNEXPECTED_PAGE 6

/* ---- Records that cross the interface ---- */
#pragma pack(push, 1)
/* One list reading; the caller owns it and keeps it between the calls. */
typedef struct FindContext {
    uint16_t position;   /* index in chunk of the next unread byte */
    uint16_t size;       /* usable bytes in chunk, markers cut off */
    uint8_t chunk[256];  /* data of the last list reply */
    uint32_t moreChunks; /* 1 when further chunks follow */
    uint8_t address;     /* terminal the reading started with */
} FindContext;
#pragma pack(pop)
typedef char QueltoFindContextIs265Bytes[(sizeof(FindContext) == 265) ? 1 : -1];

/* Memory block of a transfer: two 32-bit words on 32-bit Windows. */
typedef struct QueltoMemoryBlock {
    void *address;
    uint32_t length;
} QueltoMemoryBlock;

#if !defined(_WIN32)
/* On POSIX a "list box" argument points to this record: each log line is
 * handed to add(context, text). */
typedef struct QueltoListBox {
    void (*add)(void *context, const char *text);
    void *context;
} QueltoListBox;
#endif

/* ---- Handle lifecycle ---- */
/* Allocates a zero-filled record; stores its memory handle in *memoryHandle. */
QUELTO_EXPORT QueltoHandle QUELTO_CALL Quelto_Alloc(QueltoMemHandle *memoryHandle);
/* Frees a block made by Quelto_Alloc; returns null when it was freed. */
QUELTO_EXPORT QueltoMemHandle QUELTO_CALL Quelto_Release(QueltoMemHandle *memoryHandle);
/* Initialises an allocated record: 1 done, 0 failed. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Init(QueltoHandle handle);
/* Stops a transfer, disconnects and releases the record's system objects. */
QUELTO_EXPORT void QUELTO_CALL Quelto_Done(QueltoHandle handle);
/* Allocates and initialises a handle; null on failure. */
QUELTO_EXPORT QueltoHandle QUELTO_CALL Quelto_Create(void);
/* Finalises and frees a handle; a null handle is ignored. */
QUELTO_EXPORT void QUELTO_CALL Quelto_Destroy(QueltoHandle handle);

/* ---- Serial port: codes are characters ('1'..'9' ports; baud '2'..'9',
 * 'A', 'B' = 300..38400, 57600, 115200; stop bits '1', '2'; parity 'E',
 * 'N', 'O', 'S'). 1 accepted (and applied if the port is open), 0 refused. */
/* Serial settings for COM1 to COM9 by port character. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Setup(QueltoHandle handle, uint32_t port, uint32_t baud, uint32_t stopBits,
                                                uint32_t parity);
/* Serial settings for COM1 to COM255 by port number. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_SetupEx(QueltoHandle handle, uint32_t port, uint32_t baud, uint32_t stopBits,
                                                  uint32_t parity);
/* Opens the configured link (COM port or TCP/IP): 1 connected, 0 failed. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Connect(QueltoHandle handle);
/* Closes the link; harmless when not connected. */
QUELTO_EXPORT void QUELTO_CALL Quelto_Disconnect(QueltoHandle handle);

/* ---- TCP/IP through a serial-to-network adapter: host is a dotted IPv4
 * address or a name, port and time-out are decimal texts. 1 configured. */
/* TCP/IP settings, time-out in milliseconds. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_TcpIpEx(QueltoHandle handle, const char *host, const char *port,
                                                  const char *timeout);
/* TCP/IP settings, time-out in seconds. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_TcpIp(QueltoHandle handle, const char *host, const char *port,
                                                const char *timeout);

/* ---- Raw I/O and reply waits ---- */
/* Sets the reply wait (ms, 0 = default); 1 when the wait before was the default. */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_Delay(QueltoHandle handle, uint32_t wait);
/* As Quelto_Delay; *wait in: the new wait, out: the wait in force before. */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_DelayEx(QueltoHandle handle, uint32_t *wait);
/* Writes count raw bytes within limitMs; returns the number written. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Send(QueltoHandle handle, const void *bytes, uint32_t count,
                                               uint32_t limitMs);
/* Reads up to count raw bytes within limitMs; returns the number read. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Recv(QueltoHandle handle, void *buffer, uint32_t count, uint32_t limitMs);

/* ---- Data escaping (no handle). count: low 8 bits. ---- */
/* Escapes count bytes into output (room for 2 x count); returns bytes written. */
QUELTO_EXPORT int32_t QUELTO_CALL QueltoEncodeData(const void *input, uint32_t count, void *output);
/* Unescapes count bytes into output (room for count); bytes written or -1. */
QUELTO_EXPORT int32_t QUELTO_CALL QueltoDecodeData(const void *input, uint32_t count, void *output);

/* ---- Link control ---- */
/* Sends a lone ACK byte, then pauses 75 ms. */
QUELTO_EXPORT void QUELTO_CALL Quelto_ACK(QueltoHandle handle, uint32_t address);
/* Sends a lone NAK byte, then pauses 75 ms. */
QUELTO_EXPORT void QUELTO_CALL Quelto_NAK(QueltoHandle handle, uint32_t address);
/* Polls a terminal: 1 data in data (252 bytes of room), 2 nothing to send. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_POLL(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* Rings a terminal: 1 when it answered. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_BELL(QueltoHandle handle, uint32_t address);
/* Sends ESC + body (at most 250 bytes) as is; the reply body (255 bytes of room) comes back in body. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_DBG(QueltoHandle handle, uint32_t address, uint8_t *body, uint8_t *length);

/* ---- Escape commands. Raw data is sent as it is; the data of ESC 0, 9 and T
 * is escaped (at most 248 bytes once escaped). Results are StatusCodes. ---- */
/* ESC 0 with data (escaped); 4 ACK, 5 NAK. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_0(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC 5 with one value byte; 1, or 6/7 for a flag reply. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_5(QueltoHandle handle, uint32_t address, uint32_t value);
/* ESC 9 with data (escaped); the decoded reply data (250 bytes of room) comes back in data. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_9(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* ESC A; 4 ACK, 5 NAK. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_A(QueltoHandle handle, uint32_t address);
/* ESC B with at most 249 data bytes; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_B(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC C with at most 249 data bytes; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_C(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC D: a list chunk (255 bytes of room); 1 received. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_D(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* ESC E with at most 250 data bytes; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_E(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC G: 6, 9 or 12 bytes of reply data (12 bytes of room); 1 received. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_G(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* ESC H; 4 ACK, 5 NAK. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_H(QueltoHandle handle, uint32_t address);
/* ESC I: reply data (255 bytes of room); 1, or 9 when it begins with 0x01. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_I(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* ESC J with at most 250 data bytes; 6 or 8 with reply data in data, 7. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_J(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* ESC K with one value byte; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_K(QueltoHandle handle, uint32_t address, uint32_t value);
/* ESC M with a 14-byte block; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_M(QueltoHandle handle, uint32_t address, const uint8_t *block);
/* ESC N with one value byte; 4 ACK, 5 NAK. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_N(QueltoHandle handle, uint32_t address, uint32_t value);
/* ESC O with at most 250 data bytes; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_O(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC P with at most 8 data bytes; 4 accepted, 5 refused (a status frame is acknowledged). */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_P(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC R: reply data (255 bytes of room); 1 received. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_R(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);
/* ESC T: direction non-zero writes data (escaped; 6/7), 0 reads exactly count bytes into data (1). */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_T(QueltoHandle handle, uint32_t address, uint8_t *data, uint32_t count,
                                                uint32_t direction);
/* ESC V with at most 249 data bytes; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_V(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC X with at most 250 data bytes; 6 flag 0, 7 flag 1. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_X(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/* ---- File transfer by hand ---- */
/* ESC L with the terminal file name (at most 250 bytes): opens a download; 4 accepted. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_L(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC U with the terminal file name (at most 250 bytes): opens an upload; 4 accepted. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_U(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/* ESC Y: download: sends block (at most 124 bytes that all need escaping), 4 taken;
 * upload: fetches a block (250 bytes of room), 1 received, 3 end of file. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_Y(QueltoHandle handle, uint32_t address, uint8_t *block, uint8_t *length);
/* ESC Z: ends a download; 4 acknowledged. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_Z(QueltoHandle handle, uint32_t address);

/* ---- Terminal version and lists ---- */
/* Version text or model into text (255 bytes of room, zero-terminated); 1, or 0x82 no answer. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_GetVersion(QueltoHandle handle, uint32_t address, char *text,
                                                     uint8_t *length);
/* Starts reading a list: the first item (255 bytes of room, no zero); 1 item or end (length 0). */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_FindFirst(QueltoHandle handle, uint32_t address, FindContext *find,
                                                    uint8_t *item, uint8_t *length);
/* The next item of the list; 1 item or end (length 0), 0x80 another address. */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_FindNext(QueltoHandle handle, uint32_t address, FindContext *find,
                                                   uint8_t *item, uint8_t *length);

/* ---- Adapter reset ---- */
/**
 * @brief Restarts the serial-to-network adapter, through its console menu or its LAN settings page.
 *
 * Works on a private handle of its own, configured as by Quelto_TcpIpEx with the three texts, and chooses the
 * way by the port:
 * - 23, the console: connects, waits for the greeting ("Setup Program", "continue") and answers it with CR,
 *   waits for the main menu ("Main Menu", "Number") and answers "8" and CR, then waits for the restart text
 *   ("rebooting", "End"); disconnects.
 * - 80, the web page: connects, sends "GET /lan.htm HTTP/1.0" and reads the page up to the end of the
 *   document ("</html>", "</HTML>", "</em>" or "</EM>"); disconnects; checks that it is the LAN settings form
 *   (title, every label and field in order, each value within its field's length, the Save and Cancel
 *   buttons). Only then it connects again and posts the form back to "/lan.htm" with the adapter's own IP
 *   address and local port as the page showed them (form-encoded) and "submit=Save", and checks that the
 *   reply says "Settings saved !" and after it "Serial Server will reboot now !"; disconnects.
 * Each wait for the adapter's text ends when the text has come and the line has then been quiet for one
 * 250 ms read, or when the window has passed without it. Nothing is reported but the result.
 *
 * @param host    The adapter's dotted IPv4 address or host name (zero-terminated).
 * @param port    Decimal text: "23" for the console, "80" for the web page.
 * @param timeout Decimal text, milliseconds: the window each wait for the adapter's text may last.
 * @return 16-bit ResetResult: QUELTO_RESET_CONFIRMED (0) the adapter announced its restart;
 *         QUELTO_RESET_NO_RESOURCES (1) no handle or no buffer could be allocated;
 *         QUELTO_RESET_BAD_SETTINGS (2) the host, port or time-out text was refused (or there is no socket
 *         library); QUELTO_RESET_BAD_PORT (3) the port is neither 23 nor 80, nothing was sent;
 *         QUELTO_RESET_CONNECT_FAILED (4) no connection; QUELTO_RESET_EXCHANGE_FAILED (5) the request was not
 *         sent whole, a socket error, a full buffer, or the awaited text did not come within the window;
 *         QUELTO_RESET_UNEXPECTED_PAGE (6) web only: not the expected settings form, or a reply without the
 *         two confirmations in order. Once a console answer or the form has gone out, the adapter may
 *         restart even when the result is 5 or 6.
 * @par Timing  Blocks for the whole dialogue: a connection settles 250 ms; every read waits up to 250 ms and
 *              is followed by a 250 ms pause; each answer and each request is preceded by a 250 ms pause.
 *              The pauses alone take 2.25 s on the console and 2 s on the web page; beyond them the call
 *              may wait up to three (console) or two (web) windows, plus the reads until the adapter is quiet.
 * @par Threads Uses no handle of the caller's: may be called from any thread, several at once.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ResetKS090(const char *host, const char *port, const char *timeout);
/* ---- Modem on the COM port ----
 * A host reaches its terminals through a modem: it initialises it, dials
 * or answers, talks to the terminals with the calls above, and hangs up.
 * The modem calls use the handle's COM port directly (no frame, no
 * turnaround) and block the calling thread for their whole dialogue; run
 * no other call and no transfer on the handle meanwhile.
 *
 * listBox: where each command and each line of the modem is shown, or null
 * for none. On Windows the HWND of a list box: every text is appended
 * (LB_ADDSTRING), the newest entry selected and the window redrawn, from
 * the calling thread (the user library is loaded on first use). On POSIX a
 * pointer to a QueltoListBox, whose add() is called with each text.
 *
 * line, size: the caller's buffer for each line read, size bytes with the
 * terminating zero; at least 13 so that every result word is recognised.
 * After a procedure it holds the last line read, often the empty one that
 * ended the wait. A null buffer or a size of 0 reads lines as into one byte.
 */

/**
 * @brief Sends one command to the modem.
 *
 * Makes the handle wait 7000 ms for a reply from now on (unless a reply wait
 * is set with Quelto_Delay) and ends an open transfer. Discards the port's
 * input, once what was written before has left. "+++" and "A/" (either
 * case) are escape commands: 2000 ms of silence, the characters, 3000 ms of
 * silence, and no carriage return. Any other text is sent character by
 * character and closed with a carriage return; an empty or null text sends
 * the carriage return alone.
 *
 * @param handle  The line's handle, on a COM port.
 * @param command Zero-terminated command text, e.g. "ATZ"; may be null.
 * @return Nothing. On a port that takes nothing (not open, or a TCP/IP
 *         handle) a character is written at most 4 times (each 4 tries on
 *         the port); then the rest of the command is given up.
 * @par Timing  125 ms after each character written, the carriage return
 *              too: a command of k characters takes (k + 1) x 125 ms;
 *              "+++" 2000 + 3 x 125 + 3000 ms.
 * @par Threads One thread at a time per handle.
 */
QUELTO_EXPORT void QUELTO_CALL Quelto_ModemATCmd(QueltoHandle handle, const char *command);

/**
 * @brief Reads one line of the modem's output and names its result word.
 *
 * Skips carriage returns and line feeds, then takes characters up to the
 * next one; the line ends are never part of it. When the buffer is full the
 * next character is kept for the next call, which returns the rest of the
 * line as a line of its own. The line is matched by its beginning, without
 * regard to case, against "OK", "CONNECT", "RING", "NO CARRIER", "ERROR",
 * "NO DIAL TONE", "BUSY", "NO ANSWER", "CARRIER", in that order: the line
 * "CONNECT 9600" gives 2, "NO CARRIER" 4, "ok" 1, an echoed "ATDT5551234" 0.
 *
 * @param handle The line's handle, on a COM port.
 * @param line   Buffer for the line, zero-terminated; empty when no line came.
 * @param size   32-bit size of line in bytes, the zero included (at least 1;
 *               13 or more holds every result word).
 * @return 16-bit ModemResult: QUELTO_MODEM_OK (1) to QUELTO_MODEM_CARRIER (9)
 *         for the word the line begins with; QUELTO_MODEM_NONE (0) for a line
 *         that begins with none, an empty line, no output, or a port that is
 *         not open.
 * @par Timing  When nothing waits, 100 ms of patience, and again when the
 *              input runs dry within a line; it never blocks longer.
 * @par Threads One thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemEcho(QueltoHandle handle, char *line, uint32_t size);

/**
 * @brief Sends an initialisation command and checks that the modem says OK.
 *
 * Logs and sends command (as Quelto_ModemATCmd), then reads lines until a
 * result word has come and a read comes back empty, or limitMs has passed.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait for the result, ms.
 * @param listBox List box for the dialogue, or null (see above).
 * @param line    Buffer for each line read (see above).
 * @param size    32-bit size of line in bytes.
 * @param command Zero-terminated command text, e.g. "ATZ"; may be null.
 * @return 16-bit: 1 the modem answered "OK", 0 any other word or none.
 * @par Timing  The command's pacing, then at most limitMs and one read.
 * @par Threads Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemInit(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line,
                                                    uint32_t size, const char *command);

/**
 * @brief Dials a number, with tries, and waits for the connection.
 *
 * The dial text is prefix followed by number, nothing between or before
 * them (prefix holds the whole command start, e.g. "ATDT"). Each try: log
 * and send the dial text, wait for a result; "CONNECT" ends the call with 1
 * (a word followed by more lines before a quiet read is replaced by the
 * later one, so "NO CARRIER" then "CONNECT" connects). A try that did not
 * connect is followed by "AT", a wait of 5000 ms for its result and, when a
 * result word came, 5000 ms of rest; also after the last try.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait after each dial text, ms.
 * @param listBox List box for the dialogue, or null (see above).
 * @param line    Buffer for each line read (see above).
 * @param size    32-bit size of line in bytes.
 * @param prefix  Zero-terminated dial command start; may be null (empty).
 * @param number  Zero-terminated number; may be null (empty).
 * @param tries   Number of tries, low 16 bits; 0 counts as 1.
 * @return 16-bit: 1 connected; 0 not connected after the last try, or the
 *         dial text has 255 characters or more (then nothing is sent or logged).
 * @par Timing  Per try: the dial text's pacing, up to limitMs, "AT" and up
 *              to 5000 ms, and 5000 ms of rest.
 * @par Threads Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemDialEx(QueltoHandle handle, uint32_t limitMs, void *listBox,
                                                      char *line, uint32_t size, const char *prefix,
                                                      const char *number, uint32_t tries);

/**
 * @brief Dials a number with 3 tries; Quelto_ModemDialEx with tries 3.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait after each dial text, ms.
 * @param listBox List box for the dialogue, or null (see above).
 * @param line    Buffer for each line read (see above).
 * @param size    32-bit size of line in bytes.
 * @param prefix  Zero-terminated dial command start, e.g. "ATDT"; may be null.
 * @param number  Zero-terminated number; may be null.
 * @return 16-bit: 1 connected, 0 not (as Quelto_ModemDialEx).
 * @par Timing  As Quelto_ModemDialEx, three tries at most.
 * @par Threads Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemDial(QueltoHandle handle, uint32_t limitMs, void *listBox, char *line,
                                                    uint32_t size, const char *prefix, const char *number);

/**
 * @brief Brings the modem back to command mode and hangs up.
 *
 * The first "+++" in text splits it. The part before it, if any, is sent as
 * one command and waited for 5000 ms (the caller's limit plays no part).
 * Then, if "+++" was found: "+++" with its guard times and a wait of
 * 5000 ms, then the part after it (empty: a bare carriage return) and a wait
 * of limitMs that only "OK" ends early (an "ERROR" before a quiet read does
 * not). The caller's text is left as it was.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait after the part after "+++", ms.
 * @param listBox List box for the dialogue, or null (see above).
 * @param line    Buffer for each line read (see above).
 * @param size    32-bit size of line in bytes.
 * @param text    Zero-terminated hang-up text, e.g. "+++ATH0"; may be null.
 * @return 16-bit: 1 the last stage ended with "OK"; 0 otherwise, and for an
 *         empty or null text, which sends nothing.
 * @par Timing  "+++" takes 2000 + 3 x 125 + 3000 ms before its wait.
 * @par Threads Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemHangUp(QueltoHandle handle, uint32_t limitMs, void *listBox,
                                                      char *line, uint32_t size, const char *text);

/**
 * @brief Listens for a ring for about two seconds and answers it.
 *
 * Reads lines for at least 2000 ms, and on until a read comes back empty,
 * keeping the last result word heard. If that is not "RING" it returns 0
 * without sending anything: a host that waits for calls calls it again and
 * again. Otherwise up to three tries: "ATA" and a wait of limitMs; "CONNECT"
 * ends the call with 1; else "AT" and a wait of 5000 ms.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait after each "ATA", ms.
 * @param listBox List box for the dialogue, or null (see above).
 * @param line    Buffer for each line read (see above).
 * @param size    32-bit size of line in bytes.
 * @return 16-bit: 1 a call was answered with "CONNECT"; 0 no ring (or a
 *         later word such as "NO CARRIER" after it), or no connection.
 * @par Timing  2000 ms of listening at least; per answer try the command's
 *              pacing, up to limitMs, "AT" and up to 5000 ms.
 * @par Threads Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemWaitForCall(QueltoHandle handle, uint32_t limitMs, void *listBox,
                                                           char *line, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUELTO_H */
