/**
 * @file quelto.h
 * @brief QueltoDll: host-side access to terminals on a shared multi-point line.
 *
 * A flat C interface, usable from C and C++. On Windows every call uses the
 * standard calling convention (`__stdcall`) and is exported from
 * QueltoDll.dll under its plain name (the export list is QueltoDll.def); on
 * Linux the same names are exported from libQueltoDll.so.
 *
 * @section quelto_widths Arguments and results
 *
 * Every argument is 32 bits wide (pointers aside, which are as wide as the
 * build's pointers); only the stated low bits are used: an address uses its
 * low 8 bits, a count its low 16 or 8 bits as each call says. Results
 * narrower than 32 bits occupy the low bits of the return register: look at
 * the stated width only. Failures are told by result values alone; no call
 * throws, prints or logs (the line trace, set by the environment variable
 * QUELTO_TRACE, aside).
 *
 * Protocol calls return a @ref quelto_status "status code" in the low byte
 * of a 16-bit result. A call that returns data through a one-byte length sets
 * that length to 0 as soon as its exchange is over, so that it is 0 after
 * every failure except 0x81 (data too long: nothing was sent, nothing was
 * changed). The caller owns every buffer it passes.
 *
 * @section quelto_exchange One exchange on the line
 *
 * Poll, bell and every escape command is one exchange: the host sends a
 * request to one terminal address and waits for a complete, valid reply of
 * the kind the command expects. Bytes that do not fit are dropped, damaged
 * frames discarded, and nothing is retried.
 *
 * On a COM port the library clears the port, waits the turnaround time, writes
 * the request with a second clear of the input just before its last byte, and
 * then waits for the reply; on TCP/IP it discards what the socket holds,
 * waits 5 ms, sends the request, and waits for each piece of the reply.
 *
 * | Serial rate (bit/s) | Turnaround before the request (ms) | Reply time-out (ms) |
 * |---|---|---|
 * | 300 | 138 | 12000 |
 * | 600 | 74 | 7000 |
 * | 1200 | 42 | 4500 |
 * | 2400 | 26 | 3250 |
 * | 4800 | 18 | 2600 |
 * | 9600 | 14 | 2300 |
 * | 19200 | 12 | 2150 |
 * | 38400 | 11 | 2075 |
 * | 57600 | 11 | 2038 |
 * | 115200 | 11 | 2020 |
 * | any other (a refused setup) | 18 | 4500 |
 *
 * - The reply time-out counts from the last request byte written. After a
 *   modem command on the port it is 7000 ms whatever the rate.
 * - A wait set with Quelto_Delay() or Quelto_DelayEx() replaces the reply
 *   time-out exactly and drops the turnaround wait.
 * - Over TCP/IP the turnaround is 5 ms and each receive waits up to the
 *   time-out given to Quelto_TcpIpEx() (or set with Quelto_Delay()) for the
 *   next piece of the reply. So that a peer sending noise cannot hold an
 *   exchange for ever, the whole wait also ends (0x82) after that time-out
 *   and 32480 ms more (the longest a terminal may take to start answering,
 *   12 s at 300 bit/s, and the longest frame, 512 bytes, at 300 bit/s with 12
 *   bits a character; the last receive is cut to that end), or after 2048
 *   bytes of input without a complete reply.
 * - Every wait blocks in the operating system: a silent terminal costs no
 *   processor time.
 *
 * The status of an exchange: 0x82 when no valid reply came in time or the
 * request could not be written whole; 0x83 when the socket failed or the
 * adapter closed the connection while the reply was awaited (also for an
 * exchange on a TCP/IP handle whose socket library is missing).
 *
 * @section quelto_careless Null pointers and careless arguments
 *
 * A call never reads or writes through a null pointer, and refuses it before
 * anything goes on the line:
 * - a null handle: the protocol calls return 0x80, the configuration,
 *   connect, raw I/O, delay, transfer and modem calls 0, Quelto_Init() 0; the
 *   calls without a result (Quelto_ACK(), Quelto_NAK(), Quelto_Disconnect(),
 *   Quelto_Done(), Quelto_Destroy(), Quelto_ModemATCmd()) do nothing; Quelto_Alloc() and
 *   Quelto_Release() with a null pointer (or Quelto_Release() with a null
 *   block) allocate or free nothing and return null;
 * - a null area where a call reads or writes bytes (data with a count that is
 *   not 0, a reply area, a one-byte length, a FindContext, an item or text
 *   area, a block): the protocol calls return 0x80 and leave every argument
 *   as it was; Quelto_Send() and Quelto_Recv() return 0; QueltoEncodeData()
 *   and QueltoDecodeData() return -1; Quelto_DelayEx() with a null wait
 *   returns 0 and changes nothing; a count of 0 needs no area;
 * - null texts: Quelto_TcpIp() and Quelto_TcpIpEx() refuse (0); a transfer
 *   start with a null name, path or descriptor refuses (0);
 *   Quelto_ResetKS090() with null texts gives 2; a null modem command, dial
 *   text part or hang-up text counts as empty; a null modem line buffer (or a
 *   size of 0) is read into as if it held one byte, and nothing is written;
 * - a handle already finalised with Quelto_Done() (not yet released) is
 *   refused by the setup, connect and transfer calls and fails every exchange;
 *   Quelto_Init() makes it usable again. Calling Quelto_Done() or
 *   Quelto_Disconnect() twice is harmless. A released handle must not be
 *   used (the calls that may overlap refuse it: see Threads).
 *
 * @section quelto_threads Threads
 *
 * - A handle has no lock of its own: use each handle from one thread at a
 *   time. Different handles share nothing (but a read-only table), so
 *   different lines may be driven from different threads at once.
 * - While a background transfer runs on a handle, its worker thread owns the
 *   line: from any thread, call only Quelto_StLoad() (to watch or stop it), a
 *   further transfer start, Quelto_Done() or Quelto_Destroy() (the last three
 *   stop the transfer first). Exchanges, raw I/O and modem calls on that
 *   handle must wait until the transfer has ended or been stopped.
 * - These may overlap one another on one handle, from any number of
 *   threads, with or without a transfer: Quelto_StLoad(), the transfer
 *   starts, Quelto_LastFailure(), Quelto_FailureKind(), Quelto_Done(),
 *   Quelto_Destroy() and Quelto_Release(). A stop or a Done waits for the
 *   worker to end; of two Dones (or a Done and a Destroy or a Release) one
 *   finalises and the others return once it has; of two Destroys (or
 *   Releases) one frees the record and the other is refused. A Done frees
 *   nothing a call is still inside, and a Destroy or a Release frees the
 *   memory only once every call inside the handle has returned. Once a
 *   Done has begun, Quelto_StLoad() returns 0 and a start returns 0; a start
 *   that got in first is stopped by the Done before it returns. The record
 *   stays valid after Quelto_Done(), so watchers may go on asking until
 *   Quelto_Release() or Quelto_Destroy().
 * - The library keeps a table of the records it made, looked up under one
 *   lock of the process by each of the calls above and by Quelto_Init(): a
 *   call on a handle that was destroyed or released is refused (0, an empty
 *   failure record, nothing done; Quelto_Release() returns the memory
 *   handle) instead of reading freed memory. The table knows addresses only:
 *   a handle made later may get the same address, and a late call then
 *   meets that handle. So where other threads may still call, end their use
 *   of a handle before a new one is made after its Destroy. The other calls
 *   do not look the handle up: never give them one that is gone.
 * - Quelto_Init(), the set-up, connect and disconnect calls and every
 *   exchange must not overlap any other call on the same handle.
 * - QueltoEncodeData(), QueltoDecodeData() and Quelto_ResetKS090() use no
 *   handle of the caller's and may be called from any thread at any time.
 *
 * @section quelto_posix On Linux
 *
 * Two things differ from Windows, and only these:
 * - "COMn" is `$QUELTO_COM_DIR/comN` when that variable is set (a link to the
 *   device, as Wine's `dosdevices/comN` is), else `/dev/ttyS(N-1)`. A port is
 *   opened exclusively: a second open, even from the same process, fails.
 * - A "list box" argument of the modem calls points to a QueltoListBox.
 */
#ifndef QUELTO_H
#define QUELTO_H

#include <stdint.h>

#include "quelto_version.h"

/**
 * @def QUELTO_CALL
 * @brief The calling convention of every call: `__stdcall` on Windows, the platform's own elsewhere.
 */
/**
 * @def QUELTO_EXPORT
 * @brief Marks a call as exported from the library (the DLL's exports come from QueltoDll.def).
 */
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

/** @brief A line's handle: the address of the library's per-line record, from Quelto_Create() or Quelto_Alloc(). */
typedef struct QueltoLink *QueltoHandle;
/** @brief The memory block that holds a handle's record (an HGLOBAL on Windows). */
typedef void *QueltoMemHandle;

/**
 * @defgroup quelto_status StatusCode: results of the protocol calls
 * @brief The low byte of every protocol call's 16-bit result (the upper byte is 0).
 * @{
 */
#define QUELTO_REPLY_RECEIVED 0x01  /**< A complete, valid reply was received; data calls delivered their data. */
#define QUELTO_NOTHING_TO_SEND 0x02 /**< The polled terminal has nothing to send (it answered EOT). */
#define QUELTO_END_OF_UPLOAD 0x03   /**< ESC Y of an upload was answered with the terminal's end frame. */
#define QUELTO_ACKNOWLEDGED 0x04    /**< The reply was ACK (ESC U: also EOT; ESC P: also a status frame with 0). */
#define QUELTO_REFUSED 0x05         /**< The reply was NAK (ESC P: also a status frame with 1). */
#define QUELTO_FLAG_0 0x06          /**< A flag reply with flag 0. */
#define QUELTO_FLAG_1 0x07          /**< A flag reply with flag 1. */
#define QUELTO_FLAG_2 0x08          /**< A flag reply with flag 2 (ESC J only). */
#define QUELTO_SPECIAL_I 0x09       /**< The reply data of ESC I begins with 0x01. */
#define QUELTO_BAD_REPLY 0x80       /**< Bad request or unexpected reply: no command, malformed, wrong shape. */
#define QUELTO_DATA_TOO_LONG 0x81   /**< The data does not fit in a frame; nothing was sent. */
#define QUELTO_NO_REPLY 0x82        /**< No valid reply in time, or the request was not written whole. */
#define QUELTO_SOCKET_ERROR 0x83    /**< TCP/IP only: the socket failed or closed while the reply was awaited. */
/** @} */

/**
 * @defgroup quelto_transfer_state TransferState: where a background transfer stands
 * @brief The state byte that Quelto_StLoad() returns. These are not status codes, although some numbers coincide.
 * @{
 */
/** No transfer: none was started, or it was stopped (a stop, Quelto_Done(), a newer start). A start that returns 1
 *  sets RUNNING before it returns, so the first Quelto_StLoad() after it gives RUNNING, or an end state when the
 *  worker has already ended: a loop `while (Quelto_StLoad(h, 0, &a, &b) == QUELTO_TRANSFER_RUNNING)` waits for the
 *  transfer and never ends before it has begun. */
#define QUELTO_TRANSFER_NONE 0x00
#define QUELTO_TRANSFER_RUNNING 0x01           /**< The worker is moving data. */
#define QUELTO_TRANSFER_FINISHED 0x02          /**< All data moved. */
#define QUELTO_TRANSFER_HOST_FAILURE 0x80      /**< The host file or memory block failed (open, read, write, room). */
#define QUELTO_TRANSFER_REFUSED 0x81           /**< The terminal did not accept ESC L or ESC U. */
#define QUELTO_TRANSFER_RETRIES_EXHAUSTED 0x82 /**< A block failed more times in a row than the retry limit allows. */
/** @} */

/**
 * @defgroup quelto_modem_result ModemResult: the result word a modem line begins with
 * @brief The 16-bit result of the modem calls. Words are matched at the start of a line, without regard to case.
 * @{
 */
#define QUELTO_MODEM_NONE 0         /**< No line, an empty line, or a line that begins with none of the words. */
#define QUELTO_MODEM_OK 1           /**< "OK" */
#define QUELTO_MODEM_CONNECT 2      /**< "CONNECT" */
#define QUELTO_MODEM_RING 3         /**< "RING" */
#define QUELTO_MODEM_NO_CARRIER 4   /**< "NO CARRIER" */
#define QUELTO_MODEM_ERROR 5        /**< "ERROR" */
#define QUELTO_MODEM_NO_DIAL_TONE 6 /**< "NO DIAL TONE" */
#define QUELTO_MODEM_BUSY 7         /**< "BUSY" */
#define QUELTO_MODEM_NO_ANSWER 8    /**< "NO ANSWER" */
#define QUELTO_MODEM_CARRIER 9      /**< "CARRIER" */
/** @} */

/**
 * @defgroup quelto_reset_result ResetResult: the result of the adapter reset
 * @brief The 16-bit result of Quelto_ResetKS090().
 * @{
 */
#define QUELTO_RESET_CONFIRMED 0       /**< The adapter confirmed its restart, or saving its settings and restarting. */
#define QUELTO_RESET_NO_RESOURCES 1    /**< The private handle or a buffer could not be made. */
#define QUELTO_RESET_BAD_SETTINGS 2    /**< The host, port or time-out text was refused (or no socket library). */
#define QUELTO_RESET_BAD_PORT 3        /**< The port is neither 23 nor 80; nothing was sent. */
#define QUELTO_RESET_CONNECT_FAILED 4  /**< The connection to the adapter failed. */
#define QUELTO_RESET_EXCHANGE_FAILED 5 /**< The exchange broke off or the awaited text did not arrive in time. */
#define QUELTO_RESET_UNEXPECTED_PAGE 6 /**< Not the expected settings page, or no confirmation of the submission. */
/** @} */

/**
 * @defgroup quelto_records Records that cross the interface
 * @brief Laid out as stated on every build; the caller owns them.
 * @{
 */
#pragma pack(push, 1)
/**
 * @brief One list reading (Quelto_FindFirst(), Quelto_FindNext()): 265 bytes, without gaps.
 *
 * The caller provides it and keeps it between the calls; it holds no handle
 * and no resource, so it may be dropped at any time. Two readings need two
 * records. The caller may inspect it: while a list goes on, @c position is
 * below @c size or @c moreChunks is 1.
 */
typedef struct FindContext {
    uint16_t position;   /**< Offset 0: index in @c chunk of the next unread byte. */
    uint16_t size;       /**< Offset 2: usable bytes in @c chunk, after the continuation markers were cut off. */
    uint8_t chunk[256];  /**< Offset 4: the data of the last list reply, as received (at most 255 bytes). */
    uint32_t moreChunks; /**< Offset 260: 1 when the last chunk ended with the continuation marker, else 0. */
    uint8_t address;     /**< Offset 264: the terminal address given to Quelto_FindFirst(). */
} FindContext;
#pragma pack(pop)
/** @brief Fails to compile unless FindContext is 265 bytes. */
typedef char QueltoFindContextIs265Bytes[(sizeof(FindContext) == 265) ? 1 : -1];

/**
 * @brief A block of the caller's memory as the source or destination of a transfer.
 *
 * Two 32-bit words on 32-bit Windows; on 64-bit builds the address is a
 * 64-bit pointer (the record is then 16 bytes, with 4 bytes of padding at its
 * end). The start call copies the record at once; the memory itself must stay
 * valid until the transfer has ended or been stopped.
 */
typedef struct QueltoMemoryBlock {
    void *address;   /**< The first byte of the memory. */
    uint32_t length; /**< Download: the bytes to send. Upload: the room available. */
} QueltoMemoryBlock;

#if !defined(_WIN32)
/**
 * @brief On POSIX, what a "list box" argument of the modem calls points to.
 *
 * Each command sent and each line the modem returns is handed to
 * @c add(context, text), on the calling thread, as a zero-terminated text
 * that is valid during the call only. On Windows the argument is the window
 * handle of a real list box instead.
 */
typedef struct QueltoListBox {
    void (*add)(void *context, const char *text); /**< Called with each line of the dialogue. */
    void *context;                                /**< Handed back to @c add unchanged. */
} QueltoListBox;
#endif
/** @} */

/**
 * @defgroup quelto_lifecycle Handle lifecycle
 * @brief Making and releasing a handle. Most hosts need Quelto_Create() and Quelto_Destroy() only.
 *
 * A handle passes through: allocated (not yet usable), initialised (serial
 * link, COM1, not connected), configured and connected as often as the host
 * likes, finalised, released.
 * @{
 */

/**
 * @brief Allocates a zero-filled record for a handle; it is usable only after Quelto_Init().
 *
 * Sets @c *memoryHandle to null first, then allocates one moveable,
 * zero-filled block of memory (GlobalAlloc on Windows) the size of the
 * record and locks it for its whole life. The block's handle goes into the
 * record and into @c *memoryHandle.
 *
 * @param memoryHandle Pointer to a memory handle that receives the block's handle (null on failure).
 * @return The record's address, which is the handle (pointer-sized); null when allocating or locking failed, in
 *         which case nothing stays allocated.
 * @par Timing
 * No waits. Nothing goes on a line.
 * @par Threads
 * Any thread. The new record is the caller's until it gives it to Quelto_Release().
 */
QUELTO_EXPORT QueltoHandle QUELTO_CALL Quelto_Alloc(QueltoMemHandle *memoryHandle);

/**
 * @brief Unlocks and frees a block made by Quelto_Alloc().
 *
 * Call it after Quelto_Done() when the record was initialised; a record
 * still initialised is finalised first, as by Quelto_Done(), so that no
 * worker is left on freed memory. The caller's memory handle is not changed.
 *
 * @param memoryHandle Pointer to the memory handle that Quelto_Alloc() stored.
 * @return What freeing the block returns (pointer-sized): null when the block was freed, else the memory handle
 *         (also for a block that is no live record's, e.g. one released already: nothing is freed); null also
 *         when @p memoryHandle or the block it holds is null (nothing is freed).
 * @par Timing
 * As Quelto_Destroy().
 * @par Threads
 * As Quelto_Destroy().
 */
QUELTO_EXPORT QueltoMemHandle QUELTO_CALL Quelto_Release(QueltoMemHandle *memoryHandle);

/**
 * @brief Initialises an allocated record: serial link on COM1, not connected.
 *
 * Clears the whole record (keeping its memory handle), sets the port to 1,
 * creates the read and write events and the transfer mutex, and binds the
 * socket library (on Windows "WSOCK32.DLL", loaded by name at run time and
 * started for version 1.1). When the socket library is missing or does not
 * start, the handle serves the serial link only: Quelto_TcpIp(),
 * Quelto_TcpIpEx() and a TCP/IP connect then return 0.
 *
 * A handle that is initialised already first lets go of what it holds, as
 * Quelto_Done() does (its transfer stopped, its port or connection closed,
 * its socket library, events and mutex released), so that nothing leaks
 * and the result is that of a new one.
 *
 * @param handle A record from Quelto_Alloc() (or one finalised with Quelto_Done(), or one in use).
 * @return 16-bit: 1 initialised; 0 when an event or the mutex could not be made (none is then left open), or
 *         for a handle that was destroyed or released.
 * @par Timing
 * No waits. Nothing goes on a line.
 * @par Threads
 * The thread that owns the record; nothing else may use it during the call.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Init(QueltoHandle handle);

/**
 * @brief Finalises a handle: stops its transfer, disconnects, and releases what it holds.
 *
 * In this order: stops a running background transfer and waits until its
 * worker has ended, frees the transfer record, disconnects the link if it is
 * connected (as Quelto_Disconnect()), releases the socket library, and
 * closes the events and the mutex. The record itself stays allocated: free
 * it with Quelto_Release(), or use Quelto_Destroy() for both.
 *
 * @param handle The line's handle.
 * @par Timing
 * As long as a running transfer takes to stop (at most the exchange in progress) and the disconnect.
 * @par Threads
 * Any thread, also while other threads are in Quelto_StLoad(), a transfer start, the failure readers,
 * Quelto_Done(), Quelto_Destroy() or Quelto_Release() on the same handle (one of them finalises, the others wait
 * for it); not during any other call on the handle. From its start on, Quelto_StLoad() returns 0 and a start
 * returns 0. A handle that was destroyed or released is refused: nothing happens.
 */
QUELTO_EXPORT void QUELTO_CALL Quelto_Done(QueltoHandle handle);

/**
 * @brief Makes a ready handle: Quelto_Alloc() and Quelto_Init() in one call.
 *
 * The handle is on the serial link, port COM1, not connected; configure it
 * with Quelto_Setup(), Quelto_SetupEx(), Quelto_TcpIp() or Quelto_TcpIpEx(),
 * then Quelto_Connect().
 *
 * @return The handle (pointer-sized), or null when memory, an event or the mutex could not be had (nothing stays
 *         allocated).
 * @par Timing
 * No waits. Nothing goes on a line.
 * @par Threads
 * Any thread; the new handle is used by one thread at a time.
 * @par Example
 * @code
 * QueltoHandle h = Quelto_Create();
 * if (h != NULL && Quelto_Setup(h, '1', '7', '1', 'N') && Quelto_Connect(h)) {
 *     uint8_t data[252], length;
 *     if (Quelto_POLL(h, 1, data, &length) == QUELTO_REPLY_RECEIVED) Quelto_ACK(h, 1);
 *     Quelto_Disconnect(h);
 * }
 * Quelto_Destroy(h);
 * @endcode
 */
QUELTO_EXPORT QueltoHandle QUELTO_CALL Quelto_Create(void);

/**
 * @brief Finalises and frees a handle made by Quelto_Create(); a null handle is ignored.
 *
 * Quelto_Done() (which stops a running transfer and disconnects), then
 * Quelto_Release() of the record's memory block. The handle is invalid
 * afterwards.
 *
 * @param handle The line's handle, or null (nothing happens).
 * @par Timing
 * As Quelto_Done(), and until the calls already inside the handle on other threads have returned.
 * @par Threads
 * As Quelto_Done(). A call of those that may overlap (see Threads on the main page) that comes once the record
 * has left the library's table is refused; a second Destroy is refused. Every other call must have ended before
 * it begins: the memory goes.
 */
QUELTO_EXPORT void QUELTO_CALL Quelto_Destroy(QueltoHandle handle);
/** @} */

/**
 * @defgroup quelto_serial Serial port
 * @brief Line settings from character codes, connect and disconnect.
 *
 * | Argument | Codes |
 * |---|---|
 * | port (Quelto_Setup() only) | '1' to '9': COM1 to COM9 |
 * | baud | '2' 300, '3' 600, '4' 1200, '5' 2400, '6' 4800, '7' 9600, '8' 19200, '9' 38400, 'A' 57600, 'B' 115200 |
 * | stop bits | '1' one, '2' two |
 * | parity | 'E' even, 'N' none, 'O' odd, 'S' space |
 *
 * Each code is compared as a 16-bit character code; any other code is
 * refused (there is no 1.5 stop bits and no mark parity). The line always has
 * 8 data bits, DTR and RTS on, and no flow control.
 * @{
 */

/**
 * @brief Sets the serial line settings for COM1 to COM9, chosen by a port character.
 *
 * Refuses at once, changing nothing, while the handle is connected over
 * TCP/IP. Otherwise the handle is switched to the serial link and the
 * settings are built from the codes (see the table of @ref quelto_serial). While
 * the port is open they take effect at once; otherwise they wait for
 * Quelto_Connect(). A refused call leaves the handle on the serial link with
 * the settings built only up to the refused code (and the port possibly
 * changed): set up again before connecting.
 *
 * @param handle   The line's handle.
 * @param port     Port character '1' to '9' (low 16 bits).
 * @param baud     Baud code '2' to '9', 'A' or 'B' (low 16 bits).
 * @param stopBits Stop-bit code '1' or '2' (low 16 bits).
 * @param parity   Parity code 'E', 'N', 'O' or 'S' (low 16 bits).
 * @return 16-bit: 1 accepted (and applied, if the port is open); 0 refused: connected over TCP/IP, an uninitialised
 *         or finalised handle, a code not in the table, or settings the open port's driver rejected.
 * @par Timing
 * No waits. Nothing is written on the line; an open port changes its settings at once.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Setup(QueltoHandle handle, uint32_t port, uint32_t baud, uint32_t stopBits,
                                                uint32_t parity);

/**
 * @brief Sets the serial line settings for COM1 to COM255, chosen by a port number.
 *
 * As Quelto_Setup(), except that the port is a number: its low 8 bits are the
 * COM number, and a number whose low 8 bits are 0 is refused.
 *
 * @param handle   The line's handle.
 * @param port     COM port number 1 to 255 (low 8 bits; 0 refused).
 * @param baud     Baud code '2' to '9', 'A' or 'B' (low 16 bits).
 * @param stopBits Stop-bit code '1' or '2' (low 16 bits).
 * @param parity   Parity code 'E', 'N', 'O' or 'S' (low 16 bits).
 * @return 16-bit: 1 accepted (and applied, if the port is open); 0 refused, as for Quelto_Setup().
 * @par Timing
 * No waits.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_SetupEx(QueltoHandle handle, uint32_t port, uint32_t baud, uint32_t stopBits,
                                                  uint32_t parity);

/**
 * @brief Opens the configured link: the COM port, or the TCP connection to the adapter.
 *
 * Clears a reply wait set with Quelto_Delay(). A handle that is already
 * connected is disconnected first.
 *
 * COM port: opens "COMn" exclusively (on Linux see @ref quelto_posix), sets
 * input and output queues of 2048 bytes, clears both directions, makes reads
 * return at once with what has arrived, applies the line settings, and
 * raises DTR and then RTS.
 *
 * TCP/IP: needs an address set by Quelto_TcpIp() or Quelto_TcpIpEx() and the
 * socket library; creates a TCP socket and connects, waiting at most the
 * time-out given to Quelto_TcpIp() or Quelto_TcpIpEx() kept within 1 to 10
 * seconds (not the system's own minutes), then waits 250 ms and throws away
 * whatever the adapter has sent by then.
 *
 * @param handle The line's handle.
 * @return 16-bit: 1 connected; 0 failed: the port is missing or in use (also by this process), its driver rejected
 *         the settings, no address or socket library, or the connection was refused or failed. Nothing is left open
 *         on failure.
 * @par Timing
 * TCP/IP: the connect, at most the time-out kept within 1 to 10 s, then a fixed 250 ms. COM port: no waits.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Connect(QueltoHandle handle);

/**
 * @brief Closes the link; harmless when not connected.
 *
 * TCP/IP: shuts the socket down in both directions and closes it. COM port:
 * drops DTR (RTS stays up), lets bytes already written leave, clears what
 * came in, and closes the port. In every case the handle is then not
 * connected and a reply wait set with Quelto_Delay() is cleared. The
 * settings stay for the next Quelto_Connect().
 *
 * @param handle The line's handle.
 * @par Timing
 * COM port: as long as written bytes take to leave. TCP/IP: no waits.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT void QUELTO_CALL Quelto_Disconnect(QueltoHandle handle);
/** @} */

/**
 * @defgroup quelto_tcp TCP/IP through a serial-to-network adapter
 * @brief The same protocol over a TCP connection to an adapter that passes the bytes to its serial port.
 * @{
 */

/**
 * @brief Sets the adapter's address, TCP port and receive time-out (in milliseconds) for a TCP/IP link.
 *
 * Refuses at once, changing nothing, while the handle is connected. Otherwise
 * the handle is switched to TCP/IP, even if a later step refuses, and stays
 * so until a serial setup call. Then, in order: refuses without a socket
 * library; reads the port and time-out texts as decimal numbers (leading
 * blanks skipped, an optional sign, digits; anything after them ignored; no
 * digits refuses); clears a reply wait set with Quelto_Delay() and makes the
 * time-out the wait of every socket send and receive; takes the host as a
 * dotted IPv4 address or else looks it up by name (the first address found).
 * A refusal after the time-out was read leaves the new time-out in place.
 *
 * @param handle  The line's handle.
 * @param host    Zero-terminated text: a dotted IPv4 address or a host name.
 * @param port    Zero-terminated decimal text: the adapter's TCP port (low 16 bits used).
 * @param timeout Zero-terminated decimal text: the wait of each socket send and receive, in milliseconds.
 * @return 16-bit: 1 configured; 0 refused: connected, no socket library, a port or time-out without digits, a null
 *         host, or a host that resolves to nothing.
 * @par Timing
 * A host name costs a name-service lookup; an address costs nothing. Nothing goes on the line.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 * @par Example
 * @code
 * QueltoHandle h = Quelto_Create();
 * if (Quelto_TcpIpEx(h, "192.168.1.50", "4001", "2000") && Quelto_Connect(h)) {
 *     uint16_t r = Quelto_BELL(h, 1);   // QUELTO_REPLY_RECEIVED when terminal 1 answers
 *     Quelto_Disconnect(h);
 * }
 * Quelto_Destroy(h);
 * @endcode
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_TcpIpEx(QueltoHandle handle, const char *host, const char *port,
                                                  const char *timeout);

/**
 * @brief As Quelto_TcpIpEx(), but the time-out text is in seconds.
 *
 * After a successful Quelto_TcpIpEx() with the same texts, the number is
 * taken as seconds: values above 4294967 become 4294967, and the wait is that
 * many seconds in milliseconds.
 *
 * @param handle  The line's handle.
 * @param host    Zero-terminated text: a dotted IPv4 address or a host name.
 * @param port    Zero-terminated decimal text: the adapter's TCP port (low 16 bits used).
 * @param timeout Zero-terminated decimal text: the wait of each socket send and receive, in seconds.
 * @return 16-bit: 1 configured; 0 refused, as for Quelto_TcpIpEx().
 * @par Timing
 * As Quelto_TcpIpEx().
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_TcpIp(QueltoHandle handle, const char *host, const char *port,
                                                const char *timeout);
/** @} */

/**
 * @defgroup quelto_raw Raw I/O and reply waits
 * @brief Bytes outside the protocol, and the time an exchange waits for its reply.
 * @{
 */

/**
 * @brief Sets the time every exchange waits for its reply (0 = back to the default).
 *
 * As Quelto_DelayEx() with a copy of @p wait; the wait in force before is not
 * handed back. A serial handle then waits exactly @p wait milliseconds for
 * each reply and skips the turnaround wait; a TCP/IP handle waits @p wait
 * milliseconds for each piece of a reply. The wait lasts until the next delay
 * call, Quelto_Connect(), Quelto_Disconnect() or a Quelto_TcpIp() or
 * Quelto_TcpIpEx() that reads its texts.
 *
 * @param handle The line's handle.
 * @param wait   32-bit wait in milliseconds; 0 restores the default.
 * @return 32-bit: 1 when the wait in force before was the default, 0 when it was one set by a delay call.
 * @par Timing
 * No waits; it changes the waits of later exchanges (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 * @par Example
 * @code
 * Quelto_Delay(h, 500);                   // a silent terminal costs 500 ms, not 2300
 * uint16_t r = Quelto_BELL(h, 7);
 * Quelto_Delay(h, 0);                     // back to the rate's reply time-out
 * @endcode
 */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_Delay(QueltoHandle handle, uint32_t wait);

/**
 * @brief Sets the reply wait, as Quelto_Delay(), and hands back the wait in force before.
 *
 * Serial link: the new wait replaces the reply time-out (0 removes the
 * replacement). Handed back is the wait set by an earlier delay call, or, when
 * there was none, the default reply time-out: 7000 ms after a modem command,
 * else by rate 12000 (300 bit/s), 7000 (600), 4500 (1200), 3250 (2400),
 * 2600 (4800), 2300 (9600), 2150 (19200), 2075 (38400), 2038 (57600),
 * 2020 (115200), 4500 (any other rate).
 *
 * TCP/IP: the new wait (or, for 0, the time-out configured by Quelto_TcpIp()
 * or Quelto_TcpIpEx()) becomes the wait of every socket send and receive;
 * handed back is the wait in force before.
 *
 * @param handle The line's handle.
 * @param wait   Pointer to a 32-bit wait in milliseconds. In: the new wait (0 = the default). Out: the wait in force
 *               before.
 * @return 32-bit: 1 when the wait handed back is the default (serial: no wait had been set; TCP/IP: it was the
 *         configured time-out), 0 when it was a wait set earlier by a delay call.
 * @par Timing
 * No waits.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_DelayEx(QueltoHandle handle, uint32_t *wait);

/**
 * @brief Writes raw bytes on the link within a time limit: no frame, no turnaround, no reply.
 *
 * COM port: first waits until the port's output queue is empty, for at most
 * the limit from the call's start; if it is still not empty then, nothing is
 * written and the result is 0. Then writes all the bytes (giving up after
 * four writes in a row that put nothing out). TCP/IP: sends all the bytes,
 * each send waiting at most the limit for the socket; two fruitless sends in
 * a row end the call. The reply waits of the handle are as they were
 * afterwards. Bytes prepared with QueltoEncodeData() can be sent this way.
 *
 * @param handle  The line's handle.
 * @param bytes   Pointer to the bytes to write.
 * @param count   16-bit count of bytes (low 16 bits used).
 * @param limitMs 32-bit time limit in milliseconds (serial: for the output queue to empty; TCP/IP: per send).
 * @return 16-bit: the number of bytes written; fewer than @p count (0 included) when time ran out or the link
 *         failed.
 * @par Timing
 * At most the limit waiting for the output queue (serial) or per send (TCP/IP); the wait blocks in the system.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Send(QueltoHandle handle, const void *bytes, uint32_t count,
                                               uint32_t limitMs);

/**
 * @brief Reads raw bytes from the link within a time limit.
 *
 * Reads into the part of the buffer not yet filled until @p count bytes have
 * come. COM port: the limit counts from the call's start; bytes beyond the
 * count stay in the driver. TCP/IP: the limit applies to each wait for the
 * next piece; a socket error, or the adapter closing the connection, ends the
 * call at once with what has come. A count of 0 returns 0 after one read
 * attempt.
 *
 * @param handle  The line's handle.
 * @param buffer  Pointer to room for @p count bytes.
 * @param count   16-bit count of bytes wanted (low 16 bits used).
 * @param limitMs 32-bit time limit in milliseconds (serial: for the whole call; TCP/IP: per piece).
 * @return 16-bit: the number of bytes received; fewer than @p count when time ran out or the link failed.
 * @par Timing
 * Returns as soon as the count has come; otherwise at the limit (serial) or after a wait of the limit without data
 * (TCP/IP). The wait blocks in the system.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_Recv(QueltoHandle handle, void *buffer, uint32_t count, uint32_t limitMs);
/** @} */

/**
 * @defgroup quelto_escaping Data escaping
 * @brief The escaping of free data in frames; no handle, no state.
 *
 * Escaped data holds no control byte (0x00 to 0x1F) and no byte from 0xA0 to
 * 0xFF except 0xDC. The escape character is the backslash, 0x5C.
 *
 * | Byte b | Escaped |
 * |---|---|
 * | 0x20 to 0x9F, except 0x5C; and 0xDC | b |
 * | 0x5C | 0x5C 0x5C |
 * | 0x00 to 0x1F | 0x5C, b + 0x80 |
 * | 0xA0 to 0xFF, except 0xDC | 0x5C, b - 0x80 |
 * @{
 */

/**
 * @brief Escapes bytes for a frame's body; the result is at most twice as long.
 *
 * Applies the table of @ref quelto_escaping to each byte in order. Decoding the output
 * with QueltoDecodeData() always gives the input back.
 *
 * @param input  Pointer to the bytes to escape.
 * @param count  8-bit count of bytes (low 8 bits used: 256 counts as 0).
 * @param output Pointer to room for twice the count (510 bytes hold any input); the room is not checked.
 * @return Signed 32-bit: the number of bytes written, 0 to 510. It cannot fail.
 * @par Timing
 * One pass over the input, no waits.
 * @par Threads
 * Any thread at any time: no handle, no state.
 * @par Example
 * @code
 * uint8_t raw[3] = {0x41, 0x0D, 0xE9}, wire[6];
 * int32_t n = QueltoEncodeData(raw, 3, wire);   // 41 5C 8D 5C 69: n = 5
 * @endcode
 */
QUELTO_EXPORT int32_t QUELTO_CALL QueltoEncodeData(const void *input, uint32_t count, void *output);

/**
 * @brief Undoes the escaping of a frame's body; fails on a malformed escape.
 *
 * A byte other than 0x5C is copied as it is (raw bytes that the encoder never
 * writes are accepted). 0x5C and the byte x after it give one byte: x - 0x80
 * for x from 0x80 to 0x9F, 0x5C for x = 0x5C, x + 0x80 for x from 0x20 to 0x7F.
 * A 0x5C at the end of the input, or followed by 0x00 to 0x1F or 0xA0 to
 * 0xFF, is malformed: the bytes decoded before it are already written,
 * nothing after it is.
 *
 * @param input  Pointer to the escaped bytes.
 * @param count  8-bit count of bytes (low 8 bits used: 256 counts as 0).
 * @param output Pointer to room for the count (255 bytes hold any input); the room is not checked.
 * @return Signed 32-bit: the number of bytes written, 0 to 255, or -1 for a malformed escape.
 * @par Timing
 * One pass over the input, no waits.
 * @par Threads
 * Any thread at any time: no handle, no state.
 */
QUELTO_EXPORT int32_t QUELTO_CALL QueltoDecodeData(const void *input, uint32_t count, void *output);
/** @} */

/**
 * @defgroup quelto_link_control Link control: acknowledge, poll, bell, free-form request
 * @brief Calls that drive the line itself rather than a terminal function.
 * @{
 */

/**
 * @brief Sends a lone ACK byte (0x06) to acknowledge what the terminal addressed last sent, then pauses 75 ms.
 *
 * Waits the turnaround time, writes the single byte 0x06 (no address, no
 * frame; the input is not cleared first), and sleeps 75 ms whatever the
 * write gave. The outcome is not reported.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (not used: the byte carries none).
 * @par Timing
 * The turnaround wait (see @ref quelto_exchange), then a fixed 75 ms.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT void QUELTO_CALL Quelto_ACK(QueltoHandle handle, uint32_t address);

/**
 * @brief Sends a lone NAK byte (0x15) so that the terminal addressed last sends its data again, then pauses 75 ms.
 *
 * As Quelto_ACK(), with the byte 0x15.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (not used: the byte carries none).
 * @par Timing
 * The turnaround wait, then a fixed 75 ms.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT void QUELTO_CALL Quelto_NAK(QueltoHandle handle, uint32_t address);

/**
 * @brief Polls a terminal for the data it holds.
 *
 * Sends the poll request 0x02 and the address byte (address + 128), and takes
 * as reply a lone EOT (nothing to send) or a frame of at least 5 bytes with a
 * valid checksum, whose body it decodes (QueltoDecodeData()) into @p data.
 * It sends no acknowledgement: answer received data with Quelto_ACK() (or
 * Quelto_NAK() to have it sent again).
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to at least 252 bytes, the most the call writes (a record that decodes to more is refused
 *                with 0x80); receives the decoded data.
 * @param length  Pointer to one byte; receives the data's length, 0 on every result but 1.
 * @return 16-bit: 1 data received; 2 nothing to send (EOT); 0x80 a lone ACK or NAK, a body that does not decode,
 *         or more than 252 decoded bytes; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange): at 9600 bit/s a silent terminal costs 14 ms of turnaround and 2300 ms of
 * reply time-out.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 * @par Example
 * @code
 * uint8_t data[252], length;
 * int damaged = 0;
 * for (;;) {
 *     uint16_t r = Quelto_POLL(h, 1, data, &length);
 *     if (r == QUELTO_REPLY_RECEIVED) {
 *         store(data, length);
 *         Quelto_ACK(h, 1);            // the terminal sends the next record
 *         damaged = 0;
 *     } else if (r == QUELTO_BAD_REPLY && ++damaged <= 3) {
 *         Quelto_NAK(h, 1);            // send it again
 *     } else {
 *         break;                       // 2: nothing more; 0x82, 0x83: the line failed
 *     }
 * }
 * @endcode
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_POLL(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief Rings a terminal: checks that it answers.
 *
 * Sends the bell request 0x07 and the address byte; the only reply accepted
 * is the empty frame STX ETX (0x02 0x03).
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @return 16-bit: 1 the terminal answered; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_BELL(QueltoHandle handle, uint32_t address);

/**
 * @brief Sends a free-form escape request whose bytes the caller gives, and returns the reply body unchanged.
 *
 * Sends STX, ESC, the caller's bytes exactly as given (not escaped), the two
 * checksum characters and the address byte. The reply accepted is a lone ACK
 * or NAK, or a frame with a valid checksum whose body begins with ESC; a
 * frame's whole body (from the ESC) is copied into @p body.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param body    Pointer to 255 bytes. In: the bytes after the ESC. Out: the reply body, beginning with ESC.
 * @param length  Pointer to one byte. In: the number of bytes to send (1 to 250). Out: the reply body's length, 0 on
 *                every result but 1 and 0x81.
 * @return 16-bit: 1 a frame received; 4 ACK; 5 NAK; 0x80 a length of 0 (nothing sent) or a body over 255 bytes;
 *         0x81 a length above 250 (nothing sent, length unchanged); 0x82 no valid reply in time or a short write;
 *         0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_DBG(QueltoHandle handle, uint32_t address, uint8_t *body, uint8_t *length);
/** @} */

/**
 * @defgroup quelto_esc Escape commands
 * @brief One escape command each: one exchange, a result rule, sometimes data.
 *
 * Each call sends STX, ESC, its command character, its data, two checksum
 * characters and the address byte, runs one exchange (see
 * @ref quelto_exchange) and returns without retrying. Raw data is sent as it
 * is; the data of ESC 0, ESC 9 and ESC T is escaped (QueltoEncodeData()),
 * and their limit is on the escaped form: 248 bytes. Data over a command's
 * limit returns 0x81 before anything is sent, with every out-argument
 * untouched. A terminal's NAK is a result (5), not a failure.
 *
 * Flag commands (B, C, E, K, M, O, V, X) accept only a 7-byte reply frame
 * that echoes the command and holds a flag 0 or 1: 6 for flag 0, 7 for
 * flag 1. Acknowledged commands (0, A, H, N) accept only a lone ACK (4) or
 * NAK (5). A reply of another kind is not taken: the call then waits until
 * the reply time-out and returns 0x82.
 * @{
 */

/**
 * @brief ESC 0 with free data (escaped); the terminal answers ACK or NAK.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data.
 * @param count   8-bit count of bytes (low 8 bits used); escaped they may take at most 248 bytes.
 * @return 16-bit: 4 ACK; 5 NAK; 0x81 escaped data over 248 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_0(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC 5 with one value byte.
 *
 * Takes as reply a lone ACK or NAK, or a frame whose body begins with ESC.
 * A frame that echoes "5" or "B" is read as a flag reply; any other reply
 * counts as received.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param value   The value byte (low 8 bits).
 * @return 16-bit: 6 or 7 a 7-byte flag frame echoing "5" or "B" with flag 0 or 1; 0x80 such a frame of another
 *         length or flag; 1 any other reply (a lone ACK or NAK, or a frame with another letter); 0x82 no valid
 *         reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_5(QueltoHandle handle, uint32_t address, uint32_t value);

/**
 * @brief ESC 9 with free data (escaped); the decoded reply data comes back in the same area.
 *
 * Takes as reply a frame of at least 6 bytes that echoes "9". Its data (after
 * the echo; one byte later when the frame's second byte is not ESC) is
 * decoded into @p data.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to 250 bytes. In: the data to send. Out: the decoded reply data.
 * @param length  Pointer to one byte. In: the number of bytes to send (escaped at most 248). Out: the reply data's
 *                length, 0 on every result but 1 and 0x81.
 * @return 16-bit: 1 data received; 0x80 reply data that does not decode or decodes to more than 250 bytes, or a
 *         frame too short to hold the data's first byte; 0x81 escaped data over 248 bytes (nothing sent, length
 *         unchanged); 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_9(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief ESC A, without data; the terminal answers ACK or NAK.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @return 16-bit: 4 ACK; 5 NAK; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_A(QueltoHandle handle, uint32_t address);

/**
 * @brief ESC B with raw data (at most 249 bytes); the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 249).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x81 more than 249 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_B(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC C with raw data (at most 249 bytes); the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 249).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x81 more than 249 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_C(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC D: reads one chunk of the terminal's list (Quelto_FindFirst() and Quelto_FindNext() read it item by item).
 *
 * Takes as reply a frame of at least 6 bytes that echoes "D"; its data after
 * the echo is copied unchanged. It sends no acknowledgement.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to 255 bytes; receives the chunk.
 * @param length  Pointer to one byte; receives the chunk's length, 0 on every result but 1.
 * @return 16-bit: 1 a chunk received; 0x80 more than 255 bytes of data; 0x82 no valid reply in time or a short write;
 *         0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_D(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief ESC E with raw data (at most 250 bytes); the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 250).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x81 more than 250 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_E(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC G: reads 6, 9 or 12 bytes of data from the terminal.
 *
 * Takes as reply a frame of at least 6 bytes that echoes "G"; it must be 12,
 * 15 or 18 bytes long, and its 6, 9 or 12 bytes of data after the echo are
 * copied unchanged.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to 12 bytes; receives the data.
 * @param length  Pointer to one byte; receives 6, 9 or 12, and 0 on every result but 1.
 * @return 16-bit: 1 data received; 0x80 a reply of another length (nothing copied); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_G(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief ESC H, without data; the terminal answers ACK or NAK.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @return 16-bit: 4 ACK; 5 NAK; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_H(QueltoHandle handle, uint32_t address);

/**
 * @brief ESC I: reads data from the terminal; data that begins with 0x01 is a special answer.
 *
 * Takes as reply a frame of at least 7 bytes that echoes "I"; its data after
 * the echo is copied unchanged. When the first data byte is 0x01 the length
 * is set to 0 and the result is 9 (the bytes stay in the area).
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to 255 bytes; receives the data.
 * @param length  Pointer to one byte; receives the data's length, 0 on every result but 1.
 * @return 16-bit: 1 data received; 9 the data begins with 0x01; 0x80 more than 255 bytes of data; 0x82 no valid reply
 *         in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_I(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief ESC J with raw data (at most 250 bytes); the terminal answers with a status 0, 1 or 2, and data.
 *
 * Takes as reply a frame of at least 7 bytes that echoes "J" with a status
 * byte 0, 1 or 2 after the echo. For status 0 and 2 the bytes after the status
 * byte are copied into @p data, over the request data.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to 255 bytes. In: the data to send, raw. Out: the reply data after the status byte.
 * @param length  Pointer to one byte. In: the number of bytes to send (at most 250). Out: the reply data's length,
 *                0 for results other than 6 and 8 (0x81 leaves it unchanged).
 * @return 16-bit: 6 status 0 with data; 7 status 1 (a 7-byte frame, no data); 8 status 2 with data; 0x80 status 1 in
 *         a longer frame, or more than 255 bytes of data; 0x81 more than 250 bytes (nothing sent); 0x82 no valid
 *         reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_J(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief ESC K with one value byte; the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param value   The value byte (low 8 bits).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_K(QueltoHandle handle, uint32_t address, uint32_t value);

/**
 * @brief ESC M with a block of exactly 14 raw bytes; the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param block   Pointer to 14 bytes, sent as they are.
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_M(QueltoHandle handle, uint32_t address, const uint8_t *block);

/**
 * @brief ESC N with one value byte; the terminal answers ACK or NAK.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param value   The value byte (low 8 bits).
 * @return 16-bit: 4 ACK; 5 NAK; 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_N(QueltoHandle handle, uint32_t address, uint32_t value);

/**
 * @brief ESC O with raw data (at most 250 bytes); the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 250).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x81 more than 250 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_O(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC P with raw data (at most 8 bytes); accepted or refused, by ACK or NAK or by a status frame.
 *
 * Takes as reply a lone ACK or NAK, or a 7-byte status frame that echoes "P"
 * with status 0 or 1. A status frame is acknowledged: the call sends
 * Quelto_ACK() to the same address and pauses 32 ms more. Both forms of the
 * answer then read the same.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 8).
 * @return 16-bit: 4 accepted (ACK, or status 0); 5 refused (NAK, or status 1); 0x81 more than 8 bytes (nothing
 *         sent); 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange); after a status frame also the acknowledgement's turnaround, 75 ms and
 * 32 ms.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_P(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC R: reads data from the terminal.
 *
 * Takes as reply a frame of at least 6 bytes that echoes "R"; its data after
 * the echo is copied unchanged.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to 255 bytes; receives the data.
 * @param length  Pointer to one byte; receives the data's length, 0 on every result but 1.
 * @return 16-bit: 1 data received; 0x80 more than 255 bytes of data; 0x82 no valid reply in time or a short write;
 *         0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_R(QueltoHandle handle, uint32_t address, uint8_t *data, uint8_t *length);

/**
 * @brief ESC T: writes free data to the terminal (escaped) or reads exactly a given number of bytes back.
 *
 * Write (direction not 0): sends the data escaped (at most 248 bytes once
 * escaped); takes as reply a frame of at least 7 bytes that echoes "T", read
 * as a flag reply. Read (direction 0): sends ESC T alone; the reply's data
 * after the echo is decoded and must give exactly @p count bytes, which are
 * then copied into @p data.
 *
 * @param handle    The line's handle.
 * @param address   Terminal address (low 8 bits).
 * @param data      Pointer to the data: in for a write, out (room for @p count) for a read.
 * @param count     16-bit count: a write sends its low 8 bits' worth of bytes; a read wants exactly this many.
 * @param direction 16-bit direction (low 16 bits): not 0 writes, 0 reads.
 * @return 16-bit: write: 6 flag 0; 7 flag 1; 0x80 a frame that is not a 7-byte flag reply; 0x81 escaped data over
 *         248 bytes (nothing sent).
 *         Read: 1 the count bytes received; 0x80 data that does not decode or not exactly the count (nothing copied).
 *         Both: 0x82 no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_T(QueltoHandle handle, uint32_t address, uint8_t *data, uint32_t count,
                                                uint32_t direction);

/**
 * @brief ESC V with raw data (at most 249 bytes); the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 249).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x81 more than 249 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_V(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC X with raw data (at most 250 bytes); the terminal answers with a flag.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the data, sent as it is.
 * @param count   16-bit count of bytes (the whole 16 bits compared with the limit of 250).
 * @return 16-bit: 6 flag 0; 7 flag 1; 0x81 more than 250 bytes (nothing sent); 0x82 no valid reply in time or a
 *         short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_X(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);
/** @} */

/**
 * @defgroup quelto_file_commands File transfer by hand
 * @brief ESC L, U, Y and Z: what the background transfers do, one step at a time.
 *
 * The open transfer is the handle's last command: after an accepted ESC L,
 * ESC Y sends download blocks and ESC Z ends the file; after an accepted
 * ESC U, ESC Y fetches upload blocks. ESC Y and ESC Z leave the mode open;
 * any other command (poll, bell, an escape command, a free-form request, a
 * modem command) ends it. None of the four sends an acknowledgement: answer
 * the acceptance of ESC L or ESC U, and every block and the end frame of an
 * upload, with Quelto_ACK().
 * @{
 */

/**
 * @brief ESC L with the terminal-side file name: opens a download (host to terminal).
 *
 * Sends the name as it is (without a terminating zero). The terminal answers
 * ACK (accepted: the handle is in download mode) or NAK. Anything but ACK
 * leaves no transfer open.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the file name's characters.
 * @param count   16-bit count of characters (at most 250).
 * @return 16-bit: 4 accepted; 5 refused; 0x81 more than 250 bytes (nothing sent, mode unchanged); 0x82 no valid reply
 *         in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 * @par Example
 * @code
 * static const char name[] = "PRICES.DAT";
 * uint8_t n = blockLength;                  // up to 120 bytes a block
 * if (Quelto_ESC_L(h, 1, (const uint8_t *)name, sizeof name - 1) == QUELTO_ACKNOWLEDGED) {
 *     Quelto_ACK(h, 1);
 *     for (int tries = 0; tries < 3; ++tries) {
 *         if (Quelto_ESC_Y(h, 1, block, &n) == QUELTO_ACKNOWLEDGED) break;   // else send it again
 *     }
 *     Quelto_ESC_Z(h, 1);
 * }
 * @endcode
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_L(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC U with the terminal-side file name: opens an upload (terminal to host).
 *
 * Sends the name as it is (without a terminating zero). The terminal answers
 * ACK or EOT (accepted: the handle is in upload mode) or NAK. Anything else
 * leaves no transfer open.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param data    Pointer to the file name's characters.
 * @param count   16-bit count of characters (at most 250).
 * @return 16-bit: 4 accepted (ACK or EOT); 5 refused; 0x81 more than 250 bytes (nothing sent, mode unchanged); 0x82
 *         no valid reply in time or a short write; 0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_U(QueltoHandle handle, uint32_t address, const uint8_t *data,
                                                uint32_t count);

/**
 * @brief ESC Y: sends one download block, or fetches one upload block, in the direction that is open.
 *
 * Download mode: the block is escaped and sent; ESC, "Y" and the escaped
 * block may take at most 250 bytes (any 124 bytes fit; a block of 120 bytes
 * always does). The terminal answers ACK (taken) or NAK; the length is not
 * changed, so a refused block can be sent again as it is.
 *
 * Upload mode: sends ESC Y alone; the reply is a frame of at least 6 bytes.
 * A frame that echoes "Z" is the terminal's end of file; any other frame's
 * data is decoded into @p block.
 *
 * No transfer open: nothing is sent.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param block   Pointer to the block: in for a download; out, 250 bytes of room, for an upload.
 * @param length  Pointer to one byte: in, the download block's length; out, the upload block's length (0 on every
 *                result but 1).
 * @return 16-bit. Download: 4 taken; 5 refused; 0x81 too long once escaped (nothing sent). Upload: 1 a block received
 *         (possibly empty); 3 end of file; 0x80 data that does not decode or decodes to more than 250 bytes. Either:
 *         0x82 no valid reply in time or a short write; 0x83 socket failure. No transfer open: 0x80 (nothing sent).
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_Y(QueltoHandle handle, uint32_t address, uint8_t *block, uint8_t *length);

/**
 * @brief ESC Z: ends a download; the download mode stays open.
 *
 * Only in download mode; otherwise nothing is sent. The terminal answers ACK
 * or NAK.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @return 16-bit: 4 ACK; 5 NAK; 0x80 no download open (nothing sent); 0x82 no valid reply in time or a short write;
 *         0x83 socket failure.
 * @par Timing
 * One exchange (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ESC_Z(QueltoHandle handle, uint32_t address);
/** @} */

/**
 * @defgroup quelto_version_list Terminal version and lists
 * @brief What kind of terminal answers, and its long lists item by item.
 * @{
 */

/**
 * @brief Reads a terminal's version text or, for a terminal without one, the model its answers point to.
 *
 * In order: clears the input, waits the turnaround time and writes the
 * single byte 0xF0 outside any frame; sleeps 50 ms; sends the free-form
 * request ESC "v" (as Quelto_DBG()) and, whatever it gave, Quelto_ACK() and
 * 32 ms more. A reply frame with a version text after ESC "v" is the answer:
 * the text, zero-terminated (cut at a zero byte inside it). Otherwise two
 * probes follow, 50 ms later: ESC 9 with the data "?" and the bell, each
 * acknowledged with Quelto_ACK() when answered, each followed by 32 ms. A
 * terminal that answers the bell is "KV460/KV480 "; one that answers only
 * ESC 9 is "KV410 " (each with a trailing space).
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits).
 * @param text    Pointer to 255 bytes; receives a zero-terminated text (empty when nothing answered).
 * @param length  Pointer to one byte; receives the text's length without its terminating zero.
 * @return 16-bit: 1 a version text or a model; 0x82 no answer to ESC v, ESC 9 or the bell.
 * @par Timing
 * A terminal that answers ESC v costs about 157 ms of pauses besides its exchange; one identified by the probes up
 * to 421 ms besides three exchanges (see @ref quelto_exchange).
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 * @par Example
 * @code
 * char text[255];
 * uint8_t length;
 * if (Quelto_GetVersion(h, 1, text, &length) == QUELTO_REPLY_RECEIVED) printf("terminal 1: %s\n", text);
 * @endcode
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_GetVersion(QueltoHandle handle, uint32_t address, char *text,
                                                     uint8_t *length);

/**
 * @brief Starts reading a terminal's list and returns its first item.
 *
 * A terminal answers ESC D with a chunk of comma-separated items; a
 * backslash at the end of a chunk says more chunks follow, one at its start
 * marks a continuation. This call clears the whole FindContext, fetches a
 * chunk with Quelto_ESC_D() and acknowledges it (Quelto_ACK() and 8 ms more).
 * A chunk that begins with a backslash belongs to an earlier, unfinished
 * reading: it is acknowledged, dropped, and the next one fetched, until one
 * is empty or does not begin so. The continuation marker (one or two
 * backslashes) is cut off its end, and the first item is taken. Items are the
 * bytes between commas, without the comma and without a terminating zero;
 * items are not joined across chunks.
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits); kept in the context.
 * @param find    Pointer to the caller's FindContext (265 bytes); cleared and then kept between the calls.
 * @param item    Pointer to 255 bytes; receives the item.
 * @param length  Pointer to one byte; receives the item's length (0 for an empty item, an empty list, or a failure).
 * @return 16-bit: 1 an item (possibly empty) or an empty list; the failure of Quelto_ESC_D() unchanged (0x80, 0x82,
 *         0x83), after which Quelto_FindNext() reports the end of the list.
 * @par Timing
 * Per chunk: one ESC D exchange (see @ref quelto_exchange), the acknowledgement's turnaround and 75 ms, and 8 ms.
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it. The context is the caller's: any
 * number of readings may run side by side, each with its own.
 * @par Example
 * @code
 * FindContext find;
 * uint8_t item[255], length;
 * uint16_t r = Quelto_FindFirst(h, 1, &find, item, &length);
 * while (r == QUELTO_REPLY_RECEIVED && (length > 0 || find.position < find.size || find.moreChunks)) {
 *     use(item, length);
 *     r = Quelto_FindNext(h, 1, &find, item, &length);
 * }
 * @endcode
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_FindFirst(QueltoHandle handle, uint32_t address, FindContext *find,
                                                    uint8_t *item, uint8_t *length);

/**
 * @brief Returns the next item of a list that Quelto_FindFirst() began.
 *
 * Takes the next item of the current chunk. When the chunk is used up and no
 * chunk follows, it reports the end of the list (result 1, length 0) without
 * sending anything. Otherwise it fetches the next chunk with Quelto_ESC_D(),
 * acknowledges it (Quelto_ACK() and 8 ms more), cuts the continuation marker
 * off its end and skips one or two backslashes at its start, and takes the
 * first item. An empty item and the end of the list give the same result;
 * the context tells them apart (@c position below @c size or @c moreChunks 1
 * while the list goes on).
 *
 * @param handle  The line's handle.
 * @param address Terminal address (low 8 bits); must be the reading's address when a chunk has to be fetched.
 * @param find    Pointer to the FindContext of the reading.
 * @param item    Pointer to 255 bytes; receives the item.
 * @param length  Pointer to one byte; receives the item's length (0 for an empty item, the end, or a failure).
 * @return 16-bit: 1 an item (possibly empty) or the end of the list; 0x80 another address when a chunk is due
 *         (nothing sent, context unchanged); the failure of Quelto_ESC_D() unchanged (0x80, 0x82, 0x83), after which
 *         calling again fetches the chunk again.
 * @par Timing
 * No wait while the chunk holds items; per chunk fetched as Quelto_FindFirst().
 * @par Threads
 * One thread at a time per handle; not while a background transfer runs on it.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_FindNext(QueltoHandle handle, uint32_t address, FindContext *find,
                                                   uint8_t *item, uint8_t *length);
/** @} */

/**
 * @defgroup quelto_adapter Restarting the serial-to-network adapter
 * @brief A restart through the adapter's console or its LAN settings page; needs no handle.
 * @{
 */

/**
 * @brief Restarts the serial-to-network adapter, through its console menu or its LAN settings page.
 *
 * Works on a private handle of its own, configured as by Quelto_TcpIpEx() with the three texts, and chooses the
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
 * @par Timing
 * Blocks for the whole dialogue: a connection settles 250 ms; every read waits up to 250 ms and is followed by a
 * 250 ms pause; each answer and each request is preceded by a 250 ms pause. The pauses alone take 2.25 s on the
 * console and 2 s on the web page; beyond them the call may wait up to three (console) or two (web) windows, plus
 * the reads until the adapter is quiet.
 * @par Threads
 * Uses no handle of the caller's: may be called from any thread, several at once.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ResetKS090(const char *host, const char *port, const char *timeout);
/** @} */

/**
 * @defgroup quelto_modem Modem on the COM port
 * @brief Initialising, dialling, answering and hanging up a modem, and a dialogue with it by hand.
 *
 * A host reaches its terminals through a modem: it initialises it, dials
 * or answers, talks to the terminals with the ordinary calls, and hangs up.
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
 * @{
 */

/**
 * @brief Sends one command to the modem.
 *
 * Makes the handle wait 7000 ms for a reply from now on (unless a reply wait
 * is set with Quelto_Delay()) and ends an open transfer. Discards the port's
 * input, once what was written before has left. "+++" and "A/" (either
 * case) are escape commands: 2000 ms of silence, the characters, 3000 ms of
 * silence, and no carriage return. Any other text is sent character by
 * character and closed with a carriage return; an empty or null text sends
 * the carriage return alone.
 *
 * @param handle  The line's handle, on a COM port.
 * @param command Zero-terminated command text, e.g. "ATZ"; may be null.
 * @par Failure
 * On a port that takes nothing (not open, or a TCP/IP handle) a character is written at most 4 times (each 4 tries
 * on the port); then the rest of the command is given up.
 * @par Timing
 * 125 ms after each character written, the carriage return too: a command of k characters takes (k + 1) x 125 ms;
 * "+++" 2000 + 3 x 125 + 3000 ms.
 * @par Threads
 * One thread at a time per handle.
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
 * @par Timing
 * When nothing waits, 100 ms of patience, and again when the input runs dry within a line; it never blocks longer.
 * @par Threads
 * One thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemEcho(QueltoHandle handle, char *line, uint32_t size);

/**
 * @brief Sends an initialisation command and checks that the modem says OK.
 *
 * Logs and sends command (as Quelto_ModemATCmd()), then reads lines until a
 * result word has come and a read comes back empty, or limitMs has passed.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait for the result, ms.
 * @param listBox List box for the dialogue, or null (see @ref quelto_modem "the modem calls").
 * @param line    Buffer for each line read (see @ref quelto_modem "the modem calls").
 * @param size    32-bit size of line in bytes.
 * @param command Zero-terminated command text, e.g. "ATZ"; may be null.
 * @return 16-bit: 1 the modem answered "OK", 0 any other word or none.
 * @par Timing
 * The command's pacing, then at most limitMs and one read.
 * @par Threads
 * Blocks the calling thread; one thread at a time per handle.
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
 * @param listBox List box for the dialogue, or null (see @ref quelto_modem "the modem calls").
 * @param line    Buffer for each line read (see @ref quelto_modem "the modem calls").
 * @param size    32-bit size of line in bytes.
 * @param prefix  Zero-terminated dial command start; may be null (empty).
 * @param number  Zero-terminated number; may be null (empty).
 * @param tries   Number of tries, low 16 bits; 0 counts as 1.
 * @return 16-bit: 1 connected; 0 not connected after the last try, or the
 *         dial text has 255 characters or more (then nothing is sent or logged).
 * @par Timing
 * Per try: the dial text's pacing, up to limitMs, "AT" and up to 5000 ms, and 5000 ms of rest.
 * @par Threads
 * Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemDialEx(QueltoHandle handle, uint32_t limitMs, void *listBox,
                                                      char *line, uint32_t size, const char *prefix,
                                                      const char *number, uint32_t tries);

/**
 * @brief Dials a number with 3 tries; Quelto_ModemDialEx() with tries 3.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait after each dial text, ms.
 * @param listBox List box for the dialogue, or null (see @ref quelto_modem "the modem calls").
 * @param line    Buffer for each line read (see @ref quelto_modem "the modem calls").
 * @param size    32-bit size of line in bytes.
 * @param prefix  Zero-terminated dial command start, e.g. "ATDT"; may be null.
 * @param number  Zero-terminated number; may be null.
 * @return 16-bit: 1 connected, 0 not (as Quelto_ModemDialEx()).
 * @par Timing
 * As Quelto_ModemDialEx(), three tries at most.
 * @par Threads
 * Blocks the calling thread; one thread at a time per handle.
 * @par Example
 * @code
 * char line[64];
 * if (Quelto_ModemInit(h, 3000, box, line, sizeof line, "ATZ") &&
 *     Quelto_ModemDial(h, 60000, box, line, sizeof line, "ATDT", "5551234")) {
 *     uint8_t data[252], length;
 *     if (Quelto_POLL(h, 1, data, &length) == QUELTO_REPLY_RECEIVED) Quelto_ACK(h, 1);
 *     Quelto_ModemHangUp(h, 3000, box, line, sizeof line, "+++ATH0");
 * }
 * @endcode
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
 * @param listBox List box for the dialogue, or null (see @ref quelto_modem "the modem calls").
 * @param line    Buffer for each line read (see @ref quelto_modem "the modem calls").
 * @param size    32-bit size of line in bytes.
 * @param text    Zero-terminated hang-up text, e.g. "+++ATH0"; may be null.
 * @return 16-bit: 1 the last stage ended with "OK"; 0 otherwise, and for an
 *         empty or null text, which sends nothing.
 * @par Timing
 * "+++" takes 2000 + 3 x 125 + 3000 ms before its wait.
 * @par Threads
 * Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemHangUp(QueltoHandle handle, uint32_t limitMs, void *listBox,
                                                      char *line, uint32_t size, const char *text);

/**
 * @brief Listens for a ring for about two seconds and answers it.
 *
 * Reads lines for at least 2000 ms, and on until a read comes back empty
 * (but no longer than limitMs, when that is longer, from the call's start: a
 * modem that never falls quiet does not hold the call), keeping the last
 * result word heard. If that is not "RING" it returns 0
 * without sending anything: a host that waits for calls calls it again and
 * again. Otherwise up to three tries: "ATA" and a wait of limitMs; "CONNECT"
 * ends the call with 1; else "AT" and a wait of 5000 ms.
 *
 * @param handle  The line's handle, on a COM port.
 * @param limitMs 32-bit time limit of the wait after each "ATA", and of the listening, ms.
 * @param listBox List box for the dialogue, or null (see @ref quelto_modem "the modem calls").
 * @param line    Buffer for each line read (see @ref quelto_modem "the modem calls").
 * @param size    32-bit size of line in bytes.
 * @return 16-bit: 1 a call was answered with "CONNECT"; 0 no ring (or a
 *         later word such as "NO CARRIER" after it), or no connection.
 * @par Timing
 * 2000 ms of listening at least, and at most the larger of 2000 ms and limitMs; per answer try the command's pacing, up to limitMs, "AT" and up to 5000 ms.
 * @par Threads
 * Blocks the calling thread; one thread at a time per handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_ModemWaitForCall(QueltoHandle handle, uint32_t limitMs, void *listBox,
                                                           char *line, uint32_t size);
/** @} */

/**
 * @defgroup quelto_transfer Background file transfer
 * @brief A host file or memory block to or from a terminal, moved by a worker thread while the caller goes on.
 *
 * One transfer at a time per handle, on a worker thread of its own. A start
 * call returns at once; Quelto_StLoad() watches or stops the transfer and
 * hands back its two progress counters (what they count is on its page): a
 * download reports the bytes the terminal took and the bytes to send; an
 * upload the bytes received plus 120 until the end, and the bytes received.
 * @{
 */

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
 * A download whose ESC Z gets no answer once every block was taken still
 * ends 2 (terminals that never answer the end rely on it); the worker notes
 * it, of kind QUELTO_FAILURE_UNCONFIRMED, so that a caller that compares the
 * count of Quelto_FailureKind() before and after can warn that the terminal
 * did not confirm the end of the file. After a failure, a failed ESC Z does
 * not hide the transfer's own cause: Quelto_LastFailure() still gives it.
 *
 * @param handle       The line's handle.
 * @param address      Terminal address (low 8 bits).
 * @param terminalName Name of the file on the terminal, zero-terminated, at most 12 characters.
 * @param hostPath     Path of the host file to send, zero-terminated, at most 279 characters.
 * @param replyTimeout 32-bit reply wait of every exchange of the transfer, ms; 0: the link's default.
 * @param retryLimit   16-bit count of further tries of one block after a failure.
 * @return 16-bit: 1 started (how it ends, Quelto_StLoad() tells); 0 not started: a name or path too long or
 *         null, another thread in a transfer call at that moment, no memory or thread to be had, or a handle
 *         finalised (each noted: Quelto_LastFailure() says why), or a handle destroyed.
 * @par Timing
 * Returns at once; stopping the earlier transfer waits for its worker to end.
 * @par Threads
 * The worker owns the line until the transfer ends: meanwhile call only Quelto_StLoad(), a further start, Quelto_Done()
 * or Quelto_Destroy() on this handle.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_DnLoad(QueltoHandle handle, uint32_t address, const char *terminalName,
                                                 const char *hostPath, uint32_t replyTimeout, uint32_t retryLimit);

/**
 * @brief Starts fetching a terminal file into a host file in the background.
 *
 * Stops the handle's earlier transfer first. The worker makes a new file
 * beside the host file (named as the host file with ".upload-" and six
 * characters added), rings the terminal, opens the upload with ESC U and the
 * terminal file name, sends a lone ACK, then asks for blocks with ESC Y.
 * Each block is written to the new file and only then acknowledged with ACK;
 * a request that brings no valid block is asked again, up to the retry limit.
 * At the terminal's end frame the new file is written to the disk and takes
 * the host file's place (with the old file's permissions; through a link,
 * the file the link leads to is replaced and the link stays), and only then
 * is the end acknowledged. Any other end (a refusal, a failure, a stop)
 * removes the new file: an existing host file is as it was, and none is made
 * where there was none. A host file that is a device, a pipe or a FIFO, or
 * one beside which no new file can be made (a folder the process may not
 * write), is opened (or created) and written in place: there an unfinished
 * upload leaves the bytes received over the old ones, and at the end frame a
 * longer regular file is cut to the bytes received. It pauses 8 ms after each
 * step.
 *
 * @param handle       The line's handle.
 * @param address      Terminal address (low 8 bits).
 * @param hostPath     Path of the host file to write, zero-terminated, at most 279 characters.
 * @param terminalName Name of the file on the terminal, zero-terminated, at most 12 characters.
 * @param replyTimeout 32-bit reply wait of every exchange of the transfer, ms; 0: the link's default.
 * @param retryLimit   16-bit count of further requests after one that brought no valid block.
 * @return 16-bit: 1 started; 0 not started (as Quelto_DnLoad()).
 * @par Timing
 * Returns at once; stopping the earlier transfer waits for its worker to end.
 * @par Threads
 * As Quelto_DnLoad().
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_UpLoad(QueltoHandle handle, uint32_t address, const char *hostPath,
                                                 const char *terminalName, uint32_t replyTimeout, uint32_t retryLimit);

/**
 * @brief Starts a download from a host file or from a block of the caller's memory.
 *
 * As Quelto_DnLoad(), with the source named by its kind. A memory source is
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
 * @return 16-bit: 1 started; 0 not started (as Quelto_DnLoad(), and for any other kind, which stops the earlier
 *         transfer and leaves state 0 with no worker).
 * @par Timing
 * As Quelto_DnLoad().
 * @par Threads
 * As Quelto_DnLoad().
 * @par Example
 * @code
 * QueltoMemoryBlock block = { prices, sizeof prices };  // prices stays valid until the end
 * if (Quelto_DnLoadEx(h, 1, 0, 3, "PRICES.DAT", 2, &block)) {
 *     uint32_t sent, total;
 *     uint16_t state;
 *     while ((state = Quelto_StLoad(h, 0, &sent, &total)) == QUELTO_TRANSFER_RUNNING) {
 *         show_progress(sent, total);                  // e.g. from a timer, any thread
 *         if (user_cancelled()) state = Quelto_StLoad(h, 1, NULL, NULL);  // stops between blocks: 0
 *     }
 *     // QUELTO_TRANSFER_FINISHED, or how it failed (0x80, 0x81, 0x82), or 0 when stopped
 * }
 * @endcode
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_DnLoadEx(QueltoHandle handle, uint32_t address, uint32_t replyTimeout,
                                                   uint32_t retryLimit, const char *terminalName, uint32_t kind,
                                                   const void *source);

/**
 * @brief Starts an upload into a host file or into a block of the caller's memory.
 *
 * As Quelto_UpLoad(), with the destination named by its kind. A memory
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
 * @return 16-bit: 1 started; 0 not started (as Quelto_DnLoadEx()).
 * @par Timing
 * As Quelto_UpLoad().
 * @par Threads
 * As Quelto_DnLoad().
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
 * What the counters hold, in bytes:
 * | Transfer | First counter | Second counter |
 * |---|---|---|
 * | Download | bytes the terminal has acknowledged | bytes to send: the size of the file or block |
 * | Upload | bytes received + 120, until the terminal's end frame makes it equal | bytes received and stored |
 *
 * - A download starts at 0 and 120: the start sets them so, and the worker
 *   sets 0 and the source's size once it has opened the source (a source
 *   that cannot be opened leaves 0 and 120). Each acknowledged block adds
 *   its length to the first; at a successful end both are the size.
 * - An upload starts at 120 and 0. Each block stored and acknowledged adds
 *   its length to both; the terminal's end frame sets the first to the
 *   second, so that at a successful end both are the bytes received.
 * - After a failure or a stop the counters keep the values they had; before
 *   the handle's first transfer they are not written.
 *
 * @param handle      The line's handle.
 * @param stop        16-bit: non-zero stops the transfer.
 * @param firstCount  Pointer to a 32-bit value for the first counter (download: bytes acknowledged; upload: bytes
 *                    received + 120 until the end); may be null; untouched with the stop flag.
 * @param secondCount Pointer to a 32-bit value for the second counter (download: bytes to send; upload: bytes
 *                    received); may be null; untouched with the stop flag.
 * @return 16-bit TransferState: 0 none or stopped (also when the handle never started a transfer), 1 running,
 *         2 finished, 0x80 host-side failure, 0x81 refused by the terminal, 0x82 retries exhausted.
 * @par Timing
 * Waits at most for the block in progress (or the opening steps); a stop also for the worker's end.
 * @par Threads
 * Any thread, also while the transfer runs; a call that waits gets in before the worker's next block. It may overlap
 * other Quelto_StLoad() calls, a start, the failure readers, Quelto_Done(), Quelto_Destroy() and Quelto_Release();
 * once a Done has begun, and on a handle destroyed or released, it returns 0.
 */
QUELTO_EXPORT uint16_t QUELTO_CALL Quelto_StLoad(QueltoHandle handle, uint32_t stop, uint32_t *firstCount,
                                                 uint32_t *secondCount);
/** @} */

/**
 * @defgroup quelto_failures Why a call failed
 * @brief The handle's most recent failure as one line a person reads, and every result code in words.
 *
 * A handle keeps the most recent failure that any call on it, or its
 * transfer worker, met: which step failed (setting up the line, opening a
 * COM port, connecting, writing a request, waiting for a reply, a host file
 * of a transfer, a terminal's refusal, a modem's answer, a request the call
 * refused before sending it, data too long for a frame, a reply that did not
 * fit the command), on what (the port
 * and the device behind it, the adapter's address, the terminal and the
 * command, the host file), the system's error with its words when it was
 * the system's, and the time (UTC). Results that are answers (EOT, ACK or
 * NAK to a command, a flag) are no failures.
 *
 * - The record is replaced by every failure and kept through later calls
 *   that succeed: read it when a call has just failed.
 * - It is cleared by Quelto_Init() (so a new handle from Quelto_Create()
 *   has none) and kept by Quelto_Done(), so that it can still be read until
 *   Quelto_Release().
 * - Any thread may read it at any time, also while a transfer's worker
 *   writes it: a reader gets one whole record, the old or the new.
 * - Every call that fails notes its failure (a transfer's worker notes the
 *   transfer's), so that the record read just after a failed call is that
 *   call's own, or a later one of the worker's: Quelto_FailureKind() tells
 *   by its count whether the call noted one.
 *
 * @code
 * if (!Quelto_Connect(h)) {
 *     char why[256];
 *     uint32_t error = Quelto_LastFailure(h, why, sizeof why);
 *     fprintf(stderr, "cannot open the line: %s\n", why);  // e.g. "open COM7 = /dev/ttyS6: No such file or
 *                                                           // directory (error 2) at 2027-01-02 13:15:40 UTC"
 * }
 * @endcode
 * @{
 */
#define QUELTO_RESULT_STATUS 1   /**< Family of Quelto_ResultText(): a StatusCode of an exchange (quelto_status). */
#define QUELTO_RESULT_TRANSFER 2 /**< Family of Quelto_ResultText(): a TransferState (quelto_transfer_state). */
#define QUELTO_RESULT_MODEM 3    /**< Family of Quelto_ResultText(): a ModemResult (quelto_modem_result). */
#define QUELTO_RESULT_RESET 4    /**< Family of Quelto_ResultText(): a ResetResult (quelto_reset_result). */

#define QUELTO_FAILURE_NONE 0     /**< Quelto_FailureKind(): none noted since Quelto_Init(). */
#define QUELTO_FAILURE_SETUP 1    /**< Quelto_FailureKind(): a setting refused, or a connect without settings. */
#define QUELTO_FAILURE_LINK 2     /**< Quelto_FailureKind(): the port, the socket library, the host, the connection, a write. */
#define QUELTO_FAILURE_NO_REPLY 3 /**< Quelto_FailureKind(): no valid reply in time (a terminal; the modem silent). */
#define QUELTO_FAILURE_REFUSED 4  /**< Quelto_FailureKind(): the terminal answered but refused (a NAK to ESC L or ESC U). */
#define QUELTO_FAILURE_REQUEST 5  /**< Quelto_FailureKind(): refused before anything was sent: an argument, data too long,
                                       a reply that did not fit, a transfer start refused; also a call the library
                                       ended early (out of memory, an error inside it). */
#define QUELTO_FAILURE_HOST 6     /**< Quelto_FailureKind(): the host file or memory block of a transfer. */
#define QUELTO_FAILURE_MODEM 7    /**< Quelto_FailureKind(): the modem answered, but not as the procedure needs. */
#define QUELTO_FAILURE_UNCONFIRMED 8 /**< Quelto_FailureKind(): a download's end (ESC Z) got no answer; the transfer
                                          still ended 2. */

/**
 * @brief The handle's most recent failure, in one line, and the system's error number.
 *
 * Writes a line of at most 255 characters, "[work: ]what failed[: why][:
 * the system's words][ (error N)] at TIME UTC", for instance:
 * - "connect to 127.0.0.1:1: Connection refused (error 111) at 2027-01-02 13:15:40 UTC"
 * - "ESC B to terminal 9: no valid reply within 2300 ms at 2027-01-02 13:15:40 UTC"
 * - "download of "F.B" to terminal 9: ESC L to terminal 9: no valid reply within 2300 ms at ..."
 * - "upload of "LOG" from terminal 1: open or create the host file /x/y: No such file or directory (error 2) at ..."
 *
 * @param handle The line's handle; null gives 0 and an empty text.
 * @param text   Caller's buffer for the line; may be null when @p size is 0.
 * @param size   32-bit size of @p text in bytes: the line is cut to @p size - 1 characters and terminated;
 *               nothing is written when it is 0. 256 holds every line whole.
 * @return 32-bit: the system's error number of the failure (errno on Linux, GetLastError or the socket
 *         library's WSAGetLastError code on Windows); 0 when the failure was not the system's (no reply in
 *         time, a terminal's refusal, a setting refused) or when there was none (the text is then empty).
 * @par Timing
 * No waits. Nothing goes on a line.
 * @par Threads
 * Any thread at any time, also while a transfer runs on the handle and its worker notes a failure.
 */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_LastFailure(QueltoHandle handle, char *text, uint32_t size);

/**
 * @brief The kind of the handle's most recent failure, and how many the handle has noted.
 *
 * The kind is that of the failure Quelto_LastFailure() describes, one of
 * QUELTO_FAILURE_NONE to QUELTO_FAILURE_UNCONFIRMED, for a caller that
 * branches on it rather than on words. A transfer that ended 0x82 (retries
 * exhausted) gives the kind of its last try's cause (no reply, a refusal, a
 * broken link). A download whose end frame went unanswered ended 2 and
 * notes QUELTO_FAILURE_UNCONFIRMED, so that the caller can warn that the
 * terminal did not confirm the end of the file.
 *
 * Every call that fails notes its failure, so the count moves with each:
 * read it before and after a call of one's own to tell whether that call
 * noted one (the record itself may be a later one of a transfer's worker).
 *
 * @code
 * uint32_t before, after;
 * Quelto_FailureKind(h, &before);
 * if (Quelto_ESC_B(h, 9, data, 0) == QUELTO_NO_REPLY && Quelto_FailureKind(h, &after) == QUELTO_FAILURE_NO_REPLY
 *     && after != before) {
 *     // the terminal is silent: try it later
 * }
 * @endcode
 *
 * @param handle The line's handle; null gives 0 and a count of 0.
 * @param serial Pointer to a 32-bit value for the number of failures noted on the handle since Quelto_Init() (it
 *               wraps past 0xFFFFFFFF); may be null.
 * @return 32-bit: the kind, QUELTO_FAILURE_*; 0 when none was noted since Quelto_Init().
 * @par Timing
 * No waits. Nothing goes on a line.
 * @par Threads
 * Any thread at any time, as Quelto_LastFailure(); the kind and the count are read together.
 */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_FailureKind(QueltoHandle handle, uint32_t *serial);

/**
 * @brief The meaning of a result code in words.
 *
 * For instance family 1 (QUELTO_RESULT_STATUS), code 0x82 gives "no valid
 * reply in time, or the request was not written whole"; family 3
 * (QUELTO_RESULT_MODEM), code 4 gives "NO CARRIER". A code that is none of
 * the family's gives a text that says so ("unknown exchange status 0x55").
 *
 * @param family 32-bit: 1 exchange status (StatusCode), 2 transfer state (TransferState), 3 modem result
 *               (ModemResult), 4 adapter reset result (ResetResult).
 * @param code   32-bit result code of that family.
 * @param text   Caller's buffer; may be null when @p size is 0.
 * @param size   32-bit size of @p text: the text is cut to @p size - 1 characters and terminated; nothing is
 *               written when it is 0.
 * @return 32-bit: the length of the whole text (without its terminator), so that a caller can size its buffer;
 *         0 and an empty text for an unknown family.
 * @par Timing
 * No waits. Nothing goes on a line.
 * @par Threads
 * Any thread at any time: no handle, no state.
 */
QUELTO_EXPORT uint32_t QUELTO_CALL Quelto_ResultText(uint32_t family, uint32_t code, char *text, uint32_t size);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* QUELTO_H */
