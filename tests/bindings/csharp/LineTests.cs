// The .NET class library (bindings/csharp/QueltoLine.cs) against the simulators, under Mono: every family
// of calls, the failures with the library's reason, the list that ends where it ends, and transfers with
// progress and cancellation. run_csharp_tests.py starts the simulators and says where they are:
//   QUELTO_TEST_COM, QUELTO_TEST_PTY_CONTROL   terminals on a pty linked as that COM port
//   QUELTO_TEST_TCP_PORT, QUELTO_TEST_TCP_CONTROL   terminals over TCP
//   QUELTO_TEST_MODEM_COM, QUELTO_TEST_MODEM_CONTROL, QUELTO_TEST_MODEM_TERMINALS   the modem
//   QUELTO_TEST_ADAPTER, QUELTO_TEST_ADAPTER_CONTROL (or QUELTO_TEST_ADAPTER_UNAVAILABLE)   the adapter
// Given names of groups ("callbacks of transfers"), it runs those only. Exit status 0 when every test passed.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net.Sockets;
using System.Threading;
using System.Threading.Tasks;
using Quelto;

sealed class Control : IDisposable
{
    readonly TcpClient client;
    readonly StreamReader reader;
    readonly StreamWriter writer;

    public Control(string port)
    {
        client = new TcpClient("127.0.0.1", int.Parse(port));
        reader = new StreamReader(client.GetStream());
        writer = new StreamWriter(client.GetStream()) { AutoFlush = true, NewLine = "\n" };
    }

    public string Cmd(string text)
    {
        writer.WriteLine(text);
        string reply = reader.ReadLine() ?? "";
        if (!reply.StartsWith("OK")) throw new Exception("simulator refused " + text + ": " + reply);
        return reply.Length > 3 ? reply.Substring(3) : "";
    }

    // The kinds of requests seen since the last clear, from the JSON the simulator gives.
    public List<string> Kinds()
    {
        string json = Cmd("requests");
        var kinds = new List<string>();
        foreach (string part in json.Split(new[] { "\"kind\": \"", "\"kind\":\"" }, StringSplitOptions.None).Skip(1))
            kinds.Add(part.Substring(0, part.IndexOf('"')));
        return kinds;
    }

    public void Dispose() { client.Close(); }
}

sealed class Recorder : IProgress<TransferProgress>
{
    public readonly List<TransferProgress> Seen = new List<TransferProgress>();
    public void Report(TransferProgress value) { lock (Seen) Seen.Add(value); }
}

static class LineTests
{
    static Control pty, tcp;
    static readonly byte[] Data = Enumerable.Range(0, 530).Select(i => (byte)(i * 7)).ToArray();

    static string E(string name)
    {
        string v = Environment.GetEnvironmentVariable(name);
        if (v == null) throw new Exception(name + " is not set");
        return v;
    }

    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("not so: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected " + expected + ", got " + actual);
    }

    static void Same(byte[] expected, byte[] actual, string what)
    {
        if (expected == null || actual == null ? expected != actual : !expected.SequenceEqual(actual))
            throw new Exception(what + ": expected " + Hex(expected) + ", got " + Hex(actual));
    }

    static string Hex(byte[] b) { return b == null ? "null" : BitConverter.ToString(b).Replace("-", "").ToLowerInvariant(); }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try { action(); }
        catch (T e) { return e; }
        catch (AggregateException e) when (e.InnerException is T) { return (T)e.InnerException; }
        catch (Exception e) { throw new Exception(what + ": threw " + e.GetType().Name + ": " + e.Message); }
        throw new Exception(what + ": did not throw " + typeof(T).Name);
    }

    // Each simulated line in turn, its terminals reset and its record cleared.
    static void OnEachLine(Action<Line, Control> test)
    {
        foreach (string name in new[] { "pty", "tcp" })
        {
            Control sim = name == "pty" ? pty : tcp;
            sim.Cmd("reset");
            using (Line line = name == "pty" ? Line.Com(int.Parse(E("QUELTO_TEST_COM"))) : Line.Tcp("127.0.0.1", int.Parse(E("QUELTO_TEST_TCP_PORT"))))
            {
                line.SetReplyWait(300);
                sim.Cmd("clear");
                try { test(line, sim); }
                catch (Exception e) { throw new Exception(name + ": " + e.Message, e); }
            }
        }
    }

    static Line OpenTcp() { return Line.Tcp("127.0.0.1", int.Parse(E("QUELTO_TEST_TCP_PORT"))); }

    // ---- lifecycle and link ----------------------------------------------
    static void Lifecycle()
    {
        int com = int.Parse(E("QUELTO_TEST_COM"));
        Line line = Line.Com(com);
        Throws<LinkFailureException>(() => Line.Com(com), "a second open of the port");
        line.Dispose();
        Check(line.IsClosed, "closed after Dispose");
        Throws<ObjectDisposedException>(() => line.Poll(1), "a call on a closed line");
        line.Dispose();
        Equal("", line.LastFailure, "the failure of a closed line");
        using (Line again = Line.Com(com))
        {
            again.Disconnect();
            pty.Cmd("reset");
            pty.Cmd("queue 1 6166746572");
            again.Connect();
            Same(new byte[] { 0x61, 0x66, 0x74, 0x65, 0x72 }, again.Poll(1), "a poll after connecting again");
        }
    }

    static void LinkFailures()
    {
        var refused = Throws<LinkFailureException>(() => Line.Tcp("127.0.0.1", 1), "a refused connection");
        Equal(111, refused.SystemError, "the system's error");
        Check(refused.Code == null, "no code for a connect");
        Check(refused.Reason.StartsWith("connect to 127.0.0.1:1: Connection refused (error 111) at "), refused.Reason);
        Check(refused.Message.StartsWith("open tcp 127.0.0.1:1: connect to"), refused.Message);
        var unknown = Throws<LinkFailureException>(() => Line.Tcp("no.such.host.invalid", 4001), "a host that cannot be found");
        Check(unknown.Reason.StartsWith("look up the host no.such.host.invalid: host not found"), unknown.Reason);
        Equal(FailureKind.Link, unknown.Kind, "its kind");
        var missing = Throws<LinkFailureException>(() => Line.Com(9), "a missing port");
        Check(missing.Reason.Contains("open COM9 = ") && missing.Reason.Contains("No such file or directory"), missing.Reason);
        Throws<ArgumentOutOfRangeException>(() => Line.Com(256), "COM256 (its low 8 bits are 0)");
        Throws<ArgumentOutOfRangeException>(() => Line.Com(1, 1234), "baud 1234");
        // One rule for each kind of number, the tool's: the argument, what was given, the range.
        var numbers = new List<Tuple<Action, string, string>>
        {
            Tuple.Create((Action)(() => Line.Com(0)), "port", "port 0: out of range; a COM port number is 1 to 255"),
            Tuple.Create((Action)(() => Line.Tcp("127.0.0.1", 0)), "port", "port 0: out of range; a TCP port is 1 to 65535"),
            Tuple.Create((Action)(() => Line.Tcp("127.0.0.1", 4001, 0)), "timeoutMs", "timeoutMs 0: out of range; a wait in milliseconds is 1 to"),
            Tuple.Create((Action)(() => Line.Modem(int.Parse(E("QUELTO_TEST_COM")), "1", new ModemOptions { Tries = 0 })), "options.Tries",
                         "options.Tries 0: out of range; a number of tries is 1 to 65535"),
            Tuple.Create((Action)(() => Adapter.Reset("127.0.0.1", 0)), "port", "port 0: out of range; a TCP port"),
            Tuple.Create((Action)(() => Adapter.Reset("127.0.0.1", 23, 0)), "timeoutMs", "timeoutMs 0: out of range"),
        };
        using (Line line = OpenTcp())
        {
            numbers.AddRange(new[]
            {
                Tuple.Create((Action)(() => line.Poll(256)), "address", "address 256: out of range; a terminal address is 0 to 255"),
                Tuple.Create((Action)(() => line.EscTRead(1, 0)), "count", "count 0: out of range; a count of bytes for ESC T is 1 to 255"),
                Tuple.Create((Action)(() => line.EscTRead(1, 999)), "count", "count 999: out of range"),
                Tuple.Create((Action)(() => line.Receive(0)), "count", "count 0: out of range; a count of bytes is 1 to 65535"),
                Tuple.Create((Action)(() => line.Send(new byte[1], 0)), "limitMs", "limitMs 0: out of range; a wait in milliseconds"),
                Tuple.Create((Action)(() => line.ModemInit("ATZ", 0)), "limitMs", "limitMs 0: out of range"),
                Tuple.Create((Action)(() => line.ModemDial("1", "ATDT", 0)), "tries", "tries 0: out of range"),
                Tuple.Create((Action)(() => line.SetReplyWait(-1)), "ms", "ms -1: out of range; a wait in milliseconds (0: the default) is 0 to"),
                Tuple.Create((Action)(() => line.DownloadAsync(1, "N", new byte[1], null, default(CancellationToken), new TransferOptions { Retries = 70000 })),
                             "options.Retries", "options.Retries 70000: out of range; a number of further tries is 0 to 65535"),
                Tuple.Create((Action)(() => line.UploadAsync(1, "N", -1)), "size", "size -1: out of range; a size in bytes"),
            });
            tcp.Cmd("clear");
            foreach (var n in numbers)
            {
                var e = Throws<ArgumentOutOfRangeException>(n.Item1, n.Item3);
                Equal(n.Item2, e.ParamName, "the argument named");
                Check(e.Message.StartsWith(n.Item3), e.Message);
            }
            Equal(0, tcp.Kinds().Count, "nothing went on the line");
        }
        Throws<ArgumentOutOfRangeException>(() => Line.Com(1, 9600, 1, 'M'), "mark parity");
    }

    // ---- exchanges --------------------------------------------------------
    static void Exchanges()
    {
        OnEachLine((line, sim) =>
        {
            sim.Cmd("queue 1 48656c6c6f");
            Same(new byte[] { 0x48, 0x65, 0x6c, 0x6c, 0x6f }, line.Poll(1), "the record");
            line.Nak(1);
            Check(line.Poll(1) != null, "the record again after NAK");
            line.Ack(1);
            Check(line.Poll(1) == null, "nothing more to send");
            Equal("poll,nak,poll,ack,poll", string.Join(",", sim.Kinds()), "what the terminal saw");
            // Answers are values: ACK and NAK, flags, data.
            line.Bell(1);
            sim.Cmd("reply 1 esc:A nak");
            Equal(false, line.EscA(1), "ESC A answered NAK");
            Equal(true, line.EscH(1), "ESC H answered ACK");
            Equal(true, line.Esc0(1, new byte[] { 0, 1 }), "ESC 0");
            Equal(0, line.EscB(1, new byte[] { 0x41 }), "ESC B flag 0");
            sim.Cmd("reply 1 esc:C flag C 1");
            Equal(1, line.EscC(1, new byte[0]), "ESC C flag 1");
            Equal(0, line.EscK(1, 200), "ESC K");
            Equal(true, line.EscN(1, 7), "ESC N");
            Equal(0, line.EscM(1, new byte[14]), "ESC M");
            Check(line.Esc5(1, 3) == null, "ESC 5 answered ACK: no flag");
            Same(new byte[] { 0, 0x41, 0xe9, 0x5c }, line.Esc9(1, new byte[] { 0, 0x41, 0xe9, 0x5c }), "ESC 9 echo");
            Same(new byte[] { 0x31, 0x32, 0x33, 0x34, 0x35, 0x36 }, line.EscG(1), "ESC G");
            sim.Cmd("reply 1 esc:I escframe I 0141");
            Check(line.EscI(1) == null, "the special answer of ESC I");
            byte[] answer;
            Equal(0, line.EscJ(1, new byte[] { 0x71 }, out answer), "ESC J status");
            Same(new byte[] { 0x71 }, answer, "ESC J data");
            Equal(0, line.EscT(1, new byte[] { 1, 2, 3 }), "ESC T write");
            Same(new byte[] { 1, 2, 3 }, line.EscTRead(1, 3), "ESC T read");
            Equal(0, line.EscV(1, new byte[] { 1 }) + line.EscX(1, new byte[] { 1 }) + line.EscE(1, new byte[] { 1 }) + line.EscO(1, new byte[] { 1 }), "flags");
            Equal(true, line.EscP(1, new byte[] { 1 }), "ESC P");
            bool acked;
            Check(line.Dbg(1, new byte[] { 0x41 }, out acked) == null && acked, "a free request answered ACK");
            Equal("KV460/KV480 ", line.Version(1), "the model of a terminal without a version text");
        });
    }

    static void ExchangeFailures()
    {
        OnEachLine((line, sim) =>
        {
            var silent = Throws<NoReplyException>(() => line.Bell(9), "a silent terminal");
            // The same failure again within the second reads alike, yet it is this call's own.
            for (int i = 0; i < 2; ++i)
            {
                var again = Throws<NoReplyException>(() => line.Bell(9), "a silent terminal again");
                Check(again.Reason.Contains("bell to terminal 9: no valid reply within 300 ms"), "again: " + again.Reason);
                Equal(FailureKind.NoReply, again.Kind, "its kind");
            }
            Equal(0x82, silent.Code ?? 0, "its code");
            Equal(Family.Status, silent.Family ?? 0, "its family");
            Check(silent.Reason.Contains("bell to terminal 9: no valid reply within 300 ms"), silent.Reason);
            Check(silent.Message.Contains(silent.ResultText) && silent.Message.Contains(silent.Reason), silent.Message);
            sim.Cmd("reply 1 poll ack");
            var bad = Throws<BadReplyException>(() => line.Poll(1), "a lone ACK to a poll");
            Check(bad.Reason.StartsWith("poll to terminal 1: the reply did not fit the command"), bad.Reason);
            sim.Cmd("clear");
            var tooLong = Throws<DataTooLongException>(() => line.EscB(1, new byte[250]), "ESC B with 250 bytes");
            Equal(0x81, tooLong.Code ?? 0, "its code");
            Check(tooLong.Reason.StartsWith("ESC B to terminal 1: the data does not fit in one frame"), tooLong.Reason);
            Throws<DataTooLongException>(() => line.Esc0(1, new byte[300]), "more than ESC 0's 8-bit count");
            Equal(0, sim.Kinds().Count, "nothing sent");
            Throws<ArgumentOutOfRangeException>(() => line.Poll(257), "address 257 (its low 8 bits are 1)");
            Throws<ArgumentException>(() => line.EscM(1, new byte[5]), "ESC M with 5 bytes");
        });
        using (Line line = OpenTcp())
        {
            tcp.Cmd("reset");
            tcp.Cmd("reply 1 poll silence close");
            Equal(0x83, Throws<LinkFailureException>(() => line.Poll(1), "a closed connection").Code ?? 0, "its code");
        }
    }

    static void RawAndEscaping()
    {
        OnEachLine((line, sim) =>
        {
            sim.Cmd("reply 1 poll raw 0241424303");
            line.Send(new byte[] { 0x02, 0x81 });
            Same(new byte[] { 0x02, 0x41, 0x42, 0x43, 0x03 }, line.Receive(5, 1000), "the raw reply");
            Equal(0, line.Receive(1, 50).Length, "nothing more");
            Equal(300, line.SetReplyWait(0), "the wait before");
        });
        byte[] raw = { 0x41, 0x5c, 0x0d, 0xe9, 0xdc };
        Same(new byte[] { 0x41, 0x5c, 0x5c, 0x5c, 0x8d, 0x5c, 0x69, 0xdc }, Escaping.Encode(raw), "escaped");
        Same(raw, Escaping.Decode(Escaping.Encode(raw)), "decoded");
        Throws<FormatException>(() => Escaping.Decode(new byte[] { 0x41, 0x5c }), "a malformed escape");
        Equal("NO CARRIER", Results.Words(Family.Modem, 4), "a result in words");
    }

    // ---- lists ----------------------------------------------------------------
    static void Lists()
    {
        var cases = new[]
        {
            Tuple.Create(new[] { "list 1 6 ab,cde,f,,gh,ijklmn,o" }, "ab|cde||f||gh||ijklm|n|o", 4),
            Tuple.Create(new[] { "listraw 1 412c2c" }, "A|", 1),
            Tuple.Create(new[] { "listraw 1 -" }, "", 1),
            Tuple.Create(new string[0], "", 1),
            Tuple.Create(new[] { "listraw 1 5c412c42", "listraw 1 -" }, "", 2),
        };
        OnEachLine((line, sim) =>
        {
            foreach (var c in cases)
            {
                sim.Cmd("reset");
                foreach (string command in c.Item1) sim.Cmd(command);
                sim.Cmd("clear");
                // At most 100: a loop that took the end for an empty item would never stop.
                List<byte[]> items = line.Files(1).Take(100).ToList();
                Equal(c.Item2, string.Join("|", items.Select(i => Text.FromBytes(i))), string.Join(";", c.Item1));
                List<string> kinds = sim.Kinds();
                Equal(c.Item3, kinds.Count(k => k == "esc"), "chunks fetched for " + string.Join(";", c.Item1));
                Equal(c.Item3, kinds.Count(k => k == "ack"), "chunks acknowledged");
            }
            sim.Cmd("reset");
            sim.Cmd("list 1 6 ab,cde,f");
            IEnumerator<byte[]> reading = line.Files(1).GetEnumerator();
            Check(reading.MoveNext() && reading.MoveNext(), "two items");
            sim.Cmd("reply 1 esc:D silence");
            Throws<NoReplyException>(() => reading.MoveNext(), "a chunk that does not come");
        });
    }

    // ---- transfers ------------------------------------------------------------
    static string Stored(Control sim, string name)
    {
        return sim.Cmd("getfile 1 " + Hex(name.Select(c => (byte)c).ToArray()));
    }

    static void Slow(Control sim)
    {
        // Bytes from the host count as received at 19200 bit/s: a transfer of Data takes about a second.
        sim.Cmd("baud 19200");
        sim.Cmd("pacein on");
    }

    static void Transfers()
    {
        OnEachLine((line, sim) =>
        {
            var seen = new Recorder();
            line.DownloadAsync(1, "MEM.DAT", Data, seen).Wait(60000);
            Equal(Hex(Data), Stored(sim, "MEM.DAT"), "the file the terminal stored");
            TransferProgress last = seen.Seen.Last();
            Equal(TransferState.Finished, last.State, "the last progress");
            Equal((long)Data.Length, last.Done, "bytes delivered");
            Check(seen.Seen.Select(p => p.Done).SequenceEqual(seen.Seen.Select(p => p.Done).OrderBy(d => d)), "progress grows");
        });
        string path = Path.GetTempFileName();
        try
        {
            using (Line line = OpenTcp())
            {
                tcp.Cmd("reset");
                tcp.Cmd("putfile 1 4c4f47 " + Hex(Data));
                Same(Data, line.UploadAsync(1, "LOG", 4096).Result, "an upload into memory");
                line.UploadFileAsync(1, "LOG", path).Wait(60000);
                Same(Data, File.ReadAllBytes(path), "an upload into a host file");
                line.DownloadFileAsync(1, "FILE.DAT", path).Wait(60000);
                Equal(Hex(Data), Stored(tcp, "FILE.DAT"), "a download of a host file");
                tcp.Cmd("reply 1 esc:L nak");
                var refused = Throws<RefusedException>(() => line.DownloadAsync(1, "N", Data).Wait(), "a refused download");
                Equal(0x81, refused.Code ?? 0, "its state");
                Check(refused.Reason.Contains("ESC L to terminal 1: the terminal refused it (NAK)"), refused.Reason);
                tcp.Cmd("sticky 1 esc:L nak");
                for (int i = 0; i < 2; ++i)
                {
                    var again = Throws<RefusedException>(() => line.DownloadAsync(1, "N", Data).Wait(), "a refused download again");
                    Check(again.Reason.Contains("ESC L to terminal 1: the terminal refused it (NAK)"), "again: " + again.Reason);
                    Equal(FailureKind.Refused, again.Kind, "its kind");
                }
                // The same state when the terminal does not answer the start: no reply, not a refusal.
                tcp.Cmd("reset");
                tcp.Cmd("sticky 1 esc:L silence");
                var silent = Throws<NoReplyException>(() => line.DownloadAsync(1, "N", Data, null, default(CancellationToken),
                                                                                 new TransferOptions { Retries = 1, ReplyTimeoutMs = 200 }).Wait(),
                                                      "a download the terminal does not answer");
                Equal(0x81, silent.Code ?? 0, "its state");
                Check(silent.Reason.Contains("ESC L to terminal 1: no valid reply within 200 ms"), silent.Reason);
                // A download whose end the terminal does not answer finishes, and says so.
                tcp.Cmd("reset");
                Check(!line.DownloadAsync(1, "A.DAT", Data).Result.Unconfirmed, "a download whose end was answered");
                tcp.Cmd("sticky 1 esc:Z silence");
                var ends = new Recorder();
                TransferProgress end = line.DownloadAsync(1, "Z.DAT", Data, ends, default(CancellationToken),
                                                          new TransferOptions { Retries = 1, ReplyTimeoutMs = 200 }).Result;
                Check(end.State == TransferState.Finished && end.Unconfirmed, "unconfirmed: " + end);
                Check(ends.Seen.Last().Unconfirmed, "the end reported last says so too");
                tcp.Cmd("reset");
                var host = Throws<HostFailureException>(() => line.DownloadFileAsync(1, "N", "/nowhere/file").Wait(), "a missing host file");
                Equal(2, host.SystemError, "its system error");
                Throws<RefusedException>(() => line.DownloadAsync(1, "THIRTEEN.CHAR", Data), "a name too long");
            }
        }
        finally { File.Delete(path); }
    }

    static void TransferCancellation()
    {
        using (Line line = OpenTcp())
        {
            tcp.Cmd("reset");
            Slow(tcp);
            var cancel = new CancellationTokenSource();
            Task download = line.DownloadAsync(1, "STOP.DAT", Data.Concat(Data).ToArray(), null, cancel.Token);
            var busy = Throws<LineBusyException>(() => line.Poll(1), "a poll while the transfer runs");
            Equal("tcp 127.0.0.1:" + E("QUELTO_TEST_TCP_PORT") + ": download of \"STOP.DAT\" to terminal 1 is running: wait for it or cancel it first",
                  busy.Message, "its words");
            Thread.Sleep(300);
            cancel.Cancel();
            Throws<OperationCanceledException>(() => download.Wait(60000), "the cancelled download");
            Check(download.IsCanceled, "the Task is cancelled");
            Equal("Z", tcp.Cmd("requests").Split(new[] { "\"cmd\": \"", "\"cmd\":\"" }, StringSplitOptions.None).Last().Substring(0, 1),
                  "the file was ended");
            Check(line.Poll(1) == null, "the line is free again");
            // A newer transfer stops the one before, and closing the line stops its transfer.
            Task first = line.DownloadAsync(1, "ONE.DAT", Data);
            Task second = line.DownloadAsync(1, "TWO.DAT", new byte[] { 1, 2, 3 });
            Throws<OperationCanceledException>(() => first.Wait(60000), "the download a newer one stopped");
            second.Wait(60000);
            Equal("010203", Stored(tcp, "TWO.DAT"), "the newer download");
            // A file the terminal holds, so that the upload is still running when the line closes.
            tcp.Cmd("putfile 1 4c4f4e47 " + Hex(Data.Concat(Data).ToArray()));
            Task<byte[]> closed = line.UploadAsync(1, "LONG", 8192);
            line.Dispose();
            Throws<OperationCanceledException>(() => closed.Wait(60000), "an upload on a closed line");
        }
    }

    // ---- modem and adapter -------------------------------------------------------
    static void ModemSteps()
    {
        using (var modem = new Control(E("QUELTO_TEST_MODEM_CONTROL")))
        using (var terminals = new Control(E("QUELTO_TEST_MODEM_TERMINALS")))
        {
            int com = int.Parse(E("QUELTO_TEST_MODEM_COM"));
            modem.Cmd("reset");
            terminals.Cmd("queue 1 6d6f64656d");
            var log = new List<ModemLine>();
            using (Line line = Line.Modem(com, "5551234", new ModemOptions { Log = log.Add }))
            {
                Equal("data", modem.Cmd("state"), "the call is up");
                Same(new byte[] { 0x6d, 0x6f, 0x64, 0x65, 0x6d }, line.Poll(1), "a record through the call");
                line.Ack(1);
            }
            Equal("command", modem.Cmd("state"), "hung up on Dispose");
            // Each line with its direction, as the tool shows it: the command, then the modem's echo of it.
            Equal("-> ATZ|<- ATZ|<- OK", string.Join("|", log.Take(3)), "the start of the dialogue");
            Check(log.Contains(new ModemLine(false, "CONNECT 9600")), string.Join("|", log));
            Equal("-> ATZ|-> ATDT5551234|-> +++|-> ATH0", string.Join("|", log.Where(l => l.Sent)), "what was sent");
            modem.Cmd("reply ATZ error");
            var e = Throws<ModemException>(() => Line.Modem(com, "5551234"), "a modem that says ERROR");
            Check(e.Reason.Contains("modem init ATZ: it answered ERROR"), e.Reason);
            using (Line line = Line.Com(com))
            {
                line.ModemCommand("AT");
                ModemResult word;
                Equal("AT", line.ModemReadLine(out word), "the echo");
                Equal("OK", line.ModemReadLine(out word), "the answer");
                Equal(ModemResult.Ok, word, "its word");
                Check(!line.ModemWaitForCall(1000), "no ring");
            }
        }
    }

    // ---- callbacks, with the host doing the worst it can inside them ----------------------
    // The commands the modem saw since its last clear.
    static List<string> ModemCommands(Control modem)
    {
        string json = modem.Cmd("commands");
        var lines = new List<string>();
        foreach (string part in json.Split(new[] { "\"line\": \"", "\"line\":\"" }, StringSplitOptions.None).Skip(1))
            lines.Add(part.Substring(0, part.IndexOf('"')));
        return lines;
    }

    const string Busy = "modem init is running: the line takes no call from inside its callback";

    static void ModemLogCallbacks()
    {
        using (var modem = new Control(E("QUELTO_TEST_MODEM_CONTROL")))
        {
            int com = int.Parse(E("QUELTO_TEST_MODEM_COM"));
            // Dispose inside the log: the line closes once the call has returned, which ends as it would have.
            modem.Cmd("reset");
            Line line = Line.Com(com);
            var seen = new List<bool>();
            line.ModemLog = t => { seen.Add(line.IsClosed); line.Dispose(); };
            line.ModemInit("ATZ", 2000);
            Check(seen.Count >= 3 && !seen[0] && seen.Skip(1).All(c => c), "closed from the second log line on: " + string.Join(",", seen));
            Check(line.IsClosed, "closed after the call");
            Throws<ObjectDisposedException>(() => line.Poll(1), "a call on the line closed in its log");
            Line.Com(com).Dispose();  // the port was let go
            // Any other call inside the log is refused, and reaches neither the library nor the modem.
            var nested = new List<Tuple<string, Action<Line>>>
            {
                Tuple.Create("poll", (Action<Line>)(l => l.Poll(1))),
                Tuple.Create("modem init", (Action<Line>)(l => l.ModemInit("ATZ"))),
                Tuple.Create("modem command", (Action<Line>)(l => l.ModemCommand("AT"))),
                Tuple.Create("read a modem line", (Action<Line>)(l => { ModemResult r; l.ModemReadLine(out r); })),
                Tuple.Create("download", (Action<Line>)(l => l.DownloadAsync(1, "N.DAT", new byte[] { 1 }))),
                Tuple.Create("disconnect", (Action<Line>)(l => l.Disconnect())),
                Tuple.Create("reply wait", (Action<Line>)(l => l.SetReplyWait(100))),
                Tuple.Create("list", (Action<Line>)(l => l.Files(1).ToList())),
            };
            foreach (var n in nested)
            {
                modem.Cmd("reset");
                modem.Cmd("clear");
                using (Line l = Line.Com(com))
                {
                    l.ModemLog = t => n.Item2(l);
                    var e = Throws<LineBusyException>(() => l.ModemInit("ATZ", 2000), n.Item1 + " inside the log");
                    Check(e.Message == "COM" + com + ": " + Busy + " (Dispose there closes the line once it has returned)", e.Message);
                    Equal("ATZ", string.Join(",", ModemCommands(modem)), n.Item1 + ": what the modem saw");
                    l.ModemLog = null;
                    l.ModemInit("ATZ", 2000);
                }
            }
            // An exception inside the log comes out once the call is over; the line goes on.
            modem.Cmd("reset");
            using (Line l = Line.Com(com))
            {
                l.ModemLog = t => { throw new InvalidOperationException("the log failed at " + t); };
                Check(Throws<InvalidOperationException>(() => l.ModemInit("ATZ", 2000), "a log that throws").Message.Contains("ATZ"), "its message");
                l.ModemLog = null;
                l.ModemInit("ATZ", 2000);
            }
            // A Dispose from another thread while the log runs waits for the call.
            modem.Cmd("reset");
            line = Line.Com(com);
            var inside = new ManualResetEventSlim();
            seen.Clear();
            var closer = new Thread(() => { inside.Wait(10000); line.Dispose(); });
            line.ModemLog = t => { seen.Add(line.IsClosed); if (!inside.IsSet) { inside.Set(); closer.Join(300); } };
            closer.Start();
            line.ModemInit("ATZ", 2000);
            Check(closer.Join(10000), "the other thread's Dispose ended");
            Check(seen.Count > 0 && !seen.Any(c => c) && line.IsClosed, "open through the call, closed after it");
            // A Dispose inside the log of the hang-up that Dispose makes.
            modem.Cmd("reset");
            modem.Cmd("dial 5551234 connect:2400");
            Line dialled = null;
            dialled = Line.Modem(com, "5551234", new ModemOptions { Log = t => { if (dialled != null) dialled.Dispose(); } });
            dialled.Dispose();
            Check(dialled.IsClosed, "closed");
            Equal("command", modem.Cmd("state"), "hung up all the same");
            Line.Com(com).Dispose();
            // A log that throws in the hang-up of Dispose: Dispose throws nothing, and the line closes.
            modem.Cmd("reset");
            modem.Cmd("dial 5551234 connect:2400");
            bool closing = false;
            dialled = Line.Modem(com, "5551234", new ModemOptions { Log = t => { if (closing) throw new InvalidOperationException("the log"); } });
            closing = true;
            dialled.Dispose();
            Check(dialled.IsClosed, "closed though its log threw");
            Equal("command", modem.Cmd("state"), "hung up");
            Line.Com(com).Dispose();
        }
    }

    sealed class Acting : IProgress<TransferProgress>
    {
        readonly Func<TransferProgress, bool> when;
        readonly Action act;
        public volatile bool Acted;
        public Acting(Func<TransferProgress, bool> when, Action act) { this.when = when; this.act = act; }

        public void Report(TransferProgress p)
        {
            if (Acted || !when(p)) return;
            Acted = true;
            act();
        }
    }

    static void ProgressCallbacks()
    {
        byte[] data = Data.Concat(Data).ToArray();
        Func<TransferProgress, bool> underWay = p => p.Done > 0 && p.State == TransferState.Running;
        Func<TransferProgress, bool> atTheEnd = p => p.State != TransferState.Running;
        // (what the handler does, when, how the Task ends: null for its end, else the exception it throws)
        var cases = new List<Tuple<string, Func<TransferProgress, bool>, Action<Line, CancellationTokenSource>, Type>>
        {
            Tuple.Create("dispose", underWay, (Action<Line, CancellationTokenSource>)((l, c) => l.Dispose()), typeof(OperationCanceledException)),
            Tuple.Create("cancel", underWay, (Action<Line, CancellationTokenSource>)((l, c) => c.Cancel()), typeof(OperationCanceledException)),
            Tuple.Create("poll", underWay, (Action<Line, CancellationTokenSource>)((l, c) => l.Poll(1)), typeof(LineBusyException)),
            Tuple.Create("throw", underWay, (Action<Line, CancellationTokenSource>)((l, c) => { throw new InvalidOperationException("handler"); }),
                         typeof(InvalidOperationException)),
            Tuple.Create("start another", underWay, (Action<Line, CancellationTokenSource>)((l, c) => l.DownloadAsync(1, "TWO.DAT", new byte[] { 2 })),
                         typeof(OperationCanceledException)),
            Tuple.Create("dispose at the end", atTheEnd, (Action<Line, CancellationTokenSource>)((l, c) => l.Dispose()), (Type)null),
            Tuple.Create("poll at the end", atTheEnd, (Action<Line, CancellationTokenSource>)((l, c) => l.Poll(1)), (Type)null),
            Tuple.Create("start another at the end", atTheEnd,
                         (Action<Line, CancellationTokenSource>)((l, c) => l.DownloadAsync(1, "TWO.DAT", new byte[] { 2 }).Wait(60000)), (Type)null),
        };
        foreach (var c in cases)
        {
            tcp.Cmd("reset");
            if (c.Item2 == underWay) Slow(tcp);
            using (Line line = OpenTcp())
            using (var cancel = new CancellationTokenSource())
            {
                var acting = new Acting(c.Item2, () => c.Item3(line, cancel));
                Task<TransferProgress> download = line.DownloadAsync(1, "ONE.DAT", data, acting, cancel.Token);
                Exception thrown = null;
                try { download.Wait(60000); }
                catch (AggregateException e) { thrown = e.InnerException; }
                Check(c.Item4 == null ? thrown == null && download.Result.State == TransferState.Finished : c.Item4.IsInstanceOfType(thrown),
                      c.Item1 + ": the download ended with " + (thrown == null ? "no exception" : thrown.ToString()));
                Check(acting.Acted, c.Item1 + ": the handler acted");
            }
        }
        // A continuation of the Task that closes the line, and a Dispose from another thread while a handler runs.
        tcp.Cmd("reset");
        using (Line line = OpenTcp())
        {
            Task closed = line.DownloadAsync(1, "ONE.DAT", data).ContinueWith(t => line.Dispose(), TaskContinuationOptions.ExecuteSynchronously);
            Check(closed.Wait(60000) && line.IsClosed, "closed by the continuation");
        }
        tcp.Cmd("reset");
        Slow(tcp);
        using (Line line = OpenTcp())
        {
            var inside = new ManualResetEventSlim();
            var disposed = new ManualResetEventSlim();
            string after = null;
            var acting = new Acting(underWay, () =>
            {
                inside.Set();
                disposed.Wait(10000);
                after = line.LastFailure + "|" + line.IsClosed;
                Throws<ObjectDisposedException>(() => line.Poll(1), "a poll on the line closed meanwhile");
            });
            Task download = line.DownloadAsync(1, "ONE.DAT", data, acting);
            Check(inside.Wait(10000), "the handler runs");
            line.Dispose();
            disposed.Set();
            Throws<OperationCanceledException>(() => download.Wait(60000), "the download the other thread's Dispose stopped");
            Equal("|True", after, "what the handler saw");
        }
    }

    static void AdapterReset()
    {
        Equal(ResetResult.BadPort, (ResetResult)(Throws<RefusedException>(() => Adapter.Reset("127.0.0.1", 8080), "port 8080").Code ?? 0), "its result");
        string unavailable = Environment.GetEnvironmentVariable("QUELTO_TEST_ADAPTER_UNAVAILABLE");
        if (unavailable != null)
        {
            Console.WriteLine("SKIP  the adapter reset against the simulator: " + unavailable);
            return;
        }
        string address = E("QUELTO_TEST_ADAPTER");
        using (var adapter = new Control(E("QUELTO_TEST_ADAPTER_CONTROL")))
        {
            adapter.Cmd("reset");
            Adapter.Reset(address, 23);
            string status = adapter.Cmd("status").Replace(" ", "");
            Check(status.Contains("\"reboots\":1,"), status);
            adapter.Cmd("listen console off");
            Equal(4, Throws<LinkFailureException>(() => Adapter.Reset(address, 23, 500), "no console").Code ?? 0, "connect failed");
        }
    }

    static int Main(string[] groups)
    {
        var tests = new List<Tuple<string, Action>>
        {
            Tuple.Create("lifecycle", (Action)Lifecycle),
            Tuple.Create("link failures", (Action)LinkFailures),
            Tuple.Create("exchanges", (Action)Exchanges),
            Tuple.Create("exchange failures", (Action)ExchangeFailures),
            Tuple.Create("raw bytes and escaping", (Action)RawAndEscaping),
            Tuple.Create("lists", (Action)Lists),
            Tuple.Create("transfers", (Action)Transfers),
            Tuple.Create("transfer cancellation", (Action)TransferCancellation),
            Tuple.Create("modem", (Action)ModemSteps),
            Tuple.Create("callbacks of the modem log", (Action)ModemLogCallbacks),
            Tuple.Create("callbacks of transfers", (Action)ProgressCallbacks),
            Tuple.Create("adapter reset", (Action)AdapterReset),
        };
        string[] unknown = groups.Where(g => !tests.Any(t => t.Item1 == g)).ToArray();
        if (unknown.Length > 0)
        {
            Console.Error.WriteLine("no such group: " + string.Join(", ", unknown) + "; the groups: "
                                    + string.Join(", ", tests.Select(t => t.Item1)));
            return 2;
        }
        if (groups.Length > 0) tests = tests.Where(t => groups.Contains(t.Item1)).ToList();
        pty = new Control(E("QUELTO_TEST_PTY_CONTROL"));
        tcp = new Control(E("QUELTO_TEST_TCP_CONTROL"));
        int passed = 0, failed = 0;
        foreach (var t in tests)
        {
            try
            {
                t.Item2();
                Console.WriteLine("PASS  " + t.Item1);
                ++passed;
            }
            catch (Exception e)
            {
                Console.WriteLine("FAIL  " + t.Item1 + ": " + e);
                ++failed;
            }
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
