// QueltoDll for .NET: a line to the terminals as a class, over the flat P/Invoke declarations of
// Quelto.cs. Build both into one assembly:
//
//   mcs -target:library -out:Quelto.dll Quelto.cs QueltoLine.cs
//
//   using (var line = Quelto.Line.Tcp("192.168.1.50", 4001)) {
//       byte[] record;
//       while ((record = line.Poll(1)) != null) { Use(record); line.Ack(1); }
//       foreach (byte[] item in line.Files(1)) Console.WriteLine(Quelto.Text.FromBytes(item));
//       await line.DownloadAsync(1, "PRICES.DAT", prices, new Progress<Quelto.TransferProgress>(Show), token);
//   }
//
// A call that fails throws a QueltoException (NoReplyException, BadReplyException, ...) with the result
// code, its meaning and the library's own reason; an answer (EOT, ACK or NAK, a flag) is a return value.
using System;
using System.Collections.Generic;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;
using Flat = QueltoDll.Quelto;
using FindContext = QueltoDll.FindContext;

namespace Quelto
{
    /// <summary>The family of a result code, as Quelto_ResultText takes it.</summary>
    public enum Family : uint { Status = 1, Transfer = 2, Modem = 3, Reset = 4 }

    /// <summary>The status of an exchange.</summary>
    public enum Status : ushort
    {
        ReplyReceived = 0x01, NothingToSend = 0x02, EndOfUpload = 0x03, Acknowledged = 0x04, Refused = 0x05,
        Flag0 = 0x06, Flag1 = 0x07, Flag2 = 0x08, SpecialI = 0x09,
        BadReply = 0x80, DataTooLong = 0x81, NoReply = 0x82, SocketError = 0x83,
    }

    /// <summary>Where a background transfer stands.</summary>
    public enum TransferState : ushort
    {
        None = 0x00, Running = 0x01, Finished = 0x02, HostFailure = 0x80, Refused = 0x81, RetriesExhausted = 0x82,
    }

    /// <summary>The result word a line of the modem begins with.</summary>
    public enum ModemResult : ushort
    {
        None = 0, Ok = 1, Connect = 2, Ring = 3, NoCarrier = 4, Error = 5, NoDialTone = 6, Busy = 7, NoAnswer = 8,
        Carrier = 9,
    }

    /// <summary>The kind of a failure the library noted (Quelto_FailureKind): what a caller branches on.</summary>
    public enum FailureKind : uint
    {
        /// <summary>None noted for the call.</summary>
        None = 0,
        /// <summary>A setting refused, or a connect without settings.</summary>
        Setup = 1,
        /// <summary>The port, the socket library, the host, the connection, a write.</summary>
        Link = 2,
        /// <summary>No valid reply in time (a terminal; the modem silent).</summary>
        NoReply = 3,
        /// <summary>The terminal answered but refused (e.g. a NAK to ESC L or ESC U).</summary>
        Refused = 4,
        /// <summary>Refused before anything was sent: an argument, data too long, a reply that did not fit.</summary>
        Request = 5,
        /// <summary>The host file or memory block of a transfer.</summary>
        Host = 6,
        /// <summary>The modem answered, but not as the procedure needs.</summary>
        Modem = 7,
        /// <summary>A download's end (ESC Z) got no answer: the transfer still finished.</summary>
        Unconfirmed = 8,
    }

    /// <summary>The result of the adapter reset.</summary>
    public enum ResetResult : ushort
    {
        Confirmed = 0, NoResources = 1, BadSettings = 2, BadPort = 3, ConnectFailed = 4, ExchangeFailed = 5,
        UnexpectedPage = 6,
    }

    /// <summary>A call failed: the result code (null for a call that tells only success or failure), its
    /// meaning (Quelto_ResultText), the library's own reason (Quelto_LastFailure, empty when it noted none for
    /// this call), the system's error number behind it (0 when it was not the system's) and the kind the
    /// library gave the failure (FailureKind.None when it noted none).</summary>
    public class QueltoException : Exception
    {
        public string What { get; private set; }
        public int? Code { get; private set; }
        public Family? Family { get; private set; }
        public string ResultText { get; private set; }
        public string Reason { get; private set; }
        public int SystemError { get; private set; }
        public FailureKind Kind { get; internal set; }

        public QueltoException(string what, int? code = null, Family? family = null, string resultText = "",
                               string reason = "", int systemError = 0)
            : base(Compose(what, code, family, resultText, reason))
        {
            What = what;
            Code = code;
            Family = family;
            ResultText = resultText;
            Reason = reason;
            SystemError = systemError;
        }

        // A failure of the binding's own, whose words are the message as they stand.
        protected QueltoException(string message, bool own) : base(message)
        {
            What = message;
            ResultText = "";
            Reason = "";
        }

        static string Compose(string what, int? code, Family? family, string text, string reason)
        {
            if (code == null) return reason.Length > 0 ? what + ": " + reason : what + " failed";
            bool hex = family == Quelto.Family.Status || family == Quelto.Family.Transfer;
            string message = what + ": " + text + " (" + (hex ? "0x" + code.Value.ToString("x2") : code.Value.ToString()) + ")";
            return reason.Length > 0 ? message + "; " + reason : message;
        }
    }

    /// <summary>No valid answer in time (0x82), a transfer block that failed too often, a transfer start (0x81)
    /// the terminal did not answer, an adapter that did not say what was awaited.</summary>
    public class NoReplyException : QueltoException
    {
        public NoReplyException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>An answer the call cannot take (0x80), or not the adapter's expected page.</summary>
    public class BadReplyException : QueltoException
    {
        public BadReplyException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>The data does not fit in a frame (0x81); nothing was sent.</summary>
    public class DataTooLongException : QueltoException
    {
        public DataTooLongException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>The port or connection did not open, the socket failed or closed (0x83), raw bytes not all
    /// written.</summary>
    public class LinkFailureException : QueltoException
    {
        public LinkFailureException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>The library or the other side refused: settings, a transfer start, a terminal that refused a
    /// transfer (a NAK to its start: 0x81), an adapter port that is neither 23 nor 80.</summary>
    public class RefusedException : QueltoException
    {
        public RefusedException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>A transfer's host file or memory failed.</summary>
    public class HostFailureException : QueltoException
    {
        public HostFailureException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>A modem procedure did not end with OK or CONNECT; Reason says what the modem answered.</summary>
    public class ModemException : QueltoException
    {
        public ModemException(string what, int? code, Family? family, string text, string reason, int error)
            : base(what, code, family, text, reason, error) { }
    }

    /// <summary>A background transfer owns the line (wait for it or cancel it first), or a call on the line
    /// from inside the callback of another call on it, which is refused.</summary>
    public class LineBusyException : QueltoException
    {
        public LineBusyException(string what) : base(what, true) { }
    }

    // One rule for each kind of number, as the tool's (its help's "Numbers"): change both together. An
    // ArgumentOutOfRangeException names the argument and what was given, and says the range.
    static class Numbers
    {
        const int Most = int.MaxValue;

        static int Within(int value, int low, int high, string name, string noun)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, name + " " + value + ": out of range; " + noun + " is " + low + " to " + high);
            return value;
        }

        public static int ComPort(int value, string name) { return Within(value, 1, 255, name, "a COM port number"); }
        // The library uses the low 8 bits: 257 would reach terminal 1.
        public static byte Address(int value, string name) { return (byte)Within(value, 0, 255, name, "a terminal address"); }
        public static int TcpPort(int value, string name) { return Within(value, 1, 65535, name, "a TCP port"); }
        // 0 would give up before anything could come.
        public static uint Wait(int value, string name) { return (uint)Within(value, 1, Most, name, "a wait in milliseconds"); }
        public static uint WaitOrDefault(int value, string name)
        {
            return (uint)Within(value, 0, Most, name, "a wait in milliseconds (0: the default)");
        }
        // The library counts tries in 16 bits.
        public static uint Tries(int value, string name) { return (uint)Within(value, 1, 0xFFFF, name, "a number of tries"); }
        public static uint Retries(int value, string name) { return (uint)Within(value, 0, 0xFFFF, name, "a number of further tries"); }
        public static int RawCount(int value, string name) { return Within(value, 1, 0xFFFF, name, "a count of bytes"); }
        // The reply's length is one byte.
        public static int EscTCount(int value, string name) { return Within(value, 1, 255, name, "a count of bytes for ESC T"); }
        public static int Size(int value, string name) { return Within(value, 0, Most, name, "a size in bytes"); }
    }

    /// <summary>Texts of the library: one byte a character (Latin-1) both ways.</summary>
    public static class Text
    {
        public static string FromBytes(byte[] bytes, int count = -1)
        {
            if (count < 0) count = bytes.Length;
            var chars = new char[count];
            for (int i = 0; i < count; ++i) chars[i] = (char)bytes[i];
            return new string(chars);
        }

        public static byte[] ToBytes(string text)
        {
            var bytes = new byte[text.Length];
            for (int i = 0; i < text.Length; ++i)
            {
                if (text[i] > 0xFF || text[i] == 0) throw new ArgumentException("not a text of single bytes without zero: " + text);
                bytes[i] = (byte)text[i];
            }
            return bytes;
        }

        // A zero-terminated text in a buffer.
        internal static string Terminated(byte[] buffer)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return FromBytes(buffer, n < 0 ? buffer.Length : n);
        }
    }

    /// <summary>Result codes in words, and the exception each failure calls for.</summary>
    public static class Results
    {
        /// <summary>What a result code of a family means, in the library's words.</summary>
        public static string Words(Family family, int code)
        {
            uint size = Flat.Quelto_ResultText((uint)family, (uint)code, null, 0) + 1;
            var text = new byte[size];
            Flat.Quelto_ResultText((uint)family, (uint)code, text, size);
            return Text.Terminated(text);
        }

        internal static string LastFailure(IntPtr handle, out int error)
        {
            var text = new byte[256];
            error = (int)Flat.Quelto_LastFailure(handle, text, (uint)text.Length);
            return Text.Terminated(text);
        }

        // The kind of the handle's most recent failure, and how many failures it has noted (a count that wraps).
        internal static FailureKind Noted(IntPtr handle, out uint serial)
        {
            return (FailureKind)Flat.Quelto_FailureKind(handle, out serial);
        }

        internal static QueltoException Make(string what, int? code, Family? family, string reason = "", int error = 0,
                                             Type type = null, FailureKind kind = FailureKind.None)
        {
            string text = code != null && family != null ? Words(family.Value, code.Value) : "";
            if (type == null) type = TypeOf(code, family, kind);
            QueltoException e;
            if (type == typeof(NoReplyException)) e = new NoReplyException(what, code, family, text, reason, error);
            else if (type == typeof(BadReplyException)) e = new BadReplyException(what, code, family, text, reason, error);
            else if (type == typeof(DataTooLongException)) e = new DataTooLongException(what, code, family, text, reason, error);
            else if (type == typeof(LinkFailureException)) e = new LinkFailureException(what, code, family, text, reason, error);
            else if (type == typeof(RefusedException)) e = new RefusedException(what, code, family, text, reason, error);
            else if (type == typeof(HostFailureException)) e = new HostFailureException(what, code, family, text, reason, error);
            else if (type == typeof(ModemException)) e = new ModemException(what, code, family, text, reason, error);
            else e = new QueltoException(what, code, family, text, reason, error);
            e.Kind = kind;
            return e;
        }

        // The exception of a failure that tells only success or failure, by the kind the library noted.
        internal static Type TypeOfKind(FailureKind kind, Type fallback)
        {
            switch (kind)
            {
                case FailureKind.Setup: case FailureKind.Refused: case FailureKind.Request: return typeof(RefusedException);
                case FailureKind.Link: return typeof(LinkFailureException);
                case FailureKind.NoReply: return typeof(NoReplyException);
                case FailureKind.Host: return typeof(HostFailureException);
                case FailureKind.Modem: return typeof(ModemException);
            }
            return fallback;
        }

        static Type TypeOf(int? code, Family? family, FailureKind kind)
        {
            if (code == null || family == null) return typeof(QueltoException);
            switch (family.Value)
            {
                case Family.Status:
                    switch (code.Value)
                    {
                        case 0x80: return typeof(BadReplyException);
                        case 0x81: return typeof(DataTooLongException);
                        case 0x82: return typeof(NoReplyException);
                        case 0x83: return typeof(LinkFailureException);
                    }
                    break;
                case Family.Transfer:
                    switch (code.Value)
                    {
                        case 0x80: return typeof(HostFailureException);
                        case 0x81:
                            // Refused at its start: by the terminal's NAK, or by no answer, or by the link.
                            if (kind == FailureKind.NoReply) return typeof(NoReplyException);
                            if (kind == FailureKind.Link) return typeof(LinkFailureException);
                            return typeof(RefusedException);
                        case 0x82: return typeof(NoReplyException);
                    }
                    break;
                case Family.Reset:
                    switch (code.Value)
                    {
                        case 2: case 3: return typeof(RefusedException);
                        case 4: return typeof(LinkFailureException);
                        case 5: return typeof(NoReplyException);
                        case 6: return typeof(BadReplyException);
                    }
                    break;
            }
            return typeof(QueltoException);
        }
    }

    /// <summary>The library's record of one line (Quelto_Create, Quelto_Destroy), and the unmanaged memory its
    /// transfers read or fill: that memory is freed only once the transfer has ended, or after the record
    /// is destroyed, which stops the transfer first.</summary>
    public sealed class LineHandle : SafeHandle
    {
        readonly List<IntPtr> memory = new List<IntPtr>();

        public LineHandle() : base(IntPtr.Zero, true)
        {
            SetHandle(Flat.Quelto_Create());
        }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        internal IntPtr Keep(int size)
        {
            IntPtr block = Marshal.AllocHGlobal(Math.Max(size, 1));
            lock (memory) memory.Add(block);
            return block;
        }

        // The bytes of a block still kept; the line was closed (and the block freed) otherwise.
        internal byte[] Take(IntPtr block, int count)
        {
            lock (memory)
            {
                if (!memory.Contains(block)) throw new ObjectDisposedException("Line", "the line was closed");
                var bytes = new byte[count];
                Marshal.Copy(block, bytes, 0, count);
                return bytes;
            }
        }

        internal void Free(IntPtr block)
        {
            lock (memory)
            {
                if (!memory.Remove(block)) return;
            }
            Marshal.FreeHGlobal(block);
        }

        protected override bool ReleaseHandle()
        {
            Flat.Quelto_Destroy(handle);  // stops a running transfer: its memory is free from here
            lock (memory)
            {
                foreach (IntPtr block in memory) Marshal.FreeHGlobal(block);
                memory.Clear();
            }
            return true;
        }
    }

    /// <summary>Where a transfer stands: its state, the bytes moved so far and the bytes it will move (an
    /// upload, whose size only the terminal knows, counts one block more until the end).</summary>
    public struct TransferProgress
    {
        public TransferState State;
        public long Done;
        public long Total;
        /// <summary>A download that finished, but whose end of file (ESC Z) the terminal did not answer: the
        /// library counts it finished (state 2), yet whether the terminal kept the file only the terminal can
        /// tell. Set on the end that DownloadAsync gives and reports last.</summary>
        public bool Unconfirmed;

        public override string ToString()
        {
            return State + " " + Done + "/" + Total + (Unconfirmed ? " (the terminal did not confirm the end)" : "");
        }
    }

    /// <summary>How a transfer goes: further tries of a block, and the reply wait of its exchanges (0: the line's).</summary>
    public sealed class TransferOptions
    {
        public int Retries = 3;
        public int ReplyTimeoutMs = 0;
    }

    /// <summary>One line of a modem dialogue, as the modem log receives it: ToString reads as the tool shows it,
    /// "-> ATZ" for a command sent, "&lt;- OK" for a line of the modem (the echo of a command too).</summary>
    public struct ModemLine
    {
        /// <summary>True for a command the call sent, false for a line the modem said.</summary>
        public bool Sent;
        public string Text;

        public ModemLine(bool sent, string text) { Sent = sent; Text = text; }

        public override string ToString() { return (Sent ? "-> " : "<- ") + Text; }
    }

    /// <summary>How a modem line is dialled and hung up.</summary>
    public sealed class ModemOptions
    {
        public int Baud = 9600;
        public string Init = "ATZ";
        public int InitLimitMs = 5000;
        public string Prefix = "ATDT";
        public int Tries = 3;
        public int DialLimitMs = 60000;
        public string HangUp = "+++ATH0";
        public int HangUpLimitMs = 5000;
        /// <summary>Receives each command sent and each line of the modem, with its direction (POSIX).</summary>
        public Action<ModemLine> Log;
    }

    /// <summary>One line to the terminals: a COM port, a modem on it, or TCP/IP to a serial-to-network
    /// adapter. Made and connected by Com, Tcp or Modem; Dispose stops a running transfer, hangs up a modem
    /// line, disconnects and frees the library's record. Calls from several threads take turns.</summary>
    public sealed class Line : IDisposable
    {
        static readonly int[] BaudRates = { 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200 };
        const string BaudCodes = "23456789AB";

        readonly LineHandle handle;
        readonly object turn = new object();
        readonly object transferLock = new object();
        int caller;            // the managed thread inside a call on the handle, 0 when none
        string calling = "";   // that call in words
        bool disposeAfter;     // Dispose came from inside that call's callback
        bool disposing;
        Running running;
        string hangUp;
        int hangUpLimitMs;

        /// <summary>Receives each command and each line of a modem dialogue, with its direction (POSIX):
        /// ModemLog = l => Console.WriteLine(l) prints "-> ATZ", "&lt;- ATZ", "&lt;- OK".</summary>
        public Action<ModemLine> ModemLog { get; set; }

        /// <summary>The line in words, e.g. "COM5" or "tcp 127.0.0.1:4001".</summary>
        public string Description { get; private set; }

        Line(string description)
        {
            try
            {
                handle = new LineHandle();
            }
            catch (DllNotFoundException e)
            {
                throw new DllNotFoundException("cannot load the QueltoDll library: on Windows QueltoDll.dll of the process's "
                                               + "bitness beside the program, on Linux libQueltoDll.so where the loader finds it "
                                               + "(LD_LIBRARY_PATH, or installed): " + e.Message, e);
            }
            if (handle.IsInvalid) throw new QueltoException("make the record of a line: no memory, event or mutex");
            Description = description;
        }

        /// <summary>COM port (1 to 255) at baud, 8 data bits, stop bits 1 or 2, parity N, E, O or S. On Linux COMn
        /// is $QUELTO_COM_DIR/comN when that is set, else /dev/ttyS(n-1).</summary>
        public static Line Com(int port, int baud = 9600, int stopBits = 1, char parity = 'N')
        {
            Numbers.ComPort(port, "port");
            int rate = Array.IndexOf(BaudRates, baud);
            if (rate < 0) throw new ArgumentOutOfRangeException("baud", baud, "one of 300 ... 115200");
            if (stopBits != 1 && stopBits != 2) throw new ArgumentOutOfRangeException("stopBits", stopBits, "1 or 2");
            parity = char.ToUpperInvariant(parity);
            if ("NEOS".IndexOf(parity) < 0) throw new ArgumentOutOfRangeException("parity", parity, "N, E, O or S");
            var line = new Line("COM" + port);
            try
            {
                line.Configure(() => Flat.Quelto_SetupEx(line.Raw, (uint)port, BaudCodes[rate], (uint)('0' + stopBits), parity));
                line.Connect();
            }
            catch
            {
                line.Dispose();
                throw;
            }
            return line;
        }

        /// <summary>TCP/IP to the adapter at host (an address or a name), TCP port; timeoutMs is the wait of each
        /// receive and the connect's limit (kept within 1 to 10 s).</summary>
        public static Line Tcp(string host, int port, int timeoutMs = 2000)
        {
            if (host == null) throw new ArgumentNullException("host");
            Numbers.TcpPort(port, "port");
            Numbers.Wait(timeoutMs, "timeoutMs");
            var line = new Line("tcp " + host + ":" + port);
            try
            {
                line.Configure(() => Flat.Quelto_TcpIpEx(line.Raw, host, port.ToString(), timeoutMs.ToString()));
                line.Connect();
            }
            catch
            {
                line.Dispose();
                throw;
            }
            return line;
        }

        /// <summary>Through a modem on COM port: opens it, initialises the modem, dials number and waits for
        /// CONNECT; Dispose hangs up. Throws ModemException with what the modem answered.</summary>
        public static Line Modem(int port, string number, ModemOptions options = null)
        {
            if (options == null) options = new ModemOptions();
            Numbers.Wait(options.InitLimitMs, "options.InitLimitMs");
            Numbers.Wait(options.DialLimitMs, "options.DialLimitMs");
            Numbers.Wait(options.HangUpLimitMs, "options.HangUpLimitMs");
            Numbers.Tries(options.Tries, "options.Tries");
            var line = Com(port, options.Baud);
            line.ModemLog = options.Log;
            try
            {
                if (options.Init != null) line.ModemInit(options.Init, options.InitLimitMs);
                line.ModemDial(number, options.Prefix, options.Tries, options.DialLimitMs);
            }
            catch
            {
                line.Dispose();
                throw;
            }
            line.hangUp = options.HangUp;
            line.hangUpLimitMs = options.HangUpLimitMs;
            return line;
        }

        IntPtr Raw { get { return handle.DangerousGetHandle(); } }

        void Configure(Func<ushort> setup)
        {
            using (Turn("set up"))
            {
                uint before = Before();
                if (setup() == 0) throw Failure("set up " + Description, before, typeof(RefusedException), byKind: true);
            }
        }

        /// <summary>Opens the configured link again after Disconnect (the factories connect already).</summary>
        public void Connect()
        {
            using (Turn("connect"))
            {
                uint before = Before();
                if (Flat.Quelto_Connect(Raw) == 0) throw Failure("open " + Description, before, typeof(LinkFailureException), byKind: true);
            }
        }

        /// <summary>Closes the link, keeping its settings for Connect.</summary>
        public void Disconnect()
        {
            using (Turn("disconnect")) Flat.Quelto_Disconnect(Raw);
        }

        /// <summary>True once Dispose has run (or, inside a callback, once it was asked for).</summary>
        public bool IsClosed { get { return handle.IsClosed || disposeAfter; } }

        /// <summary>Stops a running transfer, hangs up a modem line (as well as it goes), disconnects and frees
        /// the library's record. From another thread while a call runs on the line, it waits for that call;
        /// from inside the callback of a call on the line (ModemLog), the line takes no further call and closes
        /// as soon as that call has returned.</summary>
        public void Dispose()
        {
            if (caller == Thread.CurrentThread.ManagedThreadId)
            {
                // The library is still inside the call whose callback this is: the record must outlive it.
                disposeAfter = true;
                return;
            }
            lock (turn)
            {
                if (handle.IsClosed || disposing) return;  // or asked again from a callback of the hang-up below
                disposing = true;
                try
                {
                    Running run = running;
                    if (run != null) Query(run, true);
                    if (hangUp != null)
                    {
                        string text = hangUp;
                        hangUp = null;
                        // The line closes all the same (ModemHangUp says why); Dispose throws nothing, also not
                        // what the log threw.
                        try { HangUp(text, (uint)hangUpLimitMs); }
                        catch (Exception) { }
                    }
                }
                finally
                {
                    handle.Dispose();
                }
            }
        }

        /// <summary>The handle's most recent failure as the library noted it, "" when none.</summary>
        public string LastFailure
        {
            get
            {
                bool added = false;
                try
                {
                    handle.DangerousAddRef(ref added);
                    int error;
                    return Results.LastFailure(Raw, out error);
                }
                catch (ObjectDisposedException) { return ""; }
                finally { if (added) handle.DangerousRelease(); }
            }
        }

        public override string ToString() { return "Line " + Description + (IsClosed ? " (closed)" : ""); }

        // ---- one call on the handle ----------------------------------------
        // The handle's count of failures before a call: a failure the call noted moves it, so that the same
        // failure twice in a row is two failures, each with its own reason.
        uint Before()
        {
            uint serial;
            Results.Noted(Raw, out serial);
            return serial;
        }

        // The exception of a failure the call just met, with its reason when it noted one; with byKind its type
        // is the one the noted kind calls for (type when none was noted).
        QueltoException Failure(string what, uint before, Type type, int? code = null, Family? family = null,
                                bool byKind = false)
        {
            uint serial;
            FailureKind kind = Results.Noted(Raw, out serial);
            string reason = "";
            int error = 0;
            if (serial != before) reason = Results.LastFailure(Raw, out error);
            else kind = FailureKind.None;
            if (byKind) type = Results.TypeOfKind(kind, type);
            return Results.Make(what, code, family, reason, error, type, kind);
        }

        void CheckIdle()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Line", "operation on a closed line");
            Running run = running;
            if (run != null && Query(run, false).State == TransferState.Running)
                throw new LineBusyException(Description + ": " + run.What + " is running: wait for it or cancel it first");
        }

        // A call from inside the callback of a call on the line would run inside that call, which the library
        // allows no call.
        void RefuseNested()
        {
            if (caller == Thread.CurrentThread.ManagedThreadId)
                throw new LineBusyException(Description + ": " + calling + " is running: the line takes no call from inside its "
                                            + "callback (Dispose there closes the line once it has returned)");
        }

        // One call on the handle: the line's turn (another thread's call waits), refused from inside a callback
        // of the line's own call, on a closed line and (with idle) while a transfer runs. The record is held
        // until the call is out; a Dispose asked from inside its callback happens then.
        Scope Turn(string what, bool idle = true)
        {
            RefuseNested();
            Monitor.Enter(turn);
            bool added = false;
            try
            {
                if (idle) CheckIdle();
                else if (handle.IsClosed) throw new ObjectDisposedException("Line", "operation on a closed line");
                handle.DangerousAddRef(ref added);
                caller = Thread.CurrentThread.ManagedThreadId;
                calling = what;
                return new Scope(this);
            }
            catch
            {
                if (added) handle.DangerousRelease();
                Monitor.Exit(turn);
                throw;
            }
        }

        struct Scope : IDisposable
        {
            readonly Line line;
            public Scope(Line line) { this.line = line; }

            public void Dispose()
            {
                line.caller = 0;
                line.handle.DangerousRelease();
                try { if (line.disposeAfter) line.Dispose(); }
                finally { Monitor.Exit(line.turn); }
            }
        }

        Status Exchange(string what, Func<ushort> call, params Status[] answers)
        {
            using (Turn(what))
            {
                uint before = Before();
                var status = (Status)(call() & 0xFF);
                if (Array.IndexOf(answers, status) < 0) throw Failure(what, before, null, (int)status, Family.Status);
                return status;
            }
        }

        static byte Address(int address)
        {
            return Numbers.Address(address, "address");
        }

        static string Esc(char letter, int address) { return "ESC " + letter + " to terminal " + address; }

        static byte[] Copy(byte[] data, int room)
        {
            if (data == null) throw new ArgumentNullException("data");
            var area = new byte[Math.Max(room, data.Length)];
            Array.Copy(data, area, data.Length);
            return area;
        }

        static byte[] Head(byte[] area, int length)
        {
            var result = new byte[length];
            Array.Copy(area, result, length);
            return result;
        }

        static QueltoException TooLong(string what, int length, int limit)
        {
            return Results.Make(what + " with " + length + " bytes (the call takes at most " + limit + ")", 0x81, Family.Status);
        }

        static byte[] Counted(byte[] data, string what, int limit)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (data.Length > limit) throw TooLong(what, data.Length, limit);
            return data;
        }

        int Flag(char letter, int address, byte[] data, Func<IntPtr, uint, byte[], uint, ushort> call)
        {
            byte a = Address(address);
            byte[] raw = Counted(data, Esc(letter, a), 0xFFFF);
            return Exchange(Esc(letter, a), () => call(Raw, a, raw, (uint)raw.Length), Status.Flag0, Status.Flag1) - Status.Flag0;
        }

        bool Acked(char letter, int address, Func<IntPtr, uint, ushort> call)
        {
            byte a = Address(address);
            return Exchange(Esc(letter, a), () => call(Raw, a), Status.Acknowledged, Status.Refused) == Status.Acknowledged;
        }

        // ---- the line ------------------------------------------------------
        /// <summary>Polls the terminal: its record, or null when it has nothing to send. Acknowledge with Ack
        /// (the terminal moves on) or ask again with Nak.</summary>
        public byte[] Poll(int address)
        {
            byte a = Address(address);
            var data = new byte[252];
            byte length = 0;
            Status s = Exchange("poll of terminal " + a, () => Flat.Quelto_POLL(Raw, a, data, ref length),
                                Status.ReplyReceived, Status.NothingToSend);
            return s == Status.ReplyReceived ? Head(data, length) : null;
        }

        /// <summary>A lone ACK to the terminal addressed last, then 75 ms.</summary>
        public void Ack(int address = 0)
        {
            byte a = Address(address);
            using (Turn("ACK")) Flat.Quelto_ACK(Raw, a);
        }

        /// <summary>A lone NAK: the terminal addressed last sends its data again.</summary>
        public void Nak(int address = 0)
        {
            byte a = Address(address);
            using (Turn("NAK")) Flat.Quelto_NAK(Raw, a);
        }

        /// <summary>Rings the terminal; throws NoReplyException when it does not answer.</summary>
        public void Bell(int address)
        {
            byte a = Address(address);
            Exchange("bell of terminal " + a, () => Flat.Quelto_BELL(Raw, a), Status.ReplyReceived);
        }

        /// <summary>The terminal's version text, or the model its answers point to.</summary>
        public string Version(int address)
        {
            byte a = Address(address);
            var text = new byte[255];
            byte length = 0;
            Exchange("version query of terminal " + a, () => Flat.Quelto_GetVersion(Raw, a, text, ref length), Status.ReplyReceived);
            return Text.FromBytes(text, length);
        }

        /// <summary>The terminal's list item by item (an item may be empty), ending where the list ends: a
        /// chunk is read when iteration reaches it. Throws a QueltoException when a chunk does not come.</summary>
        public IEnumerable<byte[]> Files(int address)
        {
            byte a = Address(address);
            FindContext find = FindContext.Create();
            var item = new byte[255];
            byte length = 0;
            string what = "list of terminal " + a;
            byte[] first = TakeItem(what, ref find, item, ref length, true, a);
            if (first != null) yield return first;
            // The list goes on while the chunk holds bytes or another chunk follows; past that, FindNext would
            // report the end as result 1 with length 0 for ever.
            while (find.Position < find.Size || find.MoreChunks != 0)
            {
                byte[] next = TakeItem(what, ref find, item, ref length, false, a);
                if (next != null) yield return next;
            }
        }

        byte[] TakeItem(string what, ref FindContext find, byte[] item, ref byte length, bool first, byte a)
        {
            FindContext f = find;
            byte n = 0;
            Exchange(what, () => first ? Flat.Quelto_FindFirst(Raw, a, ref f, item, ref n) : Flat.Quelto_FindNext(Raw, a, ref f, item, ref n),
                     Status.ReplyReceived);
            find = f;
            length = n;
            // Result 1 with length 0 is an empty item only when a comma was passed: an empty chunk holds none.
            if (n > 0 || (find.Position > 0 && find.Position <= find.Size && find.Chunk[find.Position - 1] == 0x2C))
                return Head(item, n);
            return null;
        }

        // ---- escape commands -------------------------------------------------
        /// <summary>ESC 0 with free data: true for ACK, false for NAK.</summary>
        public bool Esc0(int address, byte[] data)
        {
            byte a = Address(address);
            byte[] raw = Counted(data, Esc('0', a), 255);
            return Exchange(Esc('0', a), () => Flat.Quelto_ESC_0(Raw, a, raw, (uint)raw.Length), Status.Acknowledged, Status.Refused) == Status.Acknowledged;
        }

        /// <summary>ESC 9 with free data: the terminal's decoded answer.</summary>
        public byte[] Esc9(int address, byte[] data)
        {
            byte a = Address(address);
            byte[] area = Copy(Counted(data, Esc('9', a), 255), 255);
            byte length = (byte)data.Length;
            Exchange(Esc('9', a), () => Flat.Quelto_ESC_9(Raw, a, area, ref length), Status.ReplyReceived);
            return Head(area, length);
        }

        /// <summary>ESC A: true for ACK, false for NAK.</summary>
        public bool EscA(int address) { return Acked('A', address, Flat.Quelto_ESC_A); }

        /// <summary>ESC H: true for ACK, false for NAK.</summary>
        public bool EscH(int address) { return Acked('H', address, Flat.Quelto_ESC_H); }

        /// <summary>ESC Z: ends an open download; true for ACK, false for NAK.</summary>
        public bool EscZ(int address) { return Acked('Z', address, Flat.Quelto_ESC_Z); }

        /// <summary>ESC B with raw data: the terminal's flag.</summary>
        public int EscB(int address, byte[] data) { return Flag('B', address, data, Flat.Quelto_ESC_B); }

        /// <summary>ESC C with raw data: the terminal's flag.</summary>
        public int EscC(int address, byte[] data) { return Flag('C', address, data, Flat.Quelto_ESC_C); }

        /// <summary>ESC E with raw data: the terminal's flag.</summary>
        public int EscE(int address, byte[] data) { return Flag('E', address, data, Flat.Quelto_ESC_E); }

        /// <summary>ESC O with raw data: the terminal's flag.</summary>
        public int EscO(int address, byte[] data) { return Flag('O', address, data, Flat.Quelto_ESC_O); }

        /// <summary>ESC V with raw data: the terminal's flag.</summary>
        public int EscV(int address, byte[] data) { return Flag('V', address, data, Flat.Quelto_ESC_V); }

        /// <summary>ESC X with raw data: the terminal's flag.</summary>
        public int EscX(int address, byte[] data) { return Flag('X', address, data, Flat.Quelto_ESC_X); }

        /// <summary>ESC P with raw data: true when accepted, false when refused.</summary>
        public bool EscP(int address, byte[] data)
        {
            byte a = Address(address);
            byte[] raw = Counted(data, Esc('P', a), 0xFFFF);
            return Exchange(Esc('P', a), () => Flat.Quelto_ESC_P(Raw, a, raw, (uint)raw.Length), Status.Acknowledged, Status.Refused) == Status.Acknowledged;
        }

        /// <summary>ESC K with a value byte: the terminal's flag.</summary>
        public int EscK(int address, byte value)
        {
            byte a = Address(address);
            return Exchange(Esc('K', a), () => Flat.Quelto_ESC_K(Raw, a, value), Status.Flag0, Status.Flag1) - Status.Flag0;
        }

        /// <summary>ESC N with a value byte: true for ACK, false for NAK.</summary>
        public bool EscN(int address, byte value)
        {
            byte a = Address(address);
            return Exchange(Esc('N', a), () => Flat.Quelto_ESC_N(Raw, a, value), Status.Acknowledged, Status.Refused) == Status.Acknowledged;
        }

        /// <summary>ESC 5 with a value byte: the flag of a flag reply, or null for another answer.</summary>
        public int? Esc5(int address, byte value)
        {
            byte a = Address(address);
            Status s = Exchange(Esc('5', a), () => Flat.Quelto_ESC_5(Raw, a, value), Status.ReplyReceived, Status.Flag0, Status.Flag1);
            return s == Status.ReplyReceived ? (int?)null : s - Status.Flag0;
        }

        /// <summary>ESC M with a block of exactly 14 bytes: the terminal's flag.</summary>
        public int EscM(int address, byte[] block)
        {
            byte a = Address(address);
            if (block == null || block.Length != 14) throw new ArgumentException("the block of ESC M is 14 bytes", "block");
            return Exchange(Esc('M', a), () => Flat.Quelto_ESC_M(Raw, a, block), Status.Flag0, Status.Flag1) - Status.Flag0;
        }

        delegate ushort ReadCall(IntPtr handle, uint address, byte[] data, ref byte length);

        byte[] Read(char letter, int address, ReadCall call, out Status status, params Status[] answers)
        {
            byte a = Address(address);
            var area = new byte[255];
            byte length = 0;
            status = Exchange(Esc(letter, a), () => call(Raw, a, area, ref length), answers.Length > 0 ? answers : new[] { Status.ReplyReceived });
            return Head(area, length);
        }

        /// <summary>ESC D: one chunk of the list as it came (Files reads the list item by item).</summary>
        public byte[] EscD(int address) { Status s; return Read('D', address, Flat.Quelto_ESC_D, out s); }

        /// <summary>ESC G: the terminal's 6, 9 or 12 bytes.</summary>
        public byte[] EscG(int address) { Status s; return Read('G', address, Flat.Quelto_ESC_G, out s); }

        /// <summary>ESC R: the terminal's data.</summary>
        public byte[] EscR(int address) { Status s; return Read('R', address, Flat.Quelto_ESC_R, out s); }

        /// <summary>ESC I: the terminal's data, or null for its special answer (data beginning with 0x01).</summary>
        public byte[] EscI(int address)
        {
            Status s;
            byte[] data = Read('I', address, Flat.Quelto_ESC_I, out s, Status.ReplyReceived, Status.SpecialI);
            return s == Status.ReplyReceived ? data : null;
        }

        /// <summary>ESC J with raw data: the terminal's status (0, 1 or 2); its data in answer.</summary>
        public int EscJ(int address, byte[] data, out byte[] answer)
        {
            byte a = Address(address);
            byte[] area = Copy(Counted(data, Esc('J', a), 255), 255);
            byte length = (byte)data.Length;
            Status s = Exchange(Esc('J', a), () => Flat.Quelto_ESC_J(Raw, a, area, ref length), Status.Flag0, Status.Flag1, Status.Flag2);
            answer = Head(area, length);
            return s - Status.Flag0;
        }

        /// <summary>ESC T writing free data: the terminal's flag.</summary>
        public int EscT(int address, byte[] data)
        {
            byte a = Address(address);
            byte[] raw = Counted(data, Esc('T', a), 255);
            return Exchange(Esc('T', a), () => Flat.Quelto_ESC_T(Raw, a, raw, (uint)raw.Length, 1), Status.Flag0, Status.Flag1) - Status.Flag0;
        }

        /// <summary>ESC T reading exactly count bytes (BadReplyException when the terminal holds another number).</summary>
        public byte[] EscTRead(int address, int count)
        {
            byte a = Address(address);
            var area = new byte[Numbers.EscTCount(count, "count")];
            Exchange(Esc('T', a), () => Flat.Quelto_ESC_T(Raw, a, area, (uint)count, 0), Status.ReplyReceived);
            return Head(area, count);
        }

        /// <summary>ESC L: opens a download of the terminal file name; true when accepted.</summary>
        public bool EscL(int address, string name) { return OpenFile('L', address, name, Flat.Quelto_ESC_L); }

        /// <summary>ESC U: opens an upload of the terminal file name; true when accepted.</summary>
        public bool EscU(int address, string name) { return OpenFile('U', address, name, Flat.Quelto_ESC_U); }

        bool OpenFile(char letter, int address, string name, Func<IntPtr, uint, byte[], uint, ushort> call)
        {
            byte a = Address(address);
            byte[] raw = Counted(Text.ToBytes(name), Esc(letter, a), 0xFFFF);
            return Exchange(Esc(letter, a), () => call(Raw, a, raw, (uint)raw.Length), Status.Acknowledged, Status.Refused) == Status.Acknowledged;
        }

        /// <summary>ESC Y of an open download: true when the block was taken, false for NAK.</summary>
        public bool EscYSend(int address, byte[] block)
        {
            byte a = Address(address);
            byte[] area = Copy(Counted(block, Esc('Y', a), 255), 255);
            byte length = (byte)block.Length;
            return Exchange(Esc('Y', a), () => Flat.Quelto_ESC_Y(Raw, a, area, ref length), Status.Acknowledged, Status.Refused) == Status.Acknowledged;
        }

        /// <summary>ESC Y of an open upload: the next block, or null at the terminal's end of file.</summary>
        public byte[] EscYFetch(int address)
        {
            Status s;
            byte[] block = Read('Y', address, Flat.Quelto_ESC_Y, out s, Status.ReplyReceived, Status.EndOfUpload);
            return s == Status.ReplyReceived ? block : null;
        }

        /// <summary>Sends ESC and data (1 to 250 bytes) as they are: the reply body, or null with acked set for
        /// a lone ACK (true) or NAK (false).</summary>
        public byte[] Dbg(int address, byte[] data, out bool acked)
        {
            byte a = Address(address);
            byte[] area = Copy(Counted(data, "free request to terminal " + a, 255), 255);
            byte length = (byte)data.Length;
            Status s = Exchange("free request to terminal " + a, () => Flat.Quelto_DBG(Raw, a, area, ref length),
                                Status.ReplyReceived, Status.Acknowledged, Status.Refused);
            acked = s == Status.Acknowledged;
            return s == Status.ReplyReceived ? Head(area, length) : null;
        }

        // ---- raw bytes and waits ---------------------------------------------
        /// <summary>Writes raw bytes within limitMs; throws LinkFailureException when not all were written.</summary>
        public void Send(byte[] data, int limitMs = 1000)
        {
            byte[] raw = Counted(data, "send on " + Description, 0xFFFF);
            uint limit = Numbers.Wait(limitMs, "limitMs");
            using (Turn("send"))
            {
                uint before = Before();
                ushort sent = Flat.Quelto_Send(Raw, raw, (uint)raw.Length, limit);
                if (sent != raw.Length)
                    throw Failure("send on " + Description + ": " + sent + " of " + raw.Length + " bytes written", before, typeof(LinkFailureException));
            }
        }

        /// <summary>Reads up to count raw bytes within limitMs (fewer when the time ran out).</summary>
        public byte[] Receive(int count, int limitMs = 1000)
        {
            var area = new byte[Numbers.RawCount(count, "count")];
            uint limit = Numbers.Wait(limitMs, "limitMs");
            using (Turn("receive"))
            {
                return Head(area, Flat.Quelto_Recv(Raw, area, (uint)count, limit));
            }
        }

        /// <summary>Sets how long every exchange waits for its reply (0: the link's own); returns the wait before.</summary>
        public int SetReplyWait(int ms)
        {
            uint wait = Numbers.WaitOrDefault(ms, "ms");
            using (Turn("set the reply wait")) Flat.Quelto_DelayEx(Raw, ref wait);
            return (int)wait;
        }

        // ---- background transfers --------------------------------------------
        sealed class Running
        {
            public string What;
            public bool Download;
            public IntPtr Memory;
            public int Size;
            public uint FailuresBefore;  // the handle's count of failures when it started
            public TransferProgress? Final;
            public TransferProgress Last;
            public QueltoException Error;
        }

        /// <summary>Sends data to the terminal as its file name, in the background: the Task ends when the
        /// transfer has, with its end (Unconfirmed when the terminal did not answer the end of the file), or
        /// faulted with the QueltoException of a failure; cancelling stops it between two blocks (a download
        /// still ends the file) and cancels the Task, as a newer transfer or closing the line does. Progress is
        /// reported as it changes, the end last; a handler that throws hears no more, and the Task ends with
        /// its exception once the transfer has.</summary>
        public Task<TransferProgress> DownloadAsync(int address, string name, byte[] data, IProgress<TransferProgress> progress = null,
                                  CancellationToken cancellationToken = default(CancellationToken), TransferOptions options = null)
        {
            if (data == null) throw new ArgumentNullException("data");
            Running run = Start(true, address, name, null, data, data.Length, options);
            return Watch(run, progress, cancellationToken);
        }

        /// <summary>Sends the host file at hostPath, as DownloadAsync does its data. A name of its own, so that a
        /// string is never taken for data or a path by mistake.</summary>
        public Task<TransferProgress> DownloadFileAsync(int address, string name, string hostPath, IProgress<TransferProgress> progress = null,
                                                        CancellationToken cancellationToken = default(CancellationToken), TransferOptions options = null)
        {
            if (hostPath == null) throw new ArgumentNullException("hostPath");
            Running run = Start(true, address, name, hostPath, null, 0, options);
            return Watch(run, progress, cancellationToken);
        }

        /// <summary>Fetches the terminal's file name into memory of size bytes: the Task's result is what arrived.</summary>
        public Task<byte[]> UploadAsync(int address, string name, int size, IProgress<TransferProgress> progress = null,
                                        CancellationToken cancellationToken = default(CancellationToken), TransferOptions options = null)
        {
            // Checked and started here, so that a refusal is thrown at once, as DownloadAsync's is.
            Numbers.Size(size, "size");
            return Collect(Start(false, address, name, null, null, size, options), progress, cancellationToken);
        }

        async Task<byte[]> Collect(Running run, IProgress<TransferProgress> progress, CancellationToken cancellationToken)
        {
            try
            {
                TransferProgress end = await Watch(run, progress, cancellationToken).ConfigureAwait(false);
                return handle.Take(run.Memory, (int)end.Done);
            }
            finally
            {
                handle.Free(run.Memory);  // the transfer has ended: Watch returns or throws only then
            }
        }

        /// <summary>Fetches the terminal's file name into the host file at hostPath (created, or cut to what arrives).</summary>
        public Task UploadFileAsync(int address, string name, string hostPath, IProgress<TransferProgress> progress = null,
                                    CancellationToken cancellationToken = default(CancellationToken), TransferOptions options = null)
        {
            if (hostPath == null) throw new ArgumentNullException("hostPath");
            Running run = Start(false, address, name, hostPath, null, 0, options);
            return Watch(run, progress, cancellationToken);
        }

        Running Start(bool download, int address, string name, string path, byte[] data, int size, TransferOptions options)
        {
            if (options == null) options = new TransferOptions();
            Numbers.Retries(options.Retries, "options.Retries");
            Numbers.WaitOrDefault(options.ReplyTimeoutMs, "options.ReplyTimeoutMs");
            byte a = Address(address);
            if (name == null) throw new ArgumentNullException("name");
            Text.ToBytes(name);
            var run = new Running
            {
                What = (download ? "download of \"" + name + "\" to terminal " : "upload of \"" + name + "\" from terminal ") + a,
                Download = download,
                Last = new TransferProgress { State = TransferState.Running },
            };
            using (Turn("start the " + run.What, false))
            {
                lock (transferLock)
                {
                    // The earlier transfer ends here, before its memory goes; the library would stop it too.
                    if (running != null) Query(running, true);
                    run.FailuresBefore = Before();
                    ushort started;
                    if (path != null)
                    {
                        started = download
                            ? Flat.Quelto_DnLoad(Raw, a, name, path, (uint)options.ReplyTimeoutMs, (uint)options.Retries)
                            : Flat.Quelto_UpLoad(Raw, a, path, name, (uint)options.ReplyTimeoutMs, (uint)options.Retries);
                    }
                    else
                    {
                        run.Memory = handle.Keep(size);
                        run.Size = size;
                        if (data != null) Marshal.Copy(data, 0, run.Memory, data.Length);
                        IntPtr block = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(QueltoDll.MemoryBlock)));
                        try
                        {
                            Marshal.StructureToPtr(new QueltoDll.MemoryBlock { Address = run.Memory, Length = (uint)size }, block, false);
                            started = download
                                ? Flat.Quelto_DnLoadEx(Raw, a, (uint)options.ReplyTimeoutMs, (uint)options.Retries, name, 2, block)
                                : Flat.Quelto_UpLoadEx(Raw, a, (uint)options.ReplyTimeoutMs, (uint)options.Retries, name, 2, block);
                        }
                        finally { Marshal.FreeHGlobal(block); }  // the start copies the descriptor
                    }
                    if (started == 0)
                    {
                        if (run.Memory != IntPtr.Zero) handle.Free(run.Memory);
                        throw Failure("start the " + run.What, run.FailuresBefore, typeof(RefusedException));
                    }
                    running = run;
                }
            }
            return run;
        }

        async Task<TransferProgress> Watch(Running run, IProgress<TransferProgress> progress, CancellationToken cancel)
        {
            TransferProgress? reported = null;
            Exception reportFailed = null;
            for (;;)
            {
                TransferProgress now = await Task.Run(() => Query(run, cancel.IsCancellationRequested)).ConfigureAwait(false);
                if (progress != null && reportFailed == null && (reported == null || !reported.Value.Equals(now)))
                {
                    // A handler that throws hears no more; the Task ends with its exception once the transfer has.
                    try { progress.Report(now); }
                    catch (Exception e) { reportFailed = e; }
                }
                reported = now;
                if (now.State != TransferState.Running)
                {
                    if (reportFailed != null) ExceptionDispatchInfo.Capture(reportFailed).Throw();
                    if (run.Error != null) throw run.Error;
                    // Stopped: by the token, by a newer transfer, or by closing the line.
                    if (now.State == TransferState.None) throw new OperationCanceledException(run.What + " was stopped", cancel);
                    return now;
                }
                try { await Task.Delay(50, cancel).ConfigureAwait(false); }
                catch (OperationCanceledException) { }  // the next look stops it
            }
        }

        static TransferProgress Counters(Running run, TransferState state, uint first, uint second)
        {
            return run.Download ? new TransferProgress { State = state, Done = first, Total = second }
                                : new TransferProgress { State = state, Done = second, Total = first };
        }

        // The state of run, stopped first with stop; once it has ended, how it ended is kept and its memory
        // freed (an upload's once its bytes are copied out).
        TransferProgress Query(Running run, bool stop)
        {
            lock (transferLock)
            {
                if (run.Final != null) return run.Final.Value;
            }
            TransferProgress now;
            QueltoException error = null;
            bool added = false;
            try
            {
                // Outside the lock: StLoad waits for the worker's block, and the library lets watchers, a stop
                // and a start overlap; the reference keeps the record until the call is out.
                handle.DangerousAddRef(ref added);
                uint first, second;
                var state = (TransferState)Flat.Quelto_StLoad(Raw, 0, out first, out second);
                if (state == TransferState.Running && stop) state = (TransferState)Flat.Quelto_StLoad(Raw, 1, IntPtr.Zero, IntPtr.Zero);
                now = Counters(run, state, first, second);
                if (state != TransferState.Running && state != TransferState.None)
                {
                    // The worker's own failure, when it noted one since the start; an older one is not its.
                    uint serial;
                    FailureKind kind = Results.Noted(Raw, out serial);
                    string reason = "";
                    int code = 0;
                    if (serial != run.FailuresBefore) reason = Results.LastFailure(Raw, out code);
                    else kind = FailureKind.None;
                    if (state != TransferState.Finished)
                        error = Results.Make(run.What, (int)state, Family.Transfer, reason, code, null, kind);
                    else
                        now.Unconfirmed = run.Download && kind == FailureKind.Unconfirmed;
                }
            }
            catch (ObjectDisposedException)
            {
                now = run.Last;
                now.State = TransferState.None;  // the line was closed, which stopped it
            }
            finally { if (added) handle.DangerousRelease(); }
            lock (transferLock)
            {
                if (run.Final != null) return run.Final.Value;  // settled meanwhile: the state read may be another's
                run.Last = now;
                if (now.State == TransferState.Running) return now;
                run.Final = now;
                run.Error = error;
                if (running == run) running = null;
                if (run.Download && run.Memory != IntPtr.Zero) handle.Free(run.Memory);
                return now;
            }
        }

        // ---- the modem -----------------------------------------------------
        delegate ushort Procedure(IntPtr listBox, byte[] line);

        // A modem procedure; sends are the commands it may send, by which the log tells them from the modem's lines.
        void ModemProcedure(string what, string[] sends, Procedure call)
        {
            Action<ModemLine> log = ModemLog;
            var line = new byte[256];
            Exception failed = null;
            ModemLine? last = null;
            QueltoDll.ListBoxAdd add = (context, text) =>
            {
                // The library logs a command just before it goes out, and the modem's lines as they come: a text
                // that is one of the commands was sent, unless it follows that same command (the modem's echo).
                int n = 0;
                while (Marshal.ReadByte(text, n) != 0) ++n;
                var bytes = new byte[n];
                Marshal.Copy(text, bytes, 0, n);
                string said = Text.FromBytes(bytes);
                bool sent = Array.IndexOf(sends, said) >= 0 && !(last != null && last.Value.Sent && last.Value.Text == said);
                var entry = new ModemLine(sent, said);
                last = entry;
                try { log(entry); }
                catch (Exception e) { if (failed == null) failed = e; }  // thrown once the call is over
            };
            IntPtr box = IntPtr.Zero;
            if (log != null)
            {
                if (Environment.OSVersion.Platform != PlatformID.Unix)
                    throw new NotSupportedException("on Windows the modem calls log into a list box window");
                box = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(QueltoDll.ListBox)));
                Marshal.StructureToPtr(new QueltoDll.ListBox { Add = Marshal.GetFunctionPointerForDelegate(add) }, box, false);
            }
            try
            {
                using (Turn("modem " + what))
                {
                    uint before = Before();
                    ushort result = call(box, line);
                    GC.KeepAlive(add);
                    if (failed != null) throw failed;
                    if (result == 0) throw Failure("modem " + what + " on " + Description, before, typeof(ModemException));
                }
            }
            finally { if (box != IntPtr.Zero) Marshal.FreeHGlobal(box); }
        }

        /// <summary>Sends one command to the modem, paced at 125 ms a character.</summary>
        public void ModemCommand(string command)
        {
            using (Turn("modem command")) Flat.Quelto_ModemATCmd(Raw, command);
        }

        /// <summary>One line of the modem's output ("" when none came within 100 ms) and its result word.</summary>
        public string ModemReadLine(out ModemResult result)
        {
            var line = new byte[256];
            using (Turn("modem read")) result = (ModemResult)Flat.Quelto_ModemEcho(Raw, line, (uint)line.Length);
            return Text.Terminated(line);
        }

        /// <summary>Sends an initialisation command and waits for OK; throws ModemException.</summary>
        public void ModemInit(string command = "ATZ", int limitMs = 5000)
        {
            uint limit = Numbers.Wait(limitMs, "limitMs");
            ModemProcedure("init", new[] { command }, (box, line) => Flat.Quelto_ModemInit(Raw, limit, box, line, (uint)line.Length, command));
        }

        /// <summary>Dials prefix + number with tries and waits for CONNECT; throws ModemException.</summary>
        public void ModemDial(string number, string prefix = "ATDT", int tries = 3, int limitMs = 60000)
        {
            uint limit = Numbers.Wait(limitMs, "limitMs"), count = Numbers.Tries(tries, "tries");
            // After a try that did not connect the library sends AT.
            ModemProcedure("dial", new[] { prefix + number, "AT" }, (box, line) => Flat.Quelto_ModemDialEx(Raw, limit, box, line, (uint)line.Length, prefix, number, count));
        }

        /// <summary>Escapes to command mode and hangs up; throws ModemException when the last step did not say OK.</summary>
        public void ModemHangUp(string text = "+++ATH0", int limitMs = 5000)
        {
            uint limit = Numbers.Wait(limitMs, "limitMs");
            hangUp = null;
            HangUp(text, limit);
        }

        void HangUp(string text, uint limit)
        {
            // "+++" and the commands around it each go on their own.
            if (text == null) throw new ArgumentNullException("text");
            int escape = text.IndexOf("+++", StringComparison.Ordinal);
            string[] sends = escape < 0 ? new[] { text } : new[] { text.Substring(0, escape), "+++", text.Substring(escape + 3) };
            ModemProcedure("hang up", sends, (box, line) => Flat.Quelto_ModemHangUp(Raw, limit, box, line, (uint)line.Length, text));
        }

        /// <summary>Listens about two seconds for a ring and answers it: true when a call came up.</summary>
        public bool ModemWaitForCall(int limitMs = 60000)
        {
            uint limit = Numbers.Wait(limitMs, "limitMs");
            try { ModemProcedure("answer", new[] { "ATA", "AT" }, (box, line) => Flat.Quelto_ModemWaitForCall(Raw, limit, box, line, (uint)line.Length)); }
            catch (ModemException) { return false; }
            return true;
        }
    }

    /// <summary>The serial-to-network adapter, without a line of its own.</summary>
    public static class Adapter
    {
        /// <summary>Makes the adapter at host restart (port 23: its console; 80: its settings page); takes
        /// seconds. Throws RefusedException, LinkFailureException, NoReplyException or BadReplyException.</summary>
        public static void Reset(string host, int port = 23, int timeoutMs = 2000)
        {
            if (host == null) throw new ArgumentNullException("host");
            Numbers.TcpPort(port, "port");
            Numbers.Wait(timeoutMs, "timeoutMs");
            ushort result = Flat.Quelto_ResetKS090(host, port.ToString(), timeoutMs.ToString());
            if (result != 0) throw Results.Make("reset the adapter at " + host + " port " + port, result, Family.Reset);
        }
    }

    /// <summary>The escaping of free data in frames.</summary>
    public static class Escaping
    {
        /// <summary>Escapes up to 255 bytes; the result is at most twice as long.</summary>
        public static byte[] Encode(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (data.Length > 255) throw new ArgumentException("at most 255 bytes at a time", "data");
            var output = new byte[Math.Max(1, 2 * data.Length)];
            int n = Flat.QueltoEncodeData(data, (uint)data.Length, output);
            var result = new byte[n];
            Array.Copy(output, result, n);
            return result;
        }

        /// <summary>Undoes the escaping of up to 255 bytes; throws FormatException for a malformed escape.</summary>
        public static byte[] Decode(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (data.Length > 255) throw new ArgumentException("at most 255 bytes at a time", "data");
            var output = new byte[Math.Max(1, data.Length)];
            int n = Flat.QueltoDecodeData(data, (uint)data.Length, output);
            if (n < 0) throw new FormatException("malformed escape");
            var result = new byte[n];
            Array.Copy(output, result, n);
            return result;
        }
    }
}
