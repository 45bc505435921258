// QueltoDll for C#: P/Invoke declarations of every call, record and constant.
//
//   IntPtr h = Quelto.Quelto_Create();
//   if (Quelto.Quelto_TcpIpEx(h, "192.168.1.50", "4001", "2000") == 1 && Quelto.Quelto_Connect(h) == 1) {
//       byte[] data = new byte[252];
//       byte length = 0;
//       if (Quelto.Quelto_POLL(h, 1, data, ref length) == Quelto.QUELTO_REPLY_RECEIVED) Quelto.Quelto_ACK(h, 1);
//       Quelto.Quelto_Disconnect(h);
//   }
//   Quelto.Quelto_Destroy(h);
//
// "QueltoDll" is QueltoDll.dll on Windows (a 32-bit process needs the 32-bit
// DLL) and libQueltoDll.so under Mono or .NET on Linux. Every argument is 32
// bits wide (pointers aside); texts are single-byte (ANSI) strings. Byte
// areas are byte[] of the size each call states (the reference is quelto.h).
using System;
using System.Runtime.InteropServices;

namespace QueltoDll
{
    /// <summary>One list reading: 265 bytes without gaps; keep it between the calls.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct FindContext
    {
        public ushort Position;   // index in Chunk of the next unread byte
        public ushort Size;       // usable bytes in Chunk
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)]
        public byte[] Chunk;      // data of the last list reply
        public uint MoreChunks;   // 1 when further chunks follow
        public byte Address;      // terminal the reading started with

        public static FindContext Create()
        {
            return new FindContext { Chunk = new byte[256] };
        }
    }

    /// <summary>Source or destination of a transfer (kind 2): the address and length of the caller's memory.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct MemoryBlock
    {
        public IntPtr Address;
        public uint Length;
    }

    /// <summary>On POSIX, what a "list box" argument of the modem calls points to.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct ListBox
    {
        public IntPtr Add;       // Marshal.GetFunctionPointerForDelegate of a ListBoxAdd
        public IntPtr Context;
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ListBoxAdd(IntPtr context, IntPtr text);

    public static class Quelto
    {
        public const string Library = "QueltoDll";
        public const int FindContextSize = 265;

        // The records must have the library's layout before any call is made.
        static Quelto()
        {
            if (Marshal.SizeOf(typeof(FindContext)) != FindContextSize)
                throw new TypeLoadException("FindContext is not " + FindContextSize + " bytes");
            if (Marshal.SizeOf(typeof(MemoryBlock)) != 2 * IntPtr.Size)
                throw new TypeLoadException("MemoryBlock does not have the library's layout");
        }

        // ---- StatusCode: low byte of every protocol call's result
        public const ushort QUELTO_REPLY_RECEIVED = 0x01;
        public const ushort QUELTO_NOTHING_TO_SEND = 0x02;
        public const ushort QUELTO_END_OF_UPLOAD = 0x03;
        public const ushort QUELTO_ACKNOWLEDGED = 0x04;
        public const ushort QUELTO_REFUSED = 0x05;
        public const ushort QUELTO_FLAG_0 = 0x06;
        public const ushort QUELTO_FLAG_1 = 0x07;
        public const ushort QUELTO_FLAG_2 = 0x08;
        public const ushort QUELTO_SPECIAL_I = 0x09;
        public const ushort QUELTO_BAD_REPLY = 0x80;
        public const ushort QUELTO_DATA_TOO_LONG = 0x81;
        public const ushort QUELTO_NO_REPLY = 0x82;
        public const ushort QUELTO_SOCKET_ERROR = 0x83;

        // ---- TransferState: what Quelto_StLoad returns
        public const ushort QUELTO_TRANSFER_NONE = 0x00;
        public const ushort QUELTO_TRANSFER_RUNNING = 0x01;
        public const ushort QUELTO_TRANSFER_FINISHED = 0x02;
        public const ushort QUELTO_TRANSFER_HOST_FAILURE = 0x80;
        public const ushort QUELTO_TRANSFER_REFUSED = 0x81;
        public const ushort QUELTO_TRANSFER_RETRIES_EXHAUSTED = 0x82;

        // ---- ModemResult: the result word a modem line begins with
        public const ushort QUELTO_MODEM_NONE = 0;
        public const ushort QUELTO_MODEM_OK = 1;
        public const ushort QUELTO_MODEM_CONNECT = 2;
        public const ushort QUELTO_MODEM_RING = 3;
        public const ushort QUELTO_MODEM_NO_CARRIER = 4;
        public const ushort QUELTO_MODEM_ERROR = 5;
        public const ushort QUELTO_MODEM_NO_DIAL_TONE = 6;
        public const ushort QUELTO_MODEM_BUSY = 7;
        public const ushort QUELTO_MODEM_NO_ANSWER = 8;
        public const ushort QUELTO_MODEM_CARRIER = 9;

        // ---- ResetResult: the result of Quelto_ResetKS090
        public const ushort QUELTO_RESET_CONFIRMED = 0;
        public const ushort QUELTO_RESET_NO_RESOURCES = 1;
        public const ushort QUELTO_RESET_BAD_SETTINGS = 2;
        public const ushort QUELTO_RESET_BAD_PORT = 3;
        public const ushort QUELTO_RESET_CONNECT_FAILED = 4;
        public const ushort QUELTO_RESET_EXCHANGE_FAILED = 5;
        public const ushort QUELTO_RESET_UNEXPECTED_PAGE = 6;

        // ---- Families of Quelto_ResultText
        public const uint QUELTO_RESULT_STATUS = 1;
        public const uint QUELTO_RESULT_TRANSFER = 2;
        public const uint QUELTO_RESULT_MODEM = 3;
        public const uint QUELTO_RESULT_RESET = 4;

        // ---- Kinds of failure: Quelto_FailureKind
        public const uint QUELTO_FAILURE_NONE = 0;
        public const uint QUELTO_FAILURE_SETUP = 1;
        public const uint QUELTO_FAILURE_LINK = 2;
        public const uint QUELTO_FAILURE_NO_REPLY = 3;
        public const uint QUELTO_FAILURE_REFUSED = 4;
        public const uint QUELTO_FAILURE_REQUEST = 5;
        public const uint QUELTO_FAILURE_HOST = 6;
        public const uint QUELTO_FAILURE_MODEM = 7;
        public const uint QUELTO_FAILURE_UNCONFIRMED = 8;

        private const CallingConvention Call = CallingConvention.StdCall;
        private const CharSet Ansi = CharSet.Ansi;

        // ---- Handle lifecycle
        [DllImport(Library, CallingConvention = Call)] public static extern IntPtr Quelto_Alloc(out IntPtr memoryHandle);
        [DllImport(Library, CallingConvention = Call)] public static extern IntPtr Quelto_Release(ref IntPtr memoryHandle);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_Init(IntPtr handle);
        [DllImport(Library, CallingConvention = Call)] public static extern void Quelto_Done(IntPtr handle);
        [DllImport(Library, CallingConvention = Call)] public static extern IntPtr Quelto_Create();
        [DllImport(Library, CallingConvention = Call)] public static extern void Quelto_Destroy(IntPtr handle);

        // ---- Serial port: codes are characters, e.g. '1', '7', '1', 'N'
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_Setup(IntPtr handle, uint port, uint baud, uint stopBits, uint parity);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_SetupEx(IntPtr handle, uint port, uint baud, uint stopBits, uint parity);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_Connect(IntPtr handle);
        [DllImport(Library, CallingConvention = Call)] public static extern void Quelto_Disconnect(IntPtr handle);

        // ---- TCP/IP through a serial-to-network adapter
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_TcpIp(IntPtr handle, string host, string port, string timeout);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_TcpIpEx(IntPtr handle, string host, string port, string timeout);

        // ---- Raw I/O and reply waits
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_Send(IntPtr handle, byte[] bytes, uint count, uint limitMs);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_Recv(IntPtr handle, byte[] buffer, uint count, uint limitMs);
        [DllImport(Library, CallingConvention = Call)] public static extern uint Quelto_Delay(IntPtr handle, uint wait);
        [DllImport(Library, CallingConvention = Call)] public static extern uint Quelto_DelayEx(IntPtr handle, ref uint wait);

        // ---- Data escaping
        [DllImport(Library, CallingConvention = Call)] public static extern int QueltoEncodeData(byte[] input, uint count, byte[] output);
        [DllImport(Library, CallingConvention = Call)] public static extern int QueltoDecodeData(byte[] input, uint count, byte[] output);

        // ---- Link control
        [DllImport(Library, CallingConvention = Call)] public static extern void Quelto_ACK(IntPtr handle, uint address);
        [DllImport(Library, CallingConvention = Call)] public static extern void Quelto_NAK(IntPtr handle, uint address);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_POLL(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_BELL(IntPtr handle, uint address);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_DBG(IntPtr handle, uint address, byte[] body, ref byte length);

        // ---- Escape commands
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_0(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_5(IntPtr handle, uint address, uint value);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_9(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_A(IntPtr handle, uint address);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_B(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_C(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_D(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_E(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_G(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_H(IntPtr handle, uint address);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_I(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_J(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_K(IntPtr handle, uint address, uint value);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_M(IntPtr handle, uint address, byte[] block);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_N(IntPtr handle, uint address, uint value);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_O(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_P(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_R(IntPtr handle, uint address, byte[] data, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_T(IntPtr handle, uint address, byte[] data, uint count, uint direction);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_V(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_X(IntPtr handle, uint address, byte[] data, uint count);

        // ---- File transfer by hand
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_L(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_U(IntPtr handle, uint address, byte[] data, uint count);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_Y(IntPtr handle, uint address, byte[] block, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ESC_Z(IntPtr handle, uint address);

        // ---- Terminal version and lists
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_GetVersion(IntPtr handle, uint address, byte[] text, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_FindFirst(IntPtr handle, uint address, ref FindContext find, byte[] item, ref byte length);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_FindNext(IntPtr handle, uint address, ref FindContext find, byte[] item, ref byte length);

        // ---- Background transfers (kind 1: source/destination is a path; kind 2: a MemoryBlock)
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_DnLoad(IntPtr handle, uint address, string terminalName, string hostPath, uint replyTimeout, uint retryLimit);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_DnLoadEx(IntPtr handle, uint address, uint replyTimeout, uint retryLimit, string terminalName, uint kind, IntPtr source);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_UpLoad(IntPtr handle, uint address, string hostPath, string terminalName, uint replyTimeout, uint retryLimit);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_UpLoadEx(IntPtr handle, uint address, uint replyTimeout, uint retryLimit, string terminalName, uint kind, IntPtr destination);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_StLoad(IntPtr handle, uint stop, out uint firstCount, out uint secondCount);
        // The same, for counters not wanted (IntPtr.Zero).
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_StLoad(IntPtr handle, uint stop, IntPtr firstCount, IntPtr secondCount);

        // ---- Modem (window: a list box's window handle on Windows, a ListBox pointer on POSIX, or IntPtr.Zero)
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern void Quelto_ModemATCmd(IntPtr handle, string command);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ModemEcho(IntPtr handle, byte[] line, uint size);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_ModemInit(IntPtr handle, uint limitMs, IntPtr window, byte[] line, uint size, string command);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_ModemDial(IntPtr handle, uint limitMs, IntPtr window, byte[] line, uint size, string prefix, string number);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_ModemDialEx(IntPtr handle, uint limitMs, IntPtr window, byte[] line, uint size, string prefix, string number, uint tries);
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_ModemHangUp(IntPtr handle, uint limitMs, IntPtr window, byte[] line, uint size, string text);
        [DllImport(Library, CallingConvention = Call)] public static extern ushort Quelto_ModemWaitForCall(IntPtr handle, uint limitMs, IntPtr window, byte[] line, uint size);

        // ---- Adapter reset (no handle)
        [DllImport(Library, CallingConvention = Call, CharSet = Ansi)] public static extern ushort Quelto_ResetKS090(string host, string port, string timeout);

        // ---- Why a call failed (the caller's buffer receives a zero-terminated text)
        [DllImport(Library, CallingConvention = Call)] public static extern uint Quelto_LastFailure(IntPtr handle, byte[] text, uint size);
        [DllImport(Library, CallingConvention = Call)] public static extern uint Quelto_ResultText(uint family, uint code, byte[] text, uint size);
        [DllImport(Library, CallingConvention = Call)] public static extern uint Quelto_FailureKind(IntPtr handle, out uint serial);
        // IntPtr.Zero: the kind alone.
        [DllImport(Library, CallingConvention = Call)] public static extern uint Quelto_FailureKind(IntPtr handle, IntPtr serial);
    }
}
