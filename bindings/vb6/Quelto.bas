Attribute VB_Name = "Quelto"
' QueltoDll for Visual Basic 6: declarations of every call, record and constant.
'
'   Dim h As Long, data(0 To 251) As Byte, length As Byte
'   h = Quelto_Create()
'   If Quelto_TcpIpEx(h, "192.168.1.50", "4001", "2000") = 1 And Quelto_Connect(h) = 1 Then
'       If Quelto_POLL(h, 1, data(0), length) = QUELTO_REPLY_RECEIVED Then Quelto_ACK h, 1
'       Quelto_Disconnect h
'   End If
'   Quelto_Destroy h
'
' VB6 is a 32-bit host: it needs the 32-bit QueltoDll.dll, beside the program
' or on the search path. A handle is a Long. Byte areas are passed as their
' first element (data(0)), which passes the array's address. A 16-bit result
' (Integer) is signed in VB6: the status codes (at most &H83) fit; compare
' as numbers. Texts going in are String (passed as ANSI); a text coming back
' is a String made long enough first, e.g. String$(255, vbNullChar).
' The reference of every call is the library's header, quelto.h.
Option Explicit

' ---- StatusCode: low byte of every protocol call's result
Public Const QUELTO_REPLY_RECEIVED As Integer = &H1
Public Const QUELTO_NOTHING_TO_SEND As Integer = &H2
Public Const QUELTO_END_OF_UPLOAD As Integer = &H3
Public Const QUELTO_ACKNOWLEDGED As Integer = &H4
Public Const QUELTO_REFUSED As Integer = &H5
Public Const QUELTO_FLAG_0 As Integer = &H6
Public Const QUELTO_FLAG_1 As Integer = &H7
Public Const QUELTO_FLAG_2 As Integer = &H8
Public Const QUELTO_SPECIAL_I As Integer = &H9
Public Const QUELTO_BAD_REPLY As Integer = &H80
Public Const QUELTO_DATA_TOO_LONG As Integer = &H81
Public Const QUELTO_NO_REPLY As Integer = &H82
Public Const QUELTO_SOCKET_ERROR As Integer = &H83

' ---- TransferState: what Quelto_StLoad returns
Public Const QUELTO_TRANSFER_NONE As Integer = &H0
Public Const QUELTO_TRANSFER_RUNNING As Integer = &H1
Public Const QUELTO_TRANSFER_FINISHED As Integer = &H2
Public Const QUELTO_TRANSFER_HOST_FAILURE As Integer = &H80
Public Const QUELTO_TRANSFER_REFUSED As Integer = &H81
Public Const QUELTO_TRANSFER_RETRIES_EXHAUSTED As Integer = &H82

' ---- ModemResult: the result word a modem line begins with
Public Const QUELTO_MODEM_NONE As Integer = 0
Public Const QUELTO_MODEM_OK As Integer = 1
Public Const QUELTO_MODEM_CONNECT As Integer = 2
Public Const QUELTO_MODEM_RING As Integer = 3
Public Const QUELTO_MODEM_NO_CARRIER As Integer = 4
Public Const QUELTO_MODEM_ERROR As Integer = 5
Public Const QUELTO_MODEM_NO_DIAL_TONE As Integer = 6
Public Const QUELTO_MODEM_BUSY As Integer = 7
Public Const QUELTO_MODEM_NO_ANSWER As Integer = 8
Public Const QUELTO_MODEM_CARRIER As Integer = 9

' ---- ResetResult: the result of Quelto_ResetKS090
Public Const QUELTO_RESET_CONFIRMED As Integer = 0
Public Const QUELTO_RESET_NO_RESOURCES As Integer = 1
Public Const QUELTO_RESET_BAD_SETTINGS As Integer = 2
Public Const QUELTO_RESET_BAD_PORT As Integer = 3
Public Const QUELTO_RESET_CONNECT_FAILED As Integer = 4
Public Const QUELTO_RESET_EXCHANGE_FAILED As Integer = 5
Public Const QUELTO_RESET_UNEXPECTED_PAGE As Integer = 6

' ---- Families of Quelto_ResultText
Public Const QUELTO_RESULT_STATUS As Long = 1
Public Const QUELTO_RESULT_TRANSFER As Long = 2
Public Const QUELTO_RESULT_MODEM As Long = 3
Public Const QUELTO_RESULT_RESET As Long = 4

' ---- Kinds of failure: Quelto_FailureKind
Public Const QUELTO_FAILURE_NONE As Long = 0
Public Const QUELTO_FAILURE_SETUP As Long = 1
Public Const QUELTO_FAILURE_LINK As Long = 2
Public Const QUELTO_FAILURE_NO_REPLY As Long = 3
Public Const QUELTO_FAILURE_REFUSED As Long = 4
Public Const QUELTO_FAILURE_REQUEST As Long = 5
Public Const QUELTO_FAILURE_HOST As Long = 6
Public Const QUELTO_FAILURE_MODEM As Long = 7
Public Const QUELTO_FAILURE_UNCONFIRMED As Long = 8

' One list reading (Quelto_FindFirst, Quelto_FindNext): the library writes
' 265 bytes. VB6 pads the Type to 268 (LenB), but every member sits at the
' library's offset: 0, 2, 4, 260, 264.
Public Type FindContext
    Position As Integer
    Size As Integer
    Chunk(0 To 255) As Byte
    MoreChunks As Long
    Address As Byte
End Type

' Source or destination of a transfer (kind 2): two 32-bit words.
Public Type QueltoMemoryBlock
    Address As Long
    Length As Long
End Type

' ---- Handle lifecycle
Public Declare Function Quelto_Alloc Lib "QueltoDll.dll" (ByRef memoryHandle As Long) As Long
Public Declare Function Quelto_Release Lib "QueltoDll.dll" (ByRef memoryHandle As Long) As Long
Public Declare Function Quelto_Init Lib "QueltoDll.dll" (ByVal handle As Long) As Integer
Public Declare Sub Quelto_Done Lib "QueltoDll.dll" (ByVal handle As Long)
Public Declare Function Quelto_Create Lib "QueltoDll.dll" () As Long
Public Declare Sub Quelto_Destroy Lib "QueltoDll.dll" (ByVal handle As Long)

' ---- Serial port: codes are characters, e.g. Asc("1"), Asc("7"), Asc("1"), Asc("N")
Public Declare Function Quelto_Setup Lib "QueltoDll.dll" (ByVal handle As Long, ByVal port As Long, _
    ByVal baud As Long, ByVal stopBits As Long, ByVal parity As Long) As Integer
Public Declare Function Quelto_SetupEx Lib "QueltoDll.dll" (ByVal handle As Long, ByVal port As Long, _
    ByVal baud As Long, ByVal stopBits As Long, ByVal parity As Long) As Integer
Public Declare Function Quelto_Connect Lib "QueltoDll.dll" (ByVal handle As Long) As Integer
Public Declare Sub Quelto_Disconnect Lib "QueltoDll.dll" (ByVal handle As Long)

' ---- TCP/IP through a serial-to-network adapter
Public Declare Function Quelto_TcpIp Lib "QueltoDll.dll" (ByVal handle As Long, ByVal host As String, _
    ByVal port As String, ByVal timeout As String) As Integer
Public Declare Function Quelto_TcpIpEx Lib "QueltoDll.dll" (ByVal handle As Long, ByVal host As String, _
    ByVal port As String, ByVal timeout As String) As Integer

' ---- Raw I/O and reply waits
Public Declare Function Quelto_Send Lib "QueltoDll.dll" (ByVal handle As Long, ByRef bytes As Byte, _
    ByVal count As Long, ByVal limitMs As Long) As Integer
Public Declare Function Quelto_Recv Lib "QueltoDll.dll" (ByVal handle As Long, ByRef buffer As Byte, _
    ByVal count As Long, ByVal limitMs As Long) As Integer
Public Declare Function Quelto_Delay Lib "QueltoDll.dll" (ByVal handle As Long, ByVal wait As Long) As Long
Public Declare Function Quelto_DelayEx Lib "QueltoDll.dll" (ByVal handle As Long, ByRef wait As Long) As Long

' ---- Data escaping
Public Declare Function QueltoEncodeData Lib "QueltoDll.dll" (ByRef inputBytes As Byte, ByVal count As Long, _
    ByRef outputBytes As Byte) As Long
Public Declare Function QueltoDecodeData Lib "QueltoDll.dll" (ByRef inputBytes As Byte, ByVal count As Long, _
    ByRef outputBytes As Byte) As Long

' ---- Link control
Public Declare Sub Quelto_ACK Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long)
Public Declare Sub Quelto_NAK Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long)
Public Declare Function Quelto_POLL Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_BELL Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long) As Integer
Public Declare Function Quelto_DBG Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef body As Byte, ByRef length As Byte) As Integer

' ---- Escape commands
Public Declare Function Quelto_ESC_0 Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_5 Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal value As Long) As Integer
Public Declare Function Quelto_ESC_9 Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_A Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long) As Integer
Public Declare Function Quelto_ESC_B Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_C Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_D Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_E Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_G Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_H Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long) As Integer
Public Declare Function Quelto_ESC_I Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_J Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_K Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal value As Long) As Integer
Public Declare Function Quelto_ESC_M Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef block As Byte) As Integer
Public Declare Function Quelto_ESC_N Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal value As Long) As Integer
Public Declare Function Quelto_ESC_O Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_P Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_R Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_T Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long, ByVal direction As Long) As Integer
Public Declare Function Quelto_ESC_V Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_X Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer

' ---- File transfer by hand
Public Declare Function Quelto_ESC_L Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_U Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef data As Byte, ByVal count As Long) As Integer
Public Declare Function Quelto_ESC_Y Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef block As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_ESC_Z Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long) As Integer

' ---- Terminal version and lists
Public Declare Function Quelto_GetVersion Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal text As String, ByRef length As Byte) As Integer
Public Declare Function Quelto_FindFirst Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef find As FindContext, ByRef item As Byte, ByRef length As Byte) As Integer
Public Declare Function Quelto_FindNext Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByRef find As FindContext, ByRef item As Byte, ByRef length As Byte) As Integer

' ---- Background transfers. The Ex calls take the source or destination as
' a Long: StrPtr(StrConv(path & vbNullChar, vbFromUnicode)) for kind 1, or
' VarPtr(block) of a QueltoMemoryBlock for kind 2.
Public Declare Function Quelto_DnLoad Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal terminalName As String, ByVal hostPath As String, ByVal replyTimeout As Long, _
    ByVal retryLimit As Long) As Integer
Public Declare Function Quelto_DnLoadEx Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal replyTimeout As Long, ByVal retryLimit As Long, ByVal terminalName As String, ByVal kind As Long, _
    ByVal source As Long) As Integer
Public Declare Function Quelto_UpLoad Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal hostPath As String, ByVal terminalName As String, ByVal replyTimeout As Long, _
    ByVal retryLimit As Long) As Integer
Public Declare Function Quelto_UpLoadEx Lib "QueltoDll.dll" (ByVal handle As Long, ByVal address As Long, _
    ByVal replyTimeout As Long, ByVal retryLimit As Long, ByVal terminalName As String, ByVal kind As Long, _
    ByVal destination As Long) As Integer
Public Declare Function Quelto_StLoad Lib "QueltoDll.dll" (ByVal handle As Long, ByVal stopTransfer As Long, _
    ByRef firstCount As Long, ByRef secondCount As Long) As Integer

' ---- Modem (window: the hWnd of a ListBox control, or 0)
Public Declare Sub Quelto_ModemATCmd Lib "QueltoDll.dll" (ByVal handle As Long, ByVal atCommand As String)
Public Declare Function Quelto_ModemEcho Lib "QueltoDll.dll" (ByVal handle As Long, ByVal lineText As String, _
    ByVal size As Long) As Integer
Public Declare Function Quelto_ModemInit Lib "QueltoDll.dll" (ByVal handle As Long, ByVal limitMs As Long, _
    ByVal window As Long, ByVal lineText As String, ByVal size As Long, ByVal atCommand As String) As Integer
Public Declare Function Quelto_ModemDial Lib "QueltoDll.dll" (ByVal handle As Long, ByVal limitMs As Long, _
    ByVal window As Long, ByVal lineText As String, ByVal size As Long, ByVal prefix As String, _
    ByVal number As String) As Integer
Public Declare Function Quelto_ModemDialEx Lib "QueltoDll.dll" (ByVal handle As Long, ByVal limitMs As Long, _
    ByVal window As Long, ByVal lineText As String, ByVal size As Long, ByVal prefix As String, _
    ByVal number As String, ByVal tries As Long) As Integer
Public Declare Function Quelto_ModemHangUp Lib "QueltoDll.dll" (ByVal handle As Long, ByVal limitMs As Long, _
    ByVal window As Long, ByVal lineText As String, ByVal size As Long, ByVal text As String) As Integer
Public Declare Function Quelto_ModemWaitForCall Lib "QueltoDll.dll" (ByVal handle As Long, _
    ByVal limitMs As Long, ByVal window As Long, ByVal lineText As String, ByVal size As Long) As Integer

' ---- Adapter reset (no handle)
Public Declare Function Quelto_ResetKS090 Lib "QueltoDll.dll" (ByVal host As String, ByVal port As String, _
    ByVal timeout As String) As Integer

' ---- Why a call failed: pass a String of the size, e.g. String$(256, 0), and cut it at its first Chr$(0)
Public Declare Function Quelto_LastFailure Lib "QueltoDll.dll" (ByVal handle As Long, ByVal text As String, _
    ByVal size As Long) As Long
Public Declare Function Quelto_ResultText Lib "QueltoDll.dll" (ByVal family As Long, ByVal code As Long, _
    ByVal text As String, ByVal size As Long) As Long
' The kind of the most recent failure; serial receives the count of failures noted
Public Declare Function Quelto_FailureKind Lib "QueltoDll.dll" (ByVal handle As Long, ByRef serial As Long) As Long
