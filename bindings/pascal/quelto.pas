{ QueltoDll for Free Pascal and Delphi: declarations of every call, record
  and constant.

    uses quelto;
    var h: TQueltoHandle; data: array[0..251] of Byte; length: Byte;
    begin
      h := Quelto_Create;
      if (Quelto_TcpIpEx(h, '192.168.1.50', '4001', '2000') = 1) and (Quelto_Connect(h) = 1) then
      begin
        if Quelto_POLL(h, 1, @data, @length) = QUELTO_REPLY_RECEIVED then Quelto_ACK(h, 1);
        Quelto_Disconnect(h);
      end;
      Quelto_Destroy(h);
    end.

  The calls are linked from QueltoDll.dll on Windows (stdcall, plain names)
  and from libQueltoDll.so elsewhere; a program imports only the calls it
  uses. Every argument is 32 bits wide (pointers aside); texts are
  zero-terminated single-byte strings (PAnsiChar). The reference of every
  call is the library's header, quelto.h. }
unit quelto;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  QueltoLib = 'QueltoDll.dll';
{$ELSE}
  QueltoLib = 'QueltoDll';
{$ENDIF}

  { StatusCode: low byte of every protocol call's result }
  QUELTO_REPLY_RECEIVED = $01;
  QUELTO_NOTHING_TO_SEND = $02;
  QUELTO_END_OF_UPLOAD = $03;
  QUELTO_ACKNOWLEDGED = $04;
  QUELTO_REFUSED = $05;
  QUELTO_FLAG_0 = $06;
  QUELTO_FLAG_1 = $07;
  QUELTO_FLAG_2 = $08;
  QUELTO_SPECIAL_I = $09;
  QUELTO_BAD_REPLY = $80;
  QUELTO_DATA_TOO_LONG = $81;
  QUELTO_NO_REPLY = $82;
  QUELTO_SOCKET_ERROR = $83;

  { TransferState: what Quelto_StLoad returns }
  QUELTO_TRANSFER_NONE = $00;
  QUELTO_TRANSFER_RUNNING = $01;
  QUELTO_TRANSFER_FINISHED = $02;
  QUELTO_TRANSFER_HOST_FAILURE = $80;
  QUELTO_TRANSFER_REFUSED = $81;
  QUELTO_TRANSFER_RETRIES_EXHAUSTED = $82;

  { ModemResult: the result word a modem line begins with }
  QUELTO_MODEM_NONE = 0;
  QUELTO_MODEM_OK = 1;
  QUELTO_MODEM_CONNECT = 2;
  QUELTO_MODEM_RING = 3;
  QUELTO_MODEM_NO_CARRIER = 4;
  QUELTO_MODEM_ERROR = 5;
  QUELTO_MODEM_NO_DIAL_TONE = 6;
  QUELTO_MODEM_BUSY = 7;
  QUELTO_MODEM_NO_ANSWER = 8;
  QUELTO_MODEM_CARRIER = 9;

  { ResetResult: the result of Quelto_ResetKS090 }
  QUELTO_RESET_CONFIRMED = 0;
  QUELTO_RESET_NO_RESOURCES = 1;
  QUELTO_RESET_BAD_SETTINGS = 2;
  QUELTO_RESET_BAD_PORT = 3;
  QUELTO_RESET_CONNECT_FAILED = 4;
  QUELTO_RESET_EXCHANGE_FAILED = 5;
  QUELTO_RESET_UNEXPECTED_PAGE = 6;

  { Families of Quelto_ResultText }
  QUELTO_RESULT_STATUS = 1;
  QUELTO_RESULT_TRANSFER = 2;
  QUELTO_RESULT_MODEM = 3;
  QUELTO_RESULT_RESET = 4;

  { Kinds of failure: Quelto_FailureKind }
  QUELTO_FAILURE_NONE = 0;
  QUELTO_FAILURE_SETUP = 1;
  QUELTO_FAILURE_LINK = 2;
  QUELTO_FAILURE_NO_REPLY = 3;
  QUELTO_FAILURE_REFUSED = 4;
  QUELTO_FAILURE_REQUEST = 5;
  QUELTO_FAILURE_HOST = 6;
  QUELTO_FAILURE_MODEM = 7;
  QUELTO_FAILURE_UNCONFIRMED = 8;

type
  TQueltoHandle = Pointer;
  PQueltoMemHandle = ^Pointer;

  { One list reading: 265 bytes without gaps; keep it between the calls. }
  TFindContext = packed record
    position: Word;                 { index in chunk of the next unread byte }
    size: Word;                     { usable bytes in chunk }
    chunk: array[0..255] of Byte;   { data of the last list reply }
    moreChunks: LongWord;           { 1 when further chunks follow }
    address: Byte;                  { terminal the reading started with }
  end;
  PFindContext = ^TFindContext;

  { Source or destination of a transfer (kind 2). }
  TQueltoMemoryBlock = record
    address: Pointer;
    length: LongWord;
  end;
  PQueltoMemoryBlock = ^TQueltoMemoryBlock;

  { On POSIX, what a "list box" argument of the modem calls points to. }
  TQueltoListBoxAdd = procedure(context: Pointer; text: PAnsiChar); cdecl;
  TQueltoListBox = record
    add: TQueltoListBoxAdd;
    context: Pointer;
  end;
  PQueltoListBox = ^TQueltoListBox;

{ The library's record layouts, checked where the unit is compiled. }
{$IF SizeOf(TFindContext) <> 265}
  {$MESSAGE FATAL 'TFindContext must be 265 bytes'}
{$IFEND}
{$IF SizeOf(TQueltoMemoryBlock) <> 2 * SizeOf(Pointer)}
  {$MESSAGE FATAL 'TQueltoMemoryBlock must be an address and a 32-bit length, aligned as in C'}
{$IFEND}

{ Handle lifecycle }
function Quelto_Alloc(memoryHandle: PQueltoMemHandle): TQueltoHandle; stdcall; external QueltoLib;
function Quelto_Release(memoryHandle: PQueltoMemHandle): Pointer; stdcall; external QueltoLib;
function Quelto_Init(handle: TQueltoHandle): Word; stdcall; external QueltoLib;
procedure Quelto_Done(handle: TQueltoHandle); stdcall; external QueltoLib;
function Quelto_Create: TQueltoHandle; stdcall; external QueltoLib;
procedure Quelto_Destroy(handle: TQueltoHandle); stdcall; external QueltoLib;

{ Serial port: codes are characters, e.g. Ord('1'), Ord('7'), Ord('1'), Ord('N') }
function Quelto_Setup(handle: TQueltoHandle; port, baud, stopBits, parity: LongWord): Word; stdcall; external QueltoLib;
function Quelto_SetupEx(handle: TQueltoHandle; port, baud, stopBits, parity: LongWord): Word; stdcall; external QueltoLib;
function Quelto_Connect(handle: TQueltoHandle): Word; stdcall; external QueltoLib;
procedure Quelto_Disconnect(handle: TQueltoHandle); stdcall; external QueltoLib;

{ TCP/IP through a serial-to-network adapter }
function Quelto_TcpIp(handle: TQueltoHandle; host, port, timeout: PAnsiChar): Word; stdcall; external QueltoLib;
function Quelto_TcpIpEx(handle: TQueltoHandle; host, port, timeout: PAnsiChar): Word; stdcall; external QueltoLib;

{ Raw I/O and reply waits }
function Quelto_Send(handle: TQueltoHandle; bytes: Pointer; count, limitMs: LongWord): Word; stdcall; external QueltoLib;
function Quelto_Recv(handle: TQueltoHandle; buffer: Pointer; count, limitMs: LongWord): Word; stdcall; external QueltoLib;
function Quelto_Delay(handle: TQueltoHandle; wait: LongWord): LongWord; stdcall; external QueltoLib;
function Quelto_DelayEx(handle: TQueltoHandle; wait: PLongWord): LongWord; stdcall; external QueltoLib;

{ Data escaping }
function QueltoEncodeData(input: Pointer; count: LongWord; output: Pointer): LongInt; stdcall; external QueltoLib;
function QueltoDecodeData(input: Pointer; count: LongWord; output: Pointer): LongInt; stdcall; external QueltoLib;

{ Link control }
procedure Quelto_ACK(handle: TQueltoHandle; address: LongWord); stdcall; external QueltoLib;
procedure Quelto_NAK(handle: TQueltoHandle; address: LongWord); stdcall; external QueltoLib;
function Quelto_POLL(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_BELL(handle: TQueltoHandle; address: LongWord): Word; stdcall; external QueltoLib;
function Quelto_DBG(handle: TQueltoHandle; address: LongWord; body: PByte; length: PByte): Word; stdcall; external QueltoLib;

{ Escape commands }
function Quelto_ESC_0(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_5(handle: TQueltoHandle; address, value: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_9(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_A(handle: TQueltoHandle; address: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_B(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_C(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_D(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_E(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_G(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_H(handle: TQueltoHandle; address: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_I(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_J(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_K(handle: TQueltoHandle; address, value: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_M(handle: TQueltoHandle; address: LongWord; block: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_N(handle: TQueltoHandle; address, value: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_O(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_P(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_R(handle: TQueltoHandle; address: LongWord; data: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_T(handle: TQueltoHandle; address: LongWord; data: PByte; count, direction: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_V(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_X(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;

{ File transfer by hand }
function Quelto_ESC_L(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_U(handle: TQueltoHandle; address: LongWord; data: PByte; count: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ESC_Y(handle: TQueltoHandle; address: LongWord; block: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_ESC_Z(handle: TQueltoHandle; address: LongWord): Word; stdcall; external QueltoLib;

{ Terminal version and lists }
function Quelto_GetVersion(handle: TQueltoHandle; address: LongWord; text: PAnsiChar; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_FindFirst(handle: TQueltoHandle; address: LongWord; find: PFindContext; item: PByte; length: PByte): Word; stdcall; external QueltoLib;
function Quelto_FindNext(handle: TQueltoHandle; address: LongWord; find: PFindContext; item: PByte; length: PByte): Word; stdcall; external QueltoLib;

{ Background transfers (kind 1: source or destination is a path; kind 2: a PQueltoMemoryBlock) }
function Quelto_DnLoad(handle: TQueltoHandle; address: LongWord; terminalName, hostPath: PAnsiChar; replyTimeout, retryLimit: LongWord): Word; stdcall; external QueltoLib;
function Quelto_DnLoadEx(handle: TQueltoHandle; address, replyTimeout, retryLimit: LongWord; terminalName: PAnsiChar; kind: LongWord; source: Pointer): Word; stdcall; external QueltoLib;
function Quelto_UpLoad(handle: TQueltoHandle; address: LongWord; hostPath, terminalName: PAnsiChar; replyTimeout, retryLimit: LongWord): Word; stdcall; external QueltoLib;
function Quelto_UpLoadEx(handle: TQueltoHandle; address, replyTimeout, retryLimit: LongWord; terminalName: PAnsiChar; kind: LongWord; destination: Pointer): Word; stdcall; external QueltoLib;
function Quelto_StLoad(handle: TQueltoHandle; stop: LongWord; firstCount, secondCount: PLongWord): Word; stdcall; external QueltoLib;

{ Modem (window: a list box's window handle on Windows, a PQueltoListBox on POSIX, or nil) }
procedure Quelto_ModemATCmd(handle: TQueltoHandle; command: PAnsiChar); stdcall; external QueltoLib;
function Quelto_ModemEcho(handle: TQueltoHandle; line: PAnsiChar; size: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ModemInit(handle: TQueltoHandle; limitMs: LongWord; window: Pointer; line: PAnsiChar; size: LongWord; command: PAnsiChar): Word; stdcall; external QueltoLib;
function Quelto_ModemDial(handle: TQueltoHandle; limitMs: LongWord; window: Pointer; line: PAnsiChar; size: LongWord; prefix, number: PAnsiChar): Word; stdcall; external QueltoLib;
function Quelto_ModemDialEx(handle: TQueltoHandle; limitMs: LongWord; window: Pointer; line: PAnsiChar; size: LongWord; prefix, number: PAnsiChar; tries: LongWord): Word; stdcall; external QueltoLib;
function Quelto_ModemHangUp(handle: TQueltoHandle; limitMs: LongWord; window: Pointer; line: PAnsiChar; size: LongWord; text: PAnsiChar): Word; stdcall; external QueltoLib;
function Quelto_ModemWaitForCall(handle: TQueltoHandle; limitMs: LongWord; window: Pointer; line: PAnsiChar; size: LongWord): Word; stdcall; external QueltoLib;

{ Adapter reset (no handle) }
function Quelto_ResetKS090(host, port, timeout: PAnsiChar): Word; stdcall; external QueltoLib;

{ Why a call failed (the caller's buffer receives a zero-terminated text) }
function Quelto_LastFailure(handle: TQueltoHandle; text: PAnsiChar; size: LongWord): LongWord; stdcall; external QueltoLib;
function Quelto_ResultText(family, code: LongWord; text: PAnsiChar; size: LongWord): LongWord; stdcall; external QueltoLib;
function Quelto_FailureKind(handle: TQueltoHandle; serial: PLongWord): LongWord; stdcall; external QueltoLib;

implementation

end.
