// Writes the seed inputs of the fuzz harnesses, each made by the library itself:
//   fuzz_make_seeds <dir>
// creates <dir>/rdb_parse, <dir>/rdb_shm, <dir>/rgbe_read, <dir>/image_convert,
// <dir>/scp_package, <dir>/net_package, <dir>/com_receive, <dir>/command_text and,
// when built with the tools' recording code, <dir>/recording_read and <dir>/tool_stream.
// The PNG seed is written with libpng, which the library reads PNG files with.

#include "ComHandler.hh"
#include "ComReceiveInput.hh"
#include "Framing.hh"
#include "Image.hh"
#include "NetCommand.hh"
#include "NetMessage.hh"
#include "PortBase.hh"
#include "RDBHandler.hh"
#include "ScpParser.hh"
#include "qzRDBIcd.h"

#ifdef SORVEK_FUZZ_RECORDINGS
#include "Recording.hh"
#include "ToolSupport.hh"
#endif

#include <png.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using Framework::Image;
using Framework::RDBHandler;

namespace ComReceiveInput = SorvekFuzz::ComReceiveInput;

namespace {

// Creates or truncates the file and gives true only when it took every byte. A size of 0 succeeds
// too and leaves an empty file.
bool writeFile(const std::string& path, const void* data, size_t size)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    const bool ok = std::fwrite(data, 1, size, fp) == size;
    // fclose writes out what is still buffered, so a full disk may show up only here. It stands
    // before ok so that the stream is closed after a short write as well.
    return std::fclose(fp) == 0 && ok;
}

// Takes the size from the message's own header, so msg must point to a complete header. The cast
// makes the sum in size_t.
size_t msgSize(const RDB_MSG_t* msg)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, msg, sizeof hdr);
    return size_t(hdr.headerSize) + hdr.dataSize;
}

/// A send port that keeps the frames the message handler writes to it.
class CapturePort : public Com::PortBase
{
public:
    CapturePort()
    {
        setType(udpSend);
        mId = 4711;
    }
    // Appends each frame directly behind the one before, with no separator, so stream reads like
    // the bytes a peer would send. Returning true reports the frame as sent.
    bool write(void* msg, size_t size, short) override
    {
        const unsigned char* b = static_cast<const unsigned char*>(msg);
        stream.insert(stream.end(), b, b + size);
        return true;
    }
    // Grows with every write and is never cleared here; textFrames copies it out at the end.
    std::vector<unsigned char> stream;
};

/// Command texts as NetCommand writes them.
std::vector<std::string> commandTexts()
{
    // The order counts: main gives the second text, SET_VALUES, another prefix than the others.
    std::vector<std::string> out;
    Com::NetCommand a("PROC_EXEC_CREATE_PORT");
    a.addArg("name", "peer");
    a.addArg("port", 48190);
    a.addArg("type", std::string("tcp server"));
    a.addArg("enable", true);
    out.push_back(a.getText());
    Com::NetCommand b("SET_VALUES");
    b.addArg("x", 1.5);
    b.addArg("id", -7L);
    b.addArg("empty", "");
    b.addArg("flag", false);
    // Repeats the key of the first argument, so a parser meets a duplicate key with two different
    // values. The last text, STOP, covers a command without arguments.
    b.addArg("x", 2.25e-7);
    out.push_back(b.getText());
    out.push_back(Com::NetCommand("STOP").getText());
    return out;
}

/// The frames a message handler ("peer") sends to the handler "fuzz": command
/// texts, a message with an original receiver and a text long enough to travel in
/// three parts.
std::vector<unsigned char> textFrames()
{
    // Local on purpose: the process allows one ComHandler at a time, and this one is gone when the
    // function returns.
    Com::ComHandler handler("peer", nullptr, false, false, "lo");
    CapturePort* port = new CapturePort;
    // Only a refused port is deleted here; once addPort has accepted it, this function no longer
    // frees it. The empty result makes main report a failure.
    if (!handler.addPort("fuzz", port)) {
        delete port;
        return {};
    }
    for (const std::string& text : commandTexts())
        handler.send("fuzz", text, false);
    Com::NetMessage redirected("fuzz", "NOTE(text=\"routed\")");
    redirected.setOrigReceiver("GUI");
    handler.send(redirected, false);
    // 16 characters of opening, 2000 of data and 2 of closing make a text of 2018 characters.
    std::string longText = "LONG_TEXT(data=\"";
    longText.append(2000, 'x');
    longText += "\")";
    handler.send("fuzz", longText, false);
    // The result is copied before the handler is destroyed, so the port is read while the handler
    // still exists.
    return port->stream;
}

// Puts a harness's control bytes in front of a payload. Unlike ComReceiveInput::encode it knows no
// layout, so the caller must give the head bytes in the order the harness reads them.
std::vector<unsigned char> prefixed(std::initializer_list<unsigned char> head, const void* data, size_t size)
{
    std::vector<unsigned char> out(head);
    const unsigned char* b = static_cast<const unsigned char*>(data);
    out.insert(out.end(), b, b + size);
    return out;
}

#ifdef SORVEK_FUZZ_RECORDINGS
/// The recording_read seeds: a recording that RecordingWriter wrote, as a file, and
/// rows of the same messages (and one labelled with the wrong protocol) in the
/// harness's row form.
bool recordingSeeds(const std::string& dir,
                    const std::vector<std::pair<bool, std::vector<unsigned char>>>& messages)
{
    // In each pair, true marks an SCP package and false an RDB message. Failures are gathered in
    // ok while the remaining steps still run; the writer's error text is not printed.
    bool ok = true;
    // The leading dot keeps a leftover temporary file out of a replay, as collect() in
    // ReplayMain.cc skips such names.
    const std::string path = dir + "/.recording.tmp";
    {
        // The inner scope closes and destroys the writer before the file is read back below, so
        // the copy is taken from a finished recording.
        SorvekTools::RecordingWriter writer;
        std::string error;
        ok &= writer.create(path, "tcp:127.0.0.1:48190", true, 100, 0.5, true, error);
        // Receive times rise by a quarter second per message: 1.0, 1.25, 1.5 and so on.
        double t = 1.0;
        for (const auto& m : messages) {
            SorvekTools::Received rec;
            rec.msg.protocol = m.first ? SorvekTools::Protocol::scp : SorvekTools::Protocol::rdb;
            // Borrows the bytes of the caller's vector, which outlives the writer.
            rec.msg.data = m.second.data();
            rec.msg.size = m.second.size();
            rec.recvTime = t;
            t += 0.25;
            rec.source = "tcp:127.0.0.1:48190";
            ok &= writer.add(rec, error);
        }
        ok &= writer.close(error);
    }
    // The file seed starts with a 0 byte and the row seeds with 1, which keeps the two forms
    // apart. The recording itself begins at the second byte.
    std::vector<unsigned char> file = {0};
    if (FILE* fp = std::fopen(path.c_str(), "rb")) {
        unsigned char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
            file.insert(file.end(), buf, buf + n);
        std::fclose(fp);
    }
    // Removes the recording and the side files SQLite may leave next to a database. Results are
    // ignored because the side files need not exist. This must come after the read above.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
    // A size of 1 means that nothing followed the leading 0, because the recording was missing or
    // empty. That counts as a failure and no seed is written.
    ok &= file.size() > 1 && writeFile(dir + "/file", file.data(), file.size());

    std::vector<unsigned char> rows = {1, 0};
    // Appends one row: a length byte and the protocol name, a length byte and the source, one time
    // byte, two bytes of message length, then the message. "rdb" becomes 3, r, d, b, and the
    // source is preceded by 19.
    auto addRow = [&rows](const std::string& proto, const std::vector<unsigned char>& bytes,
                          unsigned char time) {
        const std::string source = "tcp:127.0.0.1:48190";
        rows.push_back(static_cast<unsigned char>(proto.size()));
        rows.insert(rows.end(), proto.begin(), proto.end());
        rows.push_back(static_cast<unsigned char>(source.size()));
        rows.insert(rows.end(), source.begin(), source.end());
        rows.push_back(time);
        // The length goes low byte first: 300 is stored as 44, 1. Two bytes hold at most 65535, so
        // a message must not be longer than that.
        rows.push_back(static_cast<unsigned char>(bytes.size()));
        rows.push_back(static_cast<unsigned char>(bytes.size() >> 8));
        rows.insert(rows.end(), bytes.begin(), bytes.end());
    };
    // Rows get the times 8, 9, 10 and so on, one per message.
    unsigned char time = 8;
    for (const auto& m : messages)
        addRow(m.first ? "scp" : "rdb", m.second, time++);
    ok &= writeFile(dir + "/rows", rows.data(), rows.size());
    // Adds to the rows already written, so the mismatch seed holds all the good rows plus the
    // first message again under the other protocol's name. Its time, 2, lies before that of the
    // other rows. The plain seed has to be written before this.
    if (!messages.empty())
        addRow(messages.front().first ? "rdb" : "scp", messages.front().second, 2);
    ok &= writeFile(dir + "/rows-mismatch", rows.data(), rows.size());
    return ok;
}
#endif

// Copies v in native byte order to any offset, aligned or not, without a bounds check. T fixes how
// many bytes are written, so callers name the field's type: a plain 2 would be an int and would
// overwrite the bytes behind a 16-bit field.
template <class T> void put(void* p, size_t off, T v)
{
    std::memcpy(static_cast<unsigned char*>(p) + off, &v, sizeof v);
}

/// Three messages: frame delimiters only; object states; a frame with packages that
/// carry variable data (road marks with points, an image with pixels, an extended
/// traffic light with phases, a trajectory) and a custom package.
std::vector<std::vector<unsigned char>> rdbMessages()
{
    std::vector<std::vector<unsigned char>> out;
    // Ends a message: its bytes are copied, the block is freed, and m is set to null so that the
    // next addPackage starts a new message. m must hold a built message, since msgSize reads its
    // header.
    auto take = [&out](RDB_MSG_t*& m) {
        const unsigned char* b = reinterpret_cast<unsigned char*>(m);
        out.emplace_back(b, b + msgSize(m));
        std::free(m);
        m = nullptr;
    };
    RDB_MSG_t* m = nullptr;
    RDBHandler::addPackage(m, 1.5, 10, RDB_PKG_ID_START_OF_FRAME);
    RDBHandler::addPackage(m, 1.5, 10, RDB_PKG_ID_END_OF_FRAME);
    take(m);

    RDBHandler::addPackage(m, 2.0, 11, RDB_PKG_ID_START_OF_FRAME);
    // Asks for two extended object states, and the next call for one that is not extended, so the
    // message carries both forms of the same package. The put below marks the first element by
    // writing 1 to its first four bytes.
    auto* os = static_cast<unsigned char*>(RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_OBJECT_STATE, 2, true));
    put<uint32_t>(os, 0, 1);
    RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_OBJECT_STATE, 1, false);
    RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_WHEEL, 4, true);
    RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_END_OF_FRAME);
    take(m);

    RDBHandler::addPackage(m, 3.0, 12, RDB_PKG_ID_START_OF_FRAME);
    const unsigned pointSize = sizeof(RDB_POINT_t);
    // The last argument reserves room behind the record for two points, and noDataPoints must then
    // say 2 as well. Each returned pointer is filled in before the next addPackage, because that
    // call takes m by reference and can replace the message.
    auto* rm = RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_ROADMARK, 1, false, 2 * pointSize);
    put<uint16_t>(rm, offsetof(RDB_ROADMARK_t, noDataPoints), 2);
    // The sizes have to agree: 2 x 2 pixels of 3 bytes are 12 bytes, which is both the room
    // reserved here and the imgSize set below.
    auto* img = RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_IMAGE, 1, false, 12);
    put<uint16_t>(img, offsetof(RDB_IMAGE_t, width), 2);
    put<uint16_t>(img, offsetof(RDB_IMAGE_t, height), 2);
    put<uint8_t>(img, offsetof(RDB_IMAGE_t, pixelSize), 3);
    put<uint8_t>(img, offsetof(RDB_IMAGE_t, pixelFormat), RDB_PIX_FORMAT_RGB8);
    put<uint32_t>(img, offsetof(RDB_IMAGE_t, imgSize), 12);
    // Room for two phases of 8 bytes; noPhases is set to 2 and dataSize to 16 to match. Both
    // fields lie in the extended part, hence the sum of two offsets.
    auto* tl = RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_TRAFFIC_LIGHT, 1, true, 2 * 8);
    put<uint16_t>(tl, offsetof(RDB_TRAFFIC_LIGHT_t, ext) + offsetof(RDB_TRAFFIC_LIGHT_EXT_t, noPhases), 2);
    put<uint32_t>(tl, offsetof(RDB_TRAFFIC_LIGHT_t, ext) + offsetof(RDB_TRAFFIC_LIGHT_EXT_t, dataSize), 16);
    auto* tr = RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_TRAJECTORY, 1, false, 3 * pointSize);
    put<uint16_t>(tr, offsetof(RDB_TRAJECTORY_t, noDataPoints), 3);
    RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_SENSOR_OBJECT, 2);
    RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_DRIVER_CTRL, 1);
    RDBHandler::addCustomPackage(m, 0, 0, 12050, 2, 10);
    RDBHandler::addPackage(m, 0, 0, RDB_PKG_ID_END_OF_FRAME);
    take(m);
    return out;
}

/// Segments of two and three buffers, with messages published for reader bit 0x2.
std::vector<std::vector<unsigned char>> shmSegments(const std::vector<std::vector<unsigned char>>& msgs)
{
    std::vector<std::vector<unsigned char>> out;
    for (unsigned int buffers : {2u, 3u}) {
        // Words instead of bytes give the segment the alignment of its 32-bit fields. The 2048
        // here, in shmConfigure and in the copy at the end must stay the same.
        std::vector<uint32_t> seg(2048 / 4);
        RDBHandler shm;
        shm.shmConfigure(seg.data(), buffers, 2048);
        int last = -1;
        // Publishes one message fewer than there are buffers: the first message with two buffers,
        // the first two with three.
        for (size_t i = 0; i + 1 < buffers && i < msgs.size(); ++i) {
            // Rounds up to whole words, so 50 bytes take 13 words. The copy is aligned and may be
            // written to, while msgs is const.
            std::vector<uint32_t> copy((msgs[i].size() + 3) / 4);
            std::memcpy(copy.data(), msgs[i].data(), msgs[i].size());
            shm.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(copy.data()), 0x2, last, 0.0);
        }
        const unsigned char* b = reinterpret_cast<unsigned char*>(seg.data());
        out.emplace_back(b, b + 2048);
    }
    return out;
}

/// Element records with pixels of every format the conversions know.
std::vector<std::vector<unsigned char>> imageElements()
{
    struct Format
    {
        uint8_t code;
        uint8_t pixelSize;
    };
    // Pairs of a format code and its bytes per pixel. The second number sets the size of the pixel
    // data, so a wrong one would give an element whose imgSize does not fit its format.
    const Format formats[] = {{9, 1},  {11, 1}, {12, 12}, {14, 4},  {20, 4},
                              {29, 2}, {33, 4}, {39, 3},  {47, 12}, {53, 4}};
    std::vector<std::vector<unsigned char>> out;
    for (const Format& f : formats) {
        const uint16_t w = 4, h = 3;
        RDB_IMAGE_t rec;
        std::memset(&rec, 0, sizeof rec);
        rec.id = f.code;
        rec.width = w;
        rec.height = h;
        rec.pixelSize = f.pixelSize;
        rec.pixelFormat = f.code;
        // 4 x 3 pixels: 12 bytes at one byte per pixel, 144 at twelve.
        rec.imgSize = uint32_t(w) * h * f.pixelSize;
        std::vector<unsigned char> e(sizeof rec + rec.imgSize);
        std::memcpy(e.data(), &rec, sizeof rec);
        // Fills the pixels with a pattern that wraps at 256: 0, 37, 74, up to 222, then 259
        // becomes 3.
        for (size_t i = 0; i < rec.imgSize; ++i)
            e[sizeof rec + i] = static_cast<unsigned char>(i * 37);
        // For these codes the byte pattern is replaced by floats that rise by 0.25 per value:
        // offset 4 gives 0.25, offset 140 gives 8.75. Their pixel sizes are multiples of four, so
        // no pattern bytes remain.
        if (f.code == 12 || f.code == 14 || f.code == 33 || f.code == 47) {
            for (size_t i = 0; i + 4 <= rec.imgSize; i += 4)
                put<float>(e.data(), sizeof rec + i, float(i) / 16.0f);
        }
        out.push_back(e);
    }
    return out;
}

bool writePng(const std::string& path)
{
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The order matters. setjmp works on the png struct, so it is reached only when both structs
    // exist, and it has to run before the write calls, because libpng's default error handling
    // jumps back here with a non-zero value.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    const unsigned w = 5, h = 4;
    png_init_io(png, fp);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(3 * w);
    // Rows are 15 bytes, three for each of five pixels. The last byte of the last row is 150 + 280
    // = 430, cut to 174.
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned i = 0; i < row.size(); ++i)
            row[i] = static_cast<unsigned char>((y * 50 + i * 20) & 0xff);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(fp) == 0;
}

} // namespace

// Returns 2 for a wrong call, 1 when some seed failed and 0 otherwise. Because ok is joined with
// &=, a failure does not keep the later seeds from being made.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // The empty name comes first because mkdir makes one level at a time; the parent of the root
    // must exist already. Results are ignored so that a second run works on existing directories,
    // and a directory that is really missing shows up when writeFile fails. The last two are
    // created without the recording code too and then stay empty.
    for (const char* sub :
         {"", "/rdb_parse", "/rdb_shm", "/rgbe_read", "/image_convert", "/scp_package", "/net_package",
          "/com_receive", "/command_text", "/recording_read", "/tool_stream"})
        mkdir((root + sub).c_str(), 0755);
    bool ok = true;

    const auto msgs = rdbMessages();
    for (size_t i = 0; i < msgs.size(); ++i)
        ok &= writeFile(root + "/rdb_parse/msg" + std::to_string(i), msgs[i].data(), msgs[i].size());
    const auto segs = shmSegments(msgs);
    for (size_t i = 0; i < segs.size(); ++i)
        ok &= writeFile(root + "/rdb_shm/seg" + std::to_string(i), segs[i].data(), segs[i].size());
    const auto elems = imageElements();
    for (size_t i = 0; i < elems.size(); ++i)
        ok &= writeFile(root + "/image_convert/img" + std::to_string(i), elems[i].data(), elems[i].size());

    // RGBE: a flat file written by saveToHDRFile and a run-length encoded one.
    const unsigned w = 9, h = 3;
    // 9 x 3 pixels of three floats are 81 values, or 324 bytes, from 0 to 1.5. The RGBE format
    // run-length encodes scanlines of at least 8 pixels, so a width of 9 is enough for the second
    // file.
    std::vector<float> rgb(3 * w * h);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = float(i % 7) * 0.25f;
    Image hdr(w, h, 12, RDB_PIX_FORMAT_RGB32F, rgb.size() * sizeof(float),
              reinterpret_cast<const unsigned char*>(rgb.data()));
    hdr.setId(1);
    const std::string dir = root + "/rgbe_read";
    ok &= hdr.saveToHDRFile(dir + "/flat");
    if (FILE* fp = std::fopen((dir + "/rle.hdr").c_str(), "wb")) {
        Image::rgbe_header_info info;
        std::memset(&info, 0, sizeof info);
        info.valid = 0x07;
        std::strcpy(info.programtype, "RADIANCE");
        info.gamma = 2.2f;
        info.exposure = 0.5f;
        // The header has to go out before the pixels, as both calls write to the same stream in
        // turn.
        ok &= Image::RGBE_WriteHeader(fp, int(w), int(h), &info) == 0;
        ok &= Image::RGBE_WritePixels_RLE(fp, rgb.data(), int(w), int(h)) == 0;
        ok &= std::fclose(fp) == 0;
    } else {
        ok = false;
    }
    ok &= writePng(dir + "/rgb.png");

    // SCP: texts as they come, and the same texts as whole messages.
    const char* const texts[] = {
        ("<?xml version='1.0'?><Set><Player name='ego' id='0x1F'><Position x='1.5'/>text</Player>"
         "<!-- note --><Sensor type='radar'><Frustum near='0.1'/></Sensor></Set><Start/>"),
        "<TaskControl><RDB client='true' port='48190'/><Text>hello  world</Text></TaskControl>",
        "<!DOCTYPE scp><RealtimeMonitor enable='TRUE' verbose='1'><![CDATA[ raw ]]></RealtimeMonitor>",
    };
    Framework::ScpParser scp("seeds", nullptr);
    for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); ++i) {
        const std::string t = texts[i];
        ok &= writeFile(root + "/scp_package/text" + std::to_string(i), t.data(), t.size());
        size_t size = 0;
        // Gives a block that is released with free and stores its length in size. A null result is
        // recorded as a failure before writeFile could read it, and free accepts null.
        void* msg = scp.text2msg("taskControl", "moduleManager", t, size);
        ok &= msg && writeFile(root + "/scp_package/msg" + std::to_string(i), msg, size);
        std::free(msg);
    }
    // Text frames as a handler sends them: whole and in pieces, on the text path of
    // every text protocol; command texts alone.
    const std::vector<unsigned char> frames = textFrames();
    ok &= !frames.empty();
    for (unsigned char piece : {0, 1, 7}) {
        const auto v = prefixed({piece}, frames.data(), frames.size());
        ok &= writeFile(root + "/net_package/frames" + std::to_string(piece), v.data(), v.size());
    }
    for (unsigned char proto :
         {ComReceiveInput::vadoza, ComReceiveInput::gsi, ComReceiveInput::kwp, ComReceiveInput::rdb}) {
        // The piece byte is the protocol number times 5, so by pieceSize the Vadoza stream arrives
        // whole and the GSI, KWP and RDB streams in pieces of 15, 30 and 45 bytes.
        const auto v =
            ComReceiveInput::encode(static_cast<ComReceiveInput::Framing>(proto), false,
                                    static_cast<unsigned char>(proto * 5), frames.data(), frames.size());
        ok &= writeFile(root + "/com_receive/text" + std::to_string(proto), v.data(), v.size());
    }
    const auto cmds = commandTexts();
    for (size_t i = 0; i < cmds.size(); ++i) {
        // The first byte is the length of the delimiter set. For the second command it is 2, so
        // the comma and bracket form the set. For the others it is 0, the set is empty and the
        // same two characters stand at the start of the text.
        const auto v =
            prefixed({static_cast<unsigned char>(i == 1 ? 2 : 0), ',', ')'}, cmds[i].data(), cmds[i].size());
        ok &= writeFile(root + "/command_text/cmd" + std::to_string(i), v.data(), v.size());
    }

    // Binary framings: RDB messages and SCP packages as the library makes them, on
    // the magic path (protocol 5; with debug reports and in pieces too), the SCP
    // path (4), behind a SUMO length (6), behind a TALVEN header (7) and raw (8).
    std::vector<unsigned char> binary;
    // All RDB messages back to back; the SCP package is added below, so the magic seeds switch
    // from one kind to the other within one stream.
    for (const auto& m : msgs)
        binary.insert(binary.end(), m.begin(), m.end());
    {
        size_t size = 0;
        void* msg = scp.text2msg("taskControl", "moduleManager", texts[1], size);
        ok &= msg != nullptr;
        if (msg) {
            const unsigned char* b = static_cast<const unsigned char*>(msg);
            const auto v = ComReceiveInput::encode(ComReceiveInput::scp, false, 0, msg, size);
            ok &= writeFile(root + "/com_receive/scp", v.data(), v.size());
            binary.insert(binary.end(), b, b + size);
        }
#ifdef SORVEK_FUZZ_RECORDINGS
        if (msg) {
            // The RDB messages come first and the SCP package last. recordingSeeds mislabels the
            // first entry, so its mismatch row is an RDB message called "scp".
            std::vector<std::pair<bool, std::vector<unsigned char>>> recorded;
            for (const auto& m : msgs)
                recorded.emplace_back(false, m);
            const unsigned char* b = static_cast<const unsigned char*>(msg);
            recorded.emplace_back(true, std::vector<unsigned char>(b, b + size));
            ok &= recordingSeeds(root + "/recording_read", recorded);
            // The same messages as one stream, whole and in pieces.
            for (unsigned char piece : {0, 5}) {
                std::vector<unsigned char> stream = {piece};
                for (const auto& m : recorded)
                    stream.insert(stream.end(), m.second.begin(), m.second.end());
                ok &= writeFile(root + "/tool_stream/stream" + std::to_string(piece), stream.data(),
                                stream.size());
            }
        }
#endif
        std::free(msg);
    }
    // Without debug the stream arrives whole and the file is magic5. With debug the first byte is
    // 5 plus 16 and the stream comes in pieces of 33 bytes, giving magic21.
    for (const bool debug : {false, true}) {
        const auto v = ComReceiveInput::encode(ComReceiveInput::magic, debug, debug ? 11 : 0, binary.data(),
                                               binary.size());
        ok &= writeFile(root + "/com_receive/magic" + std::to_string(v[ComReceiveInput::kProtocolByte]),
                        v.data(), v.size());
    }
    if (!msgs.empty()) {
        const auto& m = msgs[0];
        // SUMO: a big-endian total length, itself included, before the message.
        std::vector<unsigned char> sumoStream;
        const uint32_t total = static_cast<uint32_t>(m.size() + Com::Framing::kSumoHeaderSize);
        // The first byte takes the highest bits and the last the lowest, so a total of 300 ends in
        // 1, 44. The shift must stay below the 32 bits of total, which limits the header to four
        // bytes.
        for (size_t i = 0; i < Com::Framing::kSumoHeaderSize; ++i)
            sumoStream.push_back(
                static_cast<unsigned char>(total >> (8 * (Com::Framing::kSumoHeaderSize - 1 - i))));
        sumoStream.insert(sumoStream.end(), m.begin(), m.end());
        const auto sumo =
            ComReceiveInput::encode(ComReceiveInput::sumo, false, 0, sumoStream.data(), sumoStream.size());
        ok &= writeFile(root + "/com_receive/sumo", sumo.data(), sumo.size());
        // TALVEN: its header with opcode 5 and the message as its data.
        std::vector<unsigned char> talvenStream(Com::Framing::kTalvenHeaderSize, 0);
        put(talvenStream.data(), offsetof(Com::Framing::TalvenHeader, opcode), int32_t(5));
        // Counts the message alone, unlike the SUMO total, which includes its header. The explicit
        // int32_t makes put write exactly four bytes; the rest of the header stays zero.
        put(talvenStream.data(), offsetof(Com::Framing::TalvenHeader, len), int32_t(m.size()));
        talvenStream.insert(talvenStream.end(), m.begin(), m.end());
        // Piece byte 3 delivers nine bytes at a time, so the frame has to be joined from several
        // reads.
        const auto talven = ComReceiveInput::encode(ComReceiveInput::talven, false, 3, talvenStream.data(),
                                                    talvenStream.size());
        ok &= writeFile(root + "/com_receive/talven", talven.data(), talven.size());
        const auto raw = ComReceiveInput::encode(ComReceiveInput::raw, false, 0, m.data(), m.size());
        ok &= writeFile(root + "/com_receive/raw", raw.data(), raw.size());
    }

    if (!ok)
        std::fprintf(stderr, "fuzz_make_seeds: some seeds could not be written\n");
    return ok ? 0 : 1;
}
