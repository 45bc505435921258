-- Wireshark dissector for captures made by tools/trace2pcapng from a
-- QueltoDll line trace (link type USER0).
--   wireshark -X lua_script:tools/wireshark/quelto.lua capture.pcapng
--   tshark -X lua_script:tools/wireshark/quelto.lua -r capture.pcapng -V
local quelto = Proto("quelto", "QueltoDll multi-point line")

local directions = { [0] = "host to terminal", [1] = "terminal to host" }
local kinds = { [0] = "exchange", [1] = "acknowledgement", [2] = "raw bytes", [3] = "other", [4] = "no reply" }
local KIND_NO_REPLY = 4
local classes = {
    [0x01] = "poll: EOT, ACK, NAK or a data frame",
    [0x02] = "bell: the empty frame",
    [0x03] = "ACK or NAK",
    [0x80] = "debug: ACK, NAK or an escape frame",
    [0x81] = "flag frame (flag 0 or 1)",
    [0x82] = "flag frame (flag 0, 1 or 2) with data",
    [0x83] = "data frame",
    [0x84] = "long data frame",
    [0x91] = "text data frame",
    [0x92] = "ACK, NAK or a flag frame",
    [0x93] = "download: ACK or NAK",
    [0x94] = "upload: EOT, ACK, NAK, or a block frame",
}
local controls = { [0x02] = "STX", [0x03] = "ETX", [0x04] = "EOT", [0x06] = "ACK", [0x07] = "BEL", [0x15] = "NAK",
                   [0x1B] = "ESC" }

local f = {
    direction = ProtoField.uint8("quelto.direction", "Direction", base.DEC, directions),
    class = ProtoField.uint8("quelto.class", "Reply class", base.HEX, classes),
    kind = ProtoField.uint8("quelto.kind", "Kind", base.DEC, kinds),
    message = ProtoField.string("quelto.message", "Message"),
    address = ProtoField.uint8("quelto.address", "Address", base.DEC),
    command = ProtoField.string("quelto.command", "Command"),
    echo = ProtoField.string("quelto.echo", "Echo"),
    flag = ProtoField.uint8("quelto.flag", "Flag", base.DEC),
    data = ProtoField.bytes("quelto.data", "Data"),
    checksum = ProtoField.string("quelto.checksum", "Checksum"),
}
quelto.fields = { f.direction, f.class, f.kind, f.message, f.address, f.command, f.echo, f.flag, f.data, f.checksum }

-- seed + count + the bytes, modulo 256, as two characters 0x40 + nibble.
local function checksum(buf, first, count, seed)
    local s = (seed + count) % 256
    for i = first, first + count - 1 do s = (s + buf(i, 1):uint()) % 256 end
    return 0x40 + math.floor(s / 16), 0x40 + s % 16
end

local function verdict(buf, first, count, seed, at)
    local c1, c2 = checksum(buf, first, count, seed)
    local g1, g2 = buf(at, 1):uint(), buf(at + 1, 1):uint()
    if c1 == g1 and c2 == g2 then return "ok" end
    return string.format("wrong (%c%c, want %c%c)", g1, g2, c1, c2)
end

local function letter(value)
    if value >= 0x20 and value < 0x7F then return string.char(value) end
    return string.format("0x%02x", value)
end

-- A message of one byte: a control byte such as ACK, or any other.
local function control_byte(buf, tree, first)
    local name = controls[first] or string.format("byte 0x%02x", first)
    tree:add(f.message, buf(0, 1), name)
    return name
end

local function request(buf, tree, pinfo)
    local n = buf:len()
    local first = buf(0, 1):uint()
    if n == 1 then return control_byte(buf, tree, first) end
    if n == 2 and (first == 0x02 or first == 0x07) then
        local address = (buf(1, 1):uint() + 128) % 256
        local name = first == 0x02 and "poll" or "bell"
        tree:add(f.message, buf(0, 1), name)
        tree:add(f.command, buf(0, 1), name)
        tree:add(f.address, buf(1, 1), address)
        return string.format("%s %d", name, address)
    end
    if n >= 6 and first == 0x02 and buf(1, 1):uint() == 0x1B then
        -- STX, ESC, command, data, C1, C2, the address byte
        local seed = buf(n - 1, 1):uint()
        local address = (seed + 128) % 256
        local command = letter(buf(2, 1):uint())
        tree:add(f.message, buf(0, n), "escape request")
        tree:add(f.command, buf(2, 1), "ESC " .. command)
        if n > 6 then tree:add(f.data, buf(3, n - 6)) end
        local check = verdict(buf, 1, n - 4, seed, n - 3)
        tree:add(f.checksum, buf(n - 3, 2), check)
        tree:add(f.address, buf(n - 1, 1), address)
        return string.format("ESC %s to %d, %d data bytes, checksum %s", command, address, n - 6, check)
    end
    tree:add(f.data, buf(0, n))
    return string.format("%d bytes", n)
end

local function reply(buf, tree)
    local n = buf:len()
    local first = buf(0, 1):uint()
    if n == 1 then return control_byte(buf, tree, first) end
    if n == 2 and first == 0x02 and buf(1, 1):uint() == 0x03 then
        tree:add(f.message, buf(0, 2), "empty frame")
        return "empty frame"
    end
    if n >= 5 and first == 0x02 then
        -- STX, body, C1, C2, ETX; an escape reply's body is ESC, the echo, data
        local check = verdict(buf, 1, n - 4, 0, n - 3)
        tree:add(f.message, buf(0, n), "frame")
        local text = string.format("frame of %d bytes", n)
        if buf(1, 1):uint() == 0x1B and n >= 6 then
            local echo = letter(buf(2, 1):uint())
            tree:add(f.echo, buf(2, 1), echo)
            text = text .. ", echo " .. echo
            if n == 7 then
                tree:add(f.flag, buf(3, 1))
                text = text .. ", flag " .. buf(3, 1):uint()
            end
            if n > 6 then tree:add(f.data, buf(3, n - 6)) end
        else
            tree:add(f.data, buf(1, n - 4))
        end
        tree:add(f.checksum, buf(n - 3, 2), check)
        return text .. ", checksum " .. check
    end
    tree:add(f.data, buf(0, n))
    return string.format("%d bytes", n)
end

function quelto.dissector(tvb, pinfo, root)
    if tvb:len() < 5 then return 0 end
    pinfo.cols.protocol = "QUELTO"
    local tree = root:add(quelto, tvb(), "QueltoDll line")
    local direction = tvb(0, 1):uint()
    tree:add(f.direction, tvb(0, 1))
    tree:add(f.kind, tvb(2, 1))
    if direction == 1 and tvb(1, 1):uint() ~= 0 then tree:add(f.class, tvb(1, 1)) end
    local body = tvb(4):tvb()
    local summary
    if tvb(2, 1):uint() == KIND_NO_REPLY then
        -- No packet came: the marker holds the trace's words for how the wait ended.
        summary = "no reply: " .. body(0):string()
        tree:add(f.message, body(0), summary)
        pinfo.cols.src = "line"
        pinfo.cols.dst = "host"
    elseif direction == 0 then
        summary = request(body, tree, pinfo)
        pinfo.cols.src = "host"
        pinfo.cols.dst = "line"
    else
        summary = reply(body, tree)
        pinfo.cols.src = "line"
        pinfo.cols.dst = "host"
    end
    pinfo.cols.info = summary
    return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, quelto)
