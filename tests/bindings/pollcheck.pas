{ A Pascal host through bindings/pascal/quelto.pas: polls terminal 1 of the
  simulator at 127.0.0.1:$QUELTO_TEST_TCP_PORT, acknowledges its record, and
  polls again for "nothing to send". Exit status 0 when all holds. }
program pollcheck;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses SysUtils, quelto;

procedure Fail(const why: string);
begin
  WriteLn('FAIL ', why);
  Halt(1);
end;

var
  h: TQueltoHandle;
  port: AnsiString;
  data: array[0..251] of Byte;
  length: Byte;
  r: Word;
  text: AnsiString;
  i: Integer;
begin
  port := AnsiString(GetEnvironmentVariable('QUELTO_TEST_TCP_PORT'));
  h := Quelto_Create;
  if h = nil then Fail('no handle');
  if Quelto_TcpIpEx(h, '127.0.0.1', PAnsiChar(port), '2000') <> 1 then Fail('TCP/IP settings refused');
  if Quelto_Connect(h) <> 1 then Fail('cannot connect');
  length := 99;
  r := Quelto_POLL(h, 1, @data[0], @length);
  if r <> QUELTO_REPLY_RECEIVED then Fail('poll gave ' + IntToStr(r));
  text := '';
  for i := 0 to length - 1 do text := text + AnsiChar(data[i]);
  WriteLn('record: ', text);
  Quelto_ACK(h, 1);
  r := Quelto_POLL(h, 1, @data[0], @length);
  if (r <> QUELTO_NOTHING_TO_SEND) or (length <> 0) then Fail('second poll gave ' + IntToStr(r));
  WriteLn('nothing more to send');
  Quelto_Disconnect(h);
  Quelto_Destroy(h);
end.
