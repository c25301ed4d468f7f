// Writes an RDB message to a file and dumps RDB files in readable form.
//
// Usage: rdb_file_dump write <file>   composes one frame and writes it to <file>
//        rdb_file_dump <file>         prints every message of <file> (messages end to end)
//        rdb_file_dump --csv <file>   the same as CSV lines
//
// The dump goes to the standard error stream, as all of the handler's printers do.

#include "RDBHandler.hh"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeFrame(const char* path)
{
    Framework::RDBHandler handler;
    const double simTime = 1.5;
    const unsigned int frame = 75;
    handler.addPackage(simTime, frame, RDB_PKG_ID_START_OF_FRAME);
    // Fill each new element before the next addPackage (the message moves as it grows).
    void* element = handler.addPackage(simTime, frame, RDB_PKG_ID_OBJECT_STATE);
    if (!element)
        return false;
    RDB_OBJECT_STATE_BASE_t state;
    std::memset(&state, 0, sizeof(state));
    state.id = 7;
    state.category = RDB_OBJECT_CATEGORY_PLAYER;
    state.type = RDB_OBJECT_TYPE_PLAYER_CAR;
    std::snprintf(state.name, sizeof(state.name), "dumped car");
    state.pos.x = 12.5;
    state.pos.y = -3.0;
    state.geo.dimX = 4.5;
    state.geo.dimY = 1.8;
    state.geo.dimZ = 1.4;
    std::memcpy(element, &state, sizeof(state));
    handler.addPackage(simTime, frame, RDB_PKG_ID_END_OF_FRAME);

    // The message is its header and data, little-endian as it travels: written as is.
    FILE* out = std::fopen(path, "wb");
    if (!out)
        return false;
    const size_t size = handler.getMsgTotalSize();
    const bool ok = std::fwrite(handler.getMsg(), 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

/// Prints every message of the file. The file is outside input: each message header
/// is checked (magic number, header size, message inside the file) before the
/// message is handed to the printer, which then stays inside the message.
int dumpFile(const char* path, bool csv)
{
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        std::fprintf(stderr, "rdb_file_dump: cannot open <%s>\n", path);
        return 1;
    }
    std::vector<unsigned char> bytes;
    unsigned char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof(block), in)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(in);

    size_t pos = 0;
    int messages = 0;
    while (pos + sizeof(RDB_MSG_HDR_t) <= bytes.size()) {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, &bytes[pos], sizeof(hdr));
        const uint64_t total = uint64_t(hdr.headerSize) + hdr.dataSize;
        if (hdr.magicNo != RDB_MAGIC_NO || hdr.headerSize < sizeof(RDB_MSG_HDR_t) ||
            total > bytes.size() - pos) {
            std::fprintf(stderr, "rdb_file_dump: no complete RDB message at offset %zu\n", pos);
            return 1;
        }
        // An aligned copy from the C allocator, as the handler's messages are.
        RDB_MSG_t* msg = static_cast<RDB_MSG_t*>(std::malloc(total));
        if (!msg)
            return 1;
        std::memcpy(msg, &bytes[pos], total);
        Framework::RDBHandler::printMessage(msg, true, false, csv);
        std::free(msg);
        pos += total;
        ++messages;
    }
    std::printf("rdb_file_dump: %d message(s) in <%s>\n", messages, path);
    return messages > 0 && pos == bytes.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "write")
        return writeFrame(argv[2]) ? 0 : 1;
    if (argc == 3 && std::string(argv[1]) == "--csv")
        return dumpFile(argv[2], true);
    if (argc == 2)
        return dumpFile(argv[1], false);
    std::fprintf(stderr, "usage: %s write <file> | [--csv] <file>\n", argv[0]);
    return 2;
}
