// A C# host through bindings/csharp/Quelto.cs: polls terminal 1 of the
// simulator at 127.0.0.1:$QUELTO_TEST_TCP_PORT, acknowledges its record,
// and polls again for "nothing to send". Exit status 0 when all holds.
using System;
using System.Runtime.InteropServices;
using System.Text;
using QueltoDll;

static class PollCheck
{
    static int Fail(string why)
    {
        Console.WriteLine("FAIL " + why);
        return 1;
    }

    static int Main()
    {
        int size = Marshal.SizeOf(typeof(FindContext));
        if (size != Quelto.FindContextSize) return Fail("FindContext is " + size + " bytes");
        string port = Environment.GetEnvironmentVariable("QUELTO_TEST_TCP_PORT");
        IntPtr h = Quelto.Quelto_Create();
        if (h == IntPtr.Zero) return Fail("no handle");
        try
        {
            if (Quelto.Quelto_TcpIpEx(h, "127.0.0.1", port, "2000") != 1) return Fail("TCP/IP settings refused");
            if (Quelto.Quelto_Connect(h) != 1) return Fail("cannot connect");
            byte[] data = new byte[252];
            byte length = 99;
            ushort r = Quelto.Quelto_POLL(h, 1, data, ref length);
            if (r != Quelto.QUELTO_REPLY_RECEIVED) return Fail("poll gave " + r);
            Console.WriteLine("record: " + Encoding.ASCII.GetString(data, 0, length));
            Quelto.Quelto_ACK(h, 1);
            r = Quelto.Quelto_POLL(h, 1, data, ref length);
            if (r != Quelto.QUELTO_NOTHING_TO_SEND || length != 0) return Fail("second poll gave " + r);
            Console.WriteLine("nothing more to send");
            Quelto.Quelto_Disconnect(h);
        }
        finally
        {
            Quelto.Quelto_Destroy(h);
        }
        return 0;
    }
}
