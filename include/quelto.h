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

/* ---- Background file transfer ----
 * One transfer at a time per handle, on a worker thread of its own. A start
 * call returns at once; Quelto_StLoad watches or stops the transfer.
 * Progress counters: a download reports (bytes delivered, bytes to deliver);
 * an upload (bytes received + 120 until the end, bytes received). */

/**
 * @brief Starts sending a host file to a terminal in the background.
 *
 * Stops the handle's earlier transfer first. The worker then rings the
 * terminal, opens the download with ESC L and the terminal file name, sends
 * a lone ACK, sends the file in ESC Y blocks of 120 bytes (the last one
 * shorter; a block that is not acknowledged goes again, with the same
 * bytes), and ends with ESC Z, also after a failure or a stop. It pauses
 * 8 ms after each of these steps.
 *
 * @param handle       The line's handle.
 * @param address      Terminal address (low 8 bits).
 * @param terminalName Name of the file on the terminal, zero-terminated, at most 12 characters.
 * @param hostPath     Path of the host file to send, zero-terminated, at most 279 characters.
 * @param replyTimeout 32-bit reply wait of every exchange of the transfer, ms; 0: the link's default.
 * @param retryLimit   16-bit count of further tries of one block after a failure.
 * @return 16-bit: 1 started (how it ends, Quelto_StLoad tells); 0 not started: a name or path too long or
 *         null, another thread in a transfer call at that moment, or no memory or thread to be had.
 * @par Timing  Returns at once; stopping the earlier transfer waits for its worker to end.
 * @par Threads The worker owns the line until the transfer ends: meanwhile call only Quelto_StLoad, a
 *              further start, Quelto_Done or Quelto_Destroy on this handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_DnLoad(QueltoHandle handle, uint32_t address, const char *terminalName,
                                                 const char *hostPath, uint32_t replyTimeout, uint32_t retryLimit);

/**
 * @brief Starts fetching a terminal file into a host file in the background.
 *
 * Stops the handle's earlier transfer first. The worker opens the host file
 * (or creates it), rings the terminal, opens the upload with ESC U and the
 * terminal file name, sends a lone ACK, then asks for blocks with ESC Y.
 * Each block is written to the file and only then acknowledged with ACK; a
 * request that brings no valid block is asked again, up to the retry limit.
 * At the terminal's end frame the file is cut to the bytes received and the
 * end is acknowledged. It pauses 8 ms after each step.
 *
 * @param handle       The line's handle.
 * @param address      Terminal address (low 8 bits).
 * @param hostPath     Path of the host file to write, zero-terminated, at most 279 characters.
 * @param terminalName Name of the file on the terminal, zero-terminated, at most 12 characters.
 * @param replyTimeout 32-bit reply wait of every exchange of the transfer, ms; 0: the link's default.
 * @param retryLimit   16-bit count of further requests after one that brought no valid block.
 * @return 16-bit: 1 started; 0 not started (as Quelto_DnLoad).
 * @par Timing  Returns at once; stopping the earlier transfer waits for its worker to end.
 * @par Threads As Quelto_DnLoad.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_UpLoad(QueltoHandle handle, uint32_t address, const char *hostPath,
                                                 const char *terminalName, uint32_t replyTimeout, uint32_t retryLimit);

/**
 * @brief Starts a download from a host file or from a block of the caller's memory.
 *
 * As Quelto_DnLoad, with the source named by its kind. A memory source is
 * read by the worker while the transfer runs; the descriptor itself is
 * copied and may be reused at once.
 *
 * @param handle       The line's handle.
 * @param address      Terminal address (low 8 bits).
 * @param replyTimeout 32-bit reply wait, ms; 0: the link's default.
 * @param retryLimit   16-bit count of further tries of one block.
 * @param terminalName Name of the file on the terminal, at most 12 characters.
 * @param kind         16-bit: 1 the source is a host file path, 2 a memory block.
 * @param source       Kind 1: path (at most 279 characters); kind 2: pointer to a QueltoMemoryBlock (address,
 *                     length in bytes), whose memory stays valid until the transfer has ended or been stopped.
 * @return 16-bit: 1 started; 0 not started (as Quelto_DnLoad, and for any other kind, which stops the earlier
 *         transfer and leaves state 0 with no worker).
 * @par Timing  As Quelto_DnLoad.
 * @par Threads As Quelto_DnLoad.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_DnLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout,
                                                   uint32_t retryLimit, const char *terminalName, uint32_t kind,
                                                   const void *source);

/**
 * @brief Starts an upload into a host file or into a block of the caller's memory.
 *
 * As Quelto_UpLoad, with the destination named by its kind. A memory
 * destination is filled from its start; a block that does not fit whole ends
 * the transfer with state 0x80, unacknowledged (the part that fitted is in
 * memory, not counted).
 *
 * @param handle       The line's handle.
 * @param address      Terminal address (low 8 bits).
 * @param replyTimeout 32-bit reply wait, ms; 0: the link's default.
 * @param retryLimit   16-bit count of further requests after a failed one.
 * @param terminalName Name of the file on the terminal, at most 12 characters.
 * @param kind         16-bit: 1 the destination is a host file path, 2 a memory block.
 * @param destination  Kind 1: path (at most 279 characters); kind 2: pointer to a QueltoMemoryBlock (address,
 *                     room in bytes), whose memory stays valid until the transfer has ended or been stopped.
 * @return 16-bit: 1 started; 0 not started (as Quelto_DnLoadEx).
 * @par Timing  As Quelto_UpLoad.
 * @par Threads As Quelto_DnLoad.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_UpLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout,
                                                   uint32_t retryLimit, const char *terminalName, uint32_t kind,
                                                   const void *destination);

/**
 * @brief Reports the state and progress of the handle's transfer, or stops it.
 *
 * Without the stop flag it hands back the two progress counters. With it, a
 * running transfer is stopped between two blocks (a download still sends
 * ESC Z) and the call returns once the worker has ended; the state is then 0.
 *
 * @param handle      The line's handle.
 * @param stop        16-bit: non-zero stops the transfer.
 * @param firstCount  Pointer to a 32-bit value for the first counter; may be null; untouched with the stop flag.
 * @param secondCount Pointer to a 32-bit value for the second counter; may be null; untouched with the stop flag.
 * @return 16-bit TransferState: 0 none or stopped (also when the handle never started a transfer), 1 running,
 *         2 finished, 0x80 host-side failure, 0x81 refused by the terminal, 0x82 retries exhausted.
 * @par Timing  Waits at most for the block in progress (or the opening steps); a stop also for the worker's end.
 * @par Threads Any thread, also while the transfer runs; a call that waits gets in before the worker's next block.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_StLoad(QueltoHandle handle, uint32_t stop, uint32_t *firstCount,
                                                 uint32_t *secondCount);

#ifdef __cplusplus
}
#endif

#endif /* QUELTO_H */
