// The C++ side of the Python package's tests: composes and parses RDB messages with
// the library's RDBHandler and writes and reads shared memory with its writer and
// RDBShmReader, so that the tests check the Python side against the library itself.
//
//   sorvek_python_peer compose FILE          a frame of several packages into FILE
//   sorvek_python_peer parse FILE            the elements the handler hands out, one per line
//   sorvek_python_peer shm-write KEY COUNT   COUNT frames into a new segment (mask 0x2)
//   sorvek_python_peer shm-read KEY COUNT    COUNT messages of segment KEY (reader bits 0x2)

#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "qzRDBIcd.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kReaderBit = 0x2;
constexpr unsigned long kSegmentSize = 1u << 20;

/// Prints what the handler hands to the overloads the tests look at.
class Printer : public Framework::RDBHandler
{
public:
    void parseStartOfFrame(const double& simTime, const unsigned int& simFrame) override
    {
        std::printf("start frame=%u time=%.3f\n", simFrame, simTime);
    }
    void parseEndOfFrame(const double&, const unsigned int& simFrame) override
    {
        std::printf("end frame=%u\n", simFrame);
    }
    void parseEntry(RDB_OBJECT_STATE_t* s, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short& flags, const unsigned int&, const unsigned int&) override
    {
        const bool ext = (flags & RDB_PKG_FLAG_EXTENDED) != 0;
        std::printf("state id=%u name=%s x=%.3f y=%.3f h=%.3f", s->base.id, s->base.name, s->base.pos.x,
                    s->base.pos.y, s->base.pos.h);
        if (ext)
            std::printf(" speed=%.3f dist=%.3f", s->ext.speed.x, s->ext.traveledDist);
        std::printf("\n");
    }
    void parseEntry(RDB_WHEEL_t* w, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short&, const unsigned int&, const unsigned int&) override
    {
        std::printf("wheel player=%u id=%u radius=%.3f\n", w->base.playerId, w->base.id,
                    w->base.radiusStatic);
    }
    void parseEntry(RDB_IMAGE_t* img, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short&, const unsigned int&, const unsigned int&) override
    {
        std::printf("image id=%u %ux%u size=%u pixels=", img->id, img->width, img->height, img->imgSize);
        const unsigned char* px = reinterpret_cast<const unsigned char*>(img + 1);
        for (unsigned int i = 0; i < img->imgSize; ++i)
            std::printf("%02x", px[i]);
        std::printf("\n");
    }
};

std::vector<char> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Start of frame, three extended object states, two wheels in base form, an image of
/// 2 x 2 RGB pixels, a custom package of 56 bytes and end of frame.
void composeFrame(Framework::RDBHandler& h, unsigned int frame, double simTime)
{
    h.initMsg();
    h.addPackage(simTime, frame, RDB_PKG_ID_START_OF_FRAME);
    auto* states =
        static_cast<RDB_OBJECT_STATE_t*>(h.addPackage(simTime, frame, RDB_PKG_ID_OBJECT_STATE, 3, true));
    for (unsigned int i = 0; i < 3; ++i) {
        RDB_OBJECT_STATE_t s{};
        s.base.id = i + 1;
        std::snprintf(s.base.name, sizeof(s.base.name), "car%u", i + 1);
        s.base.pos.x = 1.5 * (i + 1) + frame;
        s.base.pos.y = -2.0 * i;
        s.base.pos.h = 0.25f * i;
        s.base.geo.dimX = 4.5f;
        s.ext.speed.x = 10.0 * (i + 1);
        s.ext.traveledDist = 100.0f + i;
        std::memcpy(&states[i], &s, sizeof(s));
    }
    auto* wheels = static_cast<RDB_WHEEL_BASE_t*>(h.addPackage(simTime, frame, RDB_PKG_ID_WHEEL, 2, false));
    for (unsigned int i = 0; i < 2; ++i) {
        RDB_WHEEL_BASE_t w{};
        w.playerId = 1;
        w.id = static_cast<uint8_t>(i);
        w.radiusStatic = 0.3f + 0.01f * i;
        std::memcpy(&wheels[i], &w, sizeof(w));
    }
    auto* img = static_cast<unsigned char*>(h.addPackage(simTime, frame, RDB_PKG_ID_IMAGE, 1, false, 12));
    RDB_IMAGE_t image{};
    image.id = 7;
    image.width = 2;
    image.height = 2;
    image.pixelSize = 24;
    image.imgSize = 12;
    std::memcpy(img, &image, sizeof(image));
    for (unsigned int i = 0; i < 12; ++i)
        img[sizeof(image) + i] = static_cast<unsigned char>(i * 17);
    auto* custom =
        static_cast<unsigned char*>(h.addCustomPackage(simTime, frame, RDB_PKG_ID_CUSTOM_LOOK_AHEAD, 1, 56));
    for (unsigned int i = 0; i < 56; ++i)
        custom[i] = static_cast<unsigned char>(255 - i);
    h.addPackage(simTime, frame, RDB_PKG_ID_END_OF_FRAME);
}

/// A frame of one base-form object state whose id is the frame number.
void composeSmallFrame(Framework::RDBHandler& h, unsigned int frame)
{
    h.initMsg();
    h.addPackage(frame * 0.01, frame, RDB_PKG_ID_START_OF_FRAME);
    auto* s =
        static_cast<RDB_OBJECT_STATE_BASE_t*>(h.addPackage(frame * 0.01, frame, RDB_PKG_ID_OBJECT_STATE));
    RDB_OBJECT_STATE_BASE_t state{};
    state.id = frame;
    state.pos.x = frame * 0.5;
    std::memcpy(s, &state, sizeof(state));
    h.addPackage(frame * 0.01, frame, RDB_PKG_ID_END_OF_FRAME);
}

int shmWrite(unsigned int key, unsigned int count)
{
    Framework::ShdMem segment(key, kSegmentSize, true);
    if (!segment.getStart())
        return 1;
    Framework::RDBHandler shm;
    shm.shmConfigure(segment.getStart(), 2, segment.getSize());
    shm.shmSetAddress(segment.getStart(), segment.getSize());
    shm.shmHdrUpdate();
    std::printf("ready\n");
    std::fflush(stdout);
    Framework::RDBHandler msg;
    int last = -1;
    for (unsigned int i = 1; i <= count; ++i) {
        composeSmallFrame(msg, i);
        if (!shm.shmWriteMsg(msg.getMsg(), kReaderBit, last, 30.0)) {
            std::fprintf(stderr, "write %u: %s\n", i,
                         Framework::RDBHandler::shmResultName(shm.shmLastResult()));
            segment.destroy();
            return 1;
        }
    }
    // The last frames stay readable until the reader has released both buffers.
    for (int waited = 0; waited < 3000 && (shm.shmBufferGetFlags(0) != 0 || shm.shmBufferGetFlags(1) != 0);
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("wrote %u\n", count);
    segment.destroy();
    return 0;
}

int shmRead(unsigned int key, unsigned int count)
{
    Framework::ShdMem segment(key, 0, false);
    if (!segment.getStart()) {
        std::fprintf(stderr, "no segment 0x%x\n", key);
        return 1;
    }
    Framework::RDBShmReader reader(segment.getStart(), segment.getSize(), kReaderBit);
    Printer printer;
    unsigned int got = 0;
    while (got < count) {
        const int n = reader.read(
            [&](RDB_MSG_t* m) {
                printer.parseMessage(m);
                ++got;
            },
            30.0);
        if (n < 0) {
            std::fprintf(stderr, "read: %s\n", Framework::RDBHandler::shmResultName(reader.lastResult()));
            return 1;
        }
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "compose" && argc == 3) {
        Framework::RDBHandler h;
        composeFrame(h, 42, 2.5);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(h.getMsg()), h.getMsgTotalSize());
        return out ? 0 : 1;
    }
    if (cmd == "parse" && argc == 3) {
        std::vector<char> data = readFile(argv[2]);
        // parseMessage reads the header through RDB_MSG_t: an aligned copy.
        std::vector<uint64_t> aligned((data.size() + 7) / 8 + 1);
        std::memcpy(aligned.data(), data.data(), data.size());
        Printer printer;
        printer.parseMessage(reinterpret_cast<RDB_MSG_t*>(aligned.data()));
        return 0;
    }
    if (cmd == "shm-write" && argc == 4)
        return shmWrite(unsigned(std::strtoul(argv[2], nullptr, 0)),
                        unsigned(std::strtoul(argv[3], nullptr, 0)));
    if (cmd == "shm-read" && argc == 4)
        return shmRead(unsigned(std::strtoul(argv[2], nullptr, 0)),
                       unsigned(std::strtoul(argv[3], nullptr, 0)));
    std::fprintf(stderr, "usage: sorvek_python_peer compose|parse FILE | shm-write|shm-read KEY COUNT\n");
    return 2;
}
