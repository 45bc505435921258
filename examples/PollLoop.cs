// PollLoop: collects every record a terminal holds, acknowledging each one.
//
//   mono PollLoop.exe LINE ADDRESS
//
// LINE is comN or HOST:PORT. The terminal sends its records one at a time: each is answered with ACK,
// after which the terminal offers the next; a record that arrives damaged is answered with NAK, and the
// terminal sends it again. The loop ends when the terminal has nothing more to send (exit status 0) or
// the line fails (1); a line that cannot be opened gives 2.
//
// Built against the class library: mcs -r:Quelto.dll PollLoop.cs (Quelto.dll from bindings/csharp,
// QueltoDll.dll or libQueltoDll.so where the system finds it).
using System;
using System.Linq;
using Quelto;

static class PollLoop
{
    const int MaxRetries = 3;

    static Line Open(string text)
    {
        if (text.StartsWith("com", StringComparison.OrdinalIgnoreCase)) return Line.Com(int.Parse(text.Substring(3)));
        int colon = text.LastIndexOf(':');
        return Line.Tcp(text.Substring(0, colon), int.Parse(text.Substring(colon + 1)), 2000);
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: PollLoop LINE ADDRESS");
            return 2;
        }
        int address = int.Parse(args[1]);
        Line line;
        try
        {
            line = Open(args[0]);
        }
        catch (Exception e) when (e is QueltoException || e is ArgumentException || e is FormatException || e is DllNotFoundException)
        {
            Console.Error.WriteLine("cannot open " + args[0] + ": " + e.Message);
            return 2;
        }
        using (line)
        {
            int records = 0, retries = 0;
            for (;;)
            {
                byte[] record;
                try
                {
                    record = line.Poll(address);
                }
                catch (BadReplyException) when (retries < MaxRetries)
                {
                    line.Nak(address);  // damaged: the terminal sends the same record again
                    ++retries;
                    continue;
                }
                catch (QueltoException e)
                {
                    Console.Error.WriteLine("poll failed: " + e.Message);  // the code, its words and the library's reason
                    return 1;
                }
                if (record == null)
                {
                    Console.WriteLine("terminal " + address + " has nothing more to send (" + records +
                                      (records == 1 ? " record)" : " records)"));
                    return 0;
                }
                ++records;
                string hex = string.Join(" ", record.Select(b => b.ToString("x2")));
                string shown = new string(record.Select(b => b >= 0x20 && b < 0x7f ? (char)b : '.').ToArray());
                Console.WriteLine("record " + records + " (" + record.Length + " bytes): " + hex + "  \"" + shown + "\"");
                line.Ack(address);  // taken: the terminal moves on to its next record
                retries = 0;
            }
        }
    }
}
