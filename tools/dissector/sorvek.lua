-- Wireshark/tshark dissector for the traffic of the Sorvek Framework on TCP and UDP:
-- Vadoza text frames, SCP messages and RDB messages (message header, every entry header
-- with the name of its package id). Installation and use: README.md beside this file.
--
-- The protocols are found by their content (heuristic dissectors on TCP and UDP):
--   RDB     first 16-bit word 0x8B80 (little-endian), message = headerSize + dataSize bytes
--   SCP     first 16-bit word 0x9CAC (40108), message = 136 + dataSize bytes
--   Vadoza  32-bit totalSize, then a payload whose size fields add up to it
-- On TCP, messages that span segments are reassembled; several messages in one segment
-- are all shown. They can also be chosen by port with "Decode As..." (sorvek).

local rdb = Proto("sorvek_rdb", "Sorvek RDB runtime data")
local scp = Proto("sorvek_scp", "Sorvek SCP control message")
local vadoza = Proto("sorvek_vadoza", "Sorvek Vadoza text frame")
local sorvek = Proto("sorvek", "Sorvek Framework traffic")

local RDB_MAGIC = 0x8B80
local SCP_MAGIC = 0x9CAC
local MAX_MESSAGE = 64 * 1024 * 1024 -- what the tools accept as well
local MAX_VADOZA = 1024 * 1024

-- Names of the package ids, as the library's RDBHandler::pkgId2string gives them.
local pkg_names = {
    [1] = "RDB_PKG_ID_START_OF_FRAME",
    [2] = "RDB_PKG_ID_END_OF_FRAME",
    [3] = "RDB_PKG_ID_COORD_SYSTEM",
    [4] = "RDB_PKG_ID_COORD",
    [5] = "RDB_PKG_ID_ROAD_POS",
    [6] = "RDB_PKG_ID_LANE_INFO",
    [7] = "RDB_PKG_ID_ROADMARK",
    [8] = "RDB_PKG_ID_OBJECT_CFG",
    [9] = "RDB_PKG_ID_OBJECT_STATE",
    [10] = "RDB_PKG_ID_VEHICLE_SYSTEMS",
    [11] = "RDB_PKG_ID_VEHICLE_SETUP",
    [12] = "RDB_PKG_ID_ENGINE",
    [13] = "RDB_PKG_ID_DRIVETRAIN",
    [14] = "RDB_PKG_ID_WHEEL",
    [15] = "RDB_PKG_ID_PED_ANIMATION",
    [16] = "RDB_PKG_ID_SENSOR_STATE",
    [17] = "RDB_PKG_ID_SENSOR_OBJECT",
    [18] = "RDB_PKG_ID_CAMERA",
    [19] = "RDB_PKG_ID_CONTACT_POINT",
    [20] = "RDB_PKG_ID_TRAFFIC_SIGN",
    [21] = "RDB_PKG_ID_ROAD_STATE",
    [22] = "RDB_PKG_ID_IMAGE",
    [23] = "RDB_PKG_ID_LIGHT_SOURCE",
    [24] = "RDB_PKG_ID_ENVIRONMENT",
    [25] = "RDB_PKG_ID_TRIGGER",
    [26] = "RDB_PKG_ID_DRIVER_CTRL",
    [27] = "RDB_PKG_ID_TRAFFIC_LIGHT",
    [28] = "RDB_PKG_ID_SYNC",
    [29] = "RDB_PKG_ID_DRIVER_PERCEPTION",
    [30] = "RDB_PKG_ID_LIGHT_MAP",
    [31] = "RDB_PKG_ID_TONE_MAPPING",
    [32] = "RDB_PKG_ROAD_QUERY",
    [33] = "RDB_PKG_ID_SCP",
    [34] = "RDB_PKG_ID_TRAJECTORY",
    [35] = "RDB_PKG_ID_DYN_2_STEER",
    [36] = "RDB_PKG_ID_STEER_2_DYN",
    [37] = "RDB_PKG_ID_PROXY",
    [38] = "RDB_PKG_ID_MOTION_SYSTEM",
    [39] = "RDB_PKG_ID_OCCLUSION_MATRIX",
    [40] = "RDB_PKG_ID_FREESPACE",
    [41] = "RDB_PKG_ID_DYN_EL_SWITCH",
    [42] = "RDB_PKG_ID_DYN_EL_DOF",
    [43] = "RDB_PKG_ID_IG_FRAME",
    [44] = "RDB_PKG_ID_RAY",
    [45] = "RDB_PKG_ID_RT_PERFORMANCE",
    [46] = "RDB_PKG_ID_SYMBOL_STATE",
    [10000] = "RDB_PKG_ID_CUSTOM_SCORING",
    [10001] = "RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK",
    [10005] = "RDB_PKG_ID_CUSTOM_LOOK_AHEAD",
    [12000] = "RDB_PKG_ID_CUSTOM_BRENNIK_FORUM",
    [12100] = "RDB_PKG_ID_CUSTOM_OPTIX_START",
    [12149] = "RDB_PKG_ID_CUSTOM_OPTIX_END",
}

local function pkg_name(id)
    return pkg_names[id] or "unknown"
end

local rf = {
    magic = ProtoField.uint16("sorvek_rdb.magic", "Magic number", base.HEX),
    version = ProtoField.uint16("sorvek_rdb.version", "Version", base.HEX),
    header_size = ProtoField.uint32("sorvek_rdb.header_size", "Header size"),
    data_size = ProtoField.uint32("sorvek_rdb.data_size", "Data size"),
    frame = ProtoField.uint32("sorvek_rdb.frame", "Frame number"),
    sim_time = ProtoField.double("sorvek_rdb.sim_time", "Simulation time"),
    entry = ProtoField.none("sorvek_rdb.entry", "Entry"),
    e_header_size = ProtoField.uint32("sorvek_rdb.entry.header_size", "Entry header size"),
    e_data_size = ProtoField.uint32("sorvek_rdb.entry.data_size", "Entry data size"),
    e_element_size = ProtoField.uint32("sorvek_rdb.entry.element_size", "Element size"),
    e_pkg_id = ProtoField.uint16("sorvek_rdb.entry.pkg_id", "Package id", base.DEC, pkg_names),
    e_pkg_name = ProtoField.string("sorvek_rdb.entry.pkg_name", "Package"),
    e_flags = ProtoField.uint16("sorvek_rdb.entry.flags", "Flags", base.HEX),
    e_extended = ProtoField.bool("sorvek_rdb.entry.extended", "Extended form"),
    e_elements = ProtoField.uint32("sorvek_rdb.entry.elements", "Number of elements"),
    malformed = ProtoField.string("sorvek_rdb.malformed", "Malformed"),
}
rdb.fields = rf

local sf = {
    magic = ProtoField.uint16("sorvek_scp.magic", "Magic number", base.DEC),
    version = ProtoField.uint16("sorvek_scp.version", "Version"),
    sender = ProtoField.string("sorvek_scp.sender", "Sender"),
    receiver = ProtoField.string("sorvek_scp.receiver", "Receiver"),
    data_size = ProtoField.uint32("sorvek_scp.data_size", "Data size"),
    text = ProtoField.string("sorvek_scp.text", "Text"),
}
scp.fields = sf

local vf = {
    total_size = ProtoField.uint32("sorvek_vadoza.total_size", "Total size"),
    hdr_length = ProtoField.int32("sorvek_vadoza.hdr_length", "Header length"),
    number = ProtoField.int32("sorvek_vadoza.number", "Message number"),
    flags = ProtoField.uint32("sorvek_vadoza.flags", "Flags", base.HEX),
    complete = ProtoField.bool("sorvek_vadoza.complete", "Complete (FLAG_COMPLETE)"),
    sender = ProtoField.string("sorvek_vadoza.sender", "Sender"),
    receiver = ProtoField.string("sorvek_vadoza.receiver", "Receiver"),
    orig_receiver = ProtoField.string("sorvek_vadoza.orig_receiver", "Receiver before redirection"),
    text = ProtoField.string("sorvek_vadoza.text", "Text"),
}
vadoza.fields = vf

-- A zero-terminated string of `size` bytes (terminator included) at `off`.
local function zstring(tvb, off, size)
    if size <= 1 then
        return ""
    end
    return tvb:range(off, size - 1):string()
end

-- Size of the message that starts at `off`: kind, size; size -1 means "need more bytes
-- to tell" and nil means "not one of ours".
local function message_size(tvb, off)
    local left = tvb:len() - off
    if left < 2 then
        return nil, -1
    end
    local word = tvb:range(off, 2):le_uint()
    if word == RDB_MAGIC then
        if left < 24 then
            return "rdb", -1
        end
        local hs = tvb:range(off + 4, 4):le_uint()
        local ds = tvb:range(off + 8, 4):le_uint()
        if hs < 24 or hs + ds > MAX_MESSAGE then
            return nil
        end
        return "rdb", hs + ds
    end
    if word == SCP_MAGIC then
        if left < 136 then
            return "scp", -1
        end
        local ds = tvb:range(off + 132, 4):le_uint()
        if ds == 0 or 136 + ds > MAX_MESSAGE then
            return nil
        end
        return "scp", 136 + ds
    end
    -- Vadoza: total size, header length, number, flags, sender size, ...
    if left < 20 then
        return nil
    end
    local total = tvb:range(off, 4):le_uint()
    local hdr_length = tvb:range(off + 4, 4):le_int()
    local s1 = tvb:range(off + 16, 4):le_uint()
    if total < 32 or total > MAX_VADOZA or s1 < 1 or s1 > total or hdr_length < 30 or hdr_length > total then
        return nil
    end
    if left < total then
        return "vadoza", total
    end
    -- The whole frame is here: its size fields must add up and every string must end in a zero.
    local p = off + 4
    if 4 + 20 + s1 + 4 > total then
        return nil
    end
    local r1 = tvb:range(p + 16 + s1, 4):le_uint()
    if 4 + 24 + s1 + r1 > total then
        return nil
    end
    local o1 = tvb:range(p + 20 + s1 + r1, 4):le_uint()
    if hdr_length ~= 24 + s1 + r1 + o1 or 4 + hdr_length + 1 > total then
        return nil
    end
    if tvb:range(p + 16 + s1 - 1, 1):uint() ~= 0 or tvb:range(p + 20 + s1 + r1 - 1, 1):uint() ~= 0 or
        tvb:range(p + 24 + s1 + r1 + o1 - 1, 1):uint() ~= 0 or tvb:range(off + total - 1, 1):uint() ~= 0 then
        return nil
    end
    return "vadoza", total
end

local function dissect_rdb(tvb, pinfo, tree, off, size)
    local t = tree:add(rdb, tvb:range(off, size))
    local hs = tvb:range(off + 4, 4):le_uint()
    local ds = tvb:range(off + 8, 4):le_uint()
    t:add_le(rf.magic, tvb:range(off, 2))
    t:add_le(rf.version, tvb:range(off + 2, 2))
    t:add_le(rf.header_size, tvb:range(off + 4, 4))
    t:add_le(rf.data_size, tvb:range(off + 8, 4))
    t:add_le(rf.frame, tvb:range(off + 12, 4))
    t:add_le(rf.sim_time, tvb:range(off + 16, 8))
    local frame = tvb:range(off + 12, 4):le_uint()
    t:append_text(string.format(", frame %d, simTime %.3f", frame, tvb:range(off + 16, 8):le_float()))
    local pos = off + hs
    local remaining = ds
    local entries = 0
    while remaining >= 16 do
        local ehs = tvb:range(pos, 4):le_uint()
        local eds = tvb:range(pos + 4, 4):le_uint()
        local esz = tvb:range(pos + 8, 4):le_uint()
        local id = tvb:range(pos + 12, 2):le_uint()
        local flags = tvb:range(pos + 14, 2):le_uint()
        if ehs < 16 or ehs + eds > remaining then
            t:add(rf.malformed, tvb:range(pos, remaining), "entry does not fit the message")
            break
        end
        local n = 0
        if esz > 0 then
            n = math.floor(eds / esz)
        end
        local e = t:add(rf.entry, tvb:range(pos, ehs + eds))
        e:set_text(string.format("Entry: %s (%d), %d element(s) of %d bytes", pkg_name(id), id, n, esz))
        e:add_le(rf.e_header_size, tvb:range(pos, 4))
        e:add_le(rf.e_data_size, tvb:range(pos + 4, 4))
        e:add_le(rf.e_element_size, tvb:range(pos + 8, 4))
        e:add_le(rf.e_pkg_id, tvb:range(pos + 12, 2))
        e:add(rf.e_pkg_name, tvb:range(pos + 12, 2), pkg_name(id))
        e:add_le(rf.e_flags, tvb:range(pos + 14, 2))
        e:add(rf.e_extended, tvb:range(pos + 14, 2), bit.band(flags, 1) == 1)
        e:add(rf.e_elements, tvb:range(pos + 8, 4), n):set_generated()
        entries = entries + 1
        pos = pos + ehs + eds
        remaining = remaining - ehs - eds
    end
    return string.format("RDB frame %d, %d entries", frame, entries)
end

local function dissect_scp(tvb, pinfo, tree, off, size)
    local t = tree:add(scp, tvb:range(off, size))
    t:add_le(sf.magic, tvb:range(off, 2))
    t:add_le(sf.version, tvb:range(off + 2, 2))
    local sender = tvb:range(off + 4, 64):stringz()
    local receiver = tvb:range(off + 68, 64):stringz()
    t:add(sf.sender, tvb:range(off + 4, 64), sender)
    t:add(sf.receiver, tvb:range(off + 68, 64), receiver)
    t:add_le(sf.data_size, tvb:range(off + 132, 4))
    local text = tvb:range(off + 136, size - 136):stringz()
    t:add(sf.text, tvb:range(off + 136, size - 136), text)
    t:append_text(string.format(", %s -> %s", sender, receiver))
    return string.format("SCP %s -> %s: %s", sender, receiver, text)
end

local function dissect_vadoza(tvb, pinfo, tree, off, size)
    local t = tree:add(vadoza, tvb:range(off, size))
    local p = off + 4
    t:add_le(vf.total_size, tvb:range(off, 4))
    t:add_le(vf.hdr_length, tvb:range(p, 4))
    t:add_le(vf.number, tvb:range(p + 4, 4))
    t:add_le(vf.flags, tvb:range(p + 8, 4))
    local flags = tvb:range(p + 8, 4):le_int()
    t:add(vf.complete, tvb:range(p + 8, 4), bit.band(flags, 2) == 2)
    local s1 = tvb:range(p + 12, 4):le_uint()
    local sender = zstring(tvb, p + 16, s1)
    t:add(vf.sender, tvb:range(p + 16, s1), sender)
    local r1 = tvb:range(p + 16 + s1, 4):le_uint()
    local receiver = zstring(tvb, p + 20 + s1, r1)
    t:add(vf.receiver, tvb:range(p + 20 + s1, r1), receiver)
    local o1 = tvb:range(p + 20 + s1 + r1, 4):le_uint()
    t:add(vf.orig_receiver, tvb:range(p + 24 + s1 + r1, o1), zstring(tvb, p + 24 + s1 + r1, o1))
    local toff = p + 24 + s1 + r1 + o1
    local text = zstring(tvb, toff, off + size - toff)
    t:add(vf.text, tvb:range(toff, off + size - toff), text)
    return string.format("Vadoza %s -> %s: %s", sender, receiver, text)
end

local dissectors = { rdb = dissect_rdb, scp = dissect_scp, vadoza = dissect_vadoza }

-- Dissects every message in the buffer; on TCP asks for more bytes when the last one is
-- cut. Returns the number of bytes taken, 0 when the buffer does not start with a message.
local function dissect_all(tvb, pinfo, tree, is_tcp)
    local off = 0
    local infos = {}
    local len = tvb:len()
    while off < len do
        local kind, size = message_size(tvb, off)
        if kind == nil and size == nil then
            break
        end
        if size == -1 or off + size > len then
            if is_tcp then
                pinfo.desegment_offset = off
                if size == -1 then
                    pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
                else
                    pinfo.desegment_len = off + size - len
                end
                off = len
            end
            break
        end
        infos[#infos + 1] = dissectors[kind](tvb, pinfo, tree, off, size)
        off = off + size
    end
    if #infos > 0 then
        pinfo.cols.protocol = "Sorvek"
        pinfo.cols.info = table.concat(infos, "; ")
    end
    return off
end

local function heuristic(is_tcp)
    return function(tvb, pinfo, tree)
        local kind, size = message_size(tvb, 0)
        if kind == nil or (kind == "vadoza" and size > tvb:len()) then
            return false
        end
        if dissect_all(tvb, pinfo, tree, is_tcp) == 0 then
            return false
        end
        if is_tcp then
            pinfo.conversation = sorvek
        end
        return true
    end
end

function sorvek.dissector(tvb, pinfo, tree)
    local is_tcp = pinfo.port_type == 2
    return dissect_all(tvb, pinfo, tree, is_tcp)
end

rdb:register_heuristic("tcp", heuristic(true))
rdb:register_heuristic("udp", heuristic(false))
DissectorTable.get("tcp.port"):add_for_decode_as(sorvek)
DissectorTable.get("udp.port"):add_for_decode_as(sorvek)
