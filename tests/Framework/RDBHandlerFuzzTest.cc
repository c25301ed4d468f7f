// Robustness of the RDB handler against damaged messages: a few thousand deterministic
// mutations of a message that carries every package, parsed, searched, extended and
// printed in all forms. Run under the sanitizers, any read outside the message fails.

#include "RDBHandler.hh"

#include "Framework/RdbTestSupport.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Framework::RDBHandler;
using RdbTest::hdrOf;
using RdbTest::MsgPtr;
using SorvekTest::StderrCapture;

namespace {

/// Variable data (bytes behind the record) of the packages that carry some.
struct Trailing
{
    unsigned int pkgId;
    bool ext;
    unsigned long bytes;
};

// Draws one generator value per byte, so the number of bytes filled also decides what every later
// draw from the same generator yields.
void fillRandom(unsigned char* p, size_t n, std::mt19937& rng)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<unsigned char>(rng());
}

// The type argument sets how many bytes are written, so callers name it. Copying bytes keeps the
// write valid at offsets that are not aligned for T.
template <class T> void put(unsigned char* p, size_t off, T v)
{
    std::memcpy(p + off, &v, sizeof v);
}

/// A frame with two elements of every known package, random contents, and counts in the
/// records that match their variable data.
std::vector<unsigned char> makeSample(std::mt19937& rng)
{
    MsgPtr m;
    RDBHandler::addPackage(m.msg, 10.0, 500, RDB_PKG_ID_START_OF_FRAME);
    const unsigned int plain[] = {3,  4,  5,  6,  8,  9,  10, 11, 12,    13,    14,   16, 17,
                                  18, 19, 20, 21, 23, 24, 25, 26, 28,    29,    32,   35, 36,
                                  38, 40, 41, 42, 43, 44, 45, 46, 10000, 10001, 10005};
    for (unsigned int id : plain) {
        for (bool ext : {false, true}) {
            // A package whose two forms have the same size is added once, in the base form only.
            if (ext && RDBHandler::pkgId2size(id, true) == RDBHandler::pkgId2size(id, false))
                continue;
            const unsigned long size = RDBHandler::pkgId2size(id, ext);
            auto* e = static_cast<unsigned char*>(RDBHandler::addPackage(m.msg, 0, 0, id, 2, ext));
            fillRandom(e, 2 * size, rng);
        }
    }
    // Adds two elements and returns the first; the second starts one record size plus the trailing
    // size further on. The random fill covers the whole of both, so the counts must be written
    // after this call or they would be lost.
    auto add = [&](unsigned int id, bool ext, unsigned long trailing) {
        auto* e = static_cast<unsigned char*>(RDBHandler::addPackage(m.msg, 0, 0, id, 2, ext, trailing));
        const unsigned long size = RDBHandler::pkgId2size(id, ext) + trailing;
        fillRandom(e, 2 * size, rng);
        return e;
    };
    // The second pass begins behind the last package of the first, so each of these packages
    // appears in two separate entries of the frame.
    for (int i = 0; i < 2; ++i) {
        const size_t n = 2;
        unsigned char* e = add(RDB_PKG_ID_ROADMARK, false, n * 28) + 0;
        // The record takes 76 bytes and its 2 points 56, so the second element starts at 132; both
        // get the count 2 at their offset 66.
        put<uint16_t>(e, 66, n), put<uint16_t>(e + 76 + n * 28, 66, n);
        e = add(RDB_PKG_ID_TRAJECTORY, false, 3 * 28);
        put<uint16_t>(e, 14, 3), put<uint16_t>(e + 32 + 3 * 28, 14, 3);
        e = add(RDB_PKG_ID_TRAFFIC_LIGHT, true, 2 * 8);
        // The extended record takes 28 bytes and its variable data 16, which puts the second
        // element 44 bytes after the first. Both announce 2 phases and 16 bytes.
        for (unsigned char* t : {e, e + 28 + 16})
            put<uint16_t>(t, 20, 2), put<uint32_t>(t, 24, 16);
        for (unsigned int img : {RDB_PKG_ID_IMAGE, RDB_PKG_ID_LIGHT_MAP}) {
            e = add(img, false, 12);
            // Each element is a 32 byte record with 12 bytes of data, hence the step of 44. The
            // announced size of 12 must equal the trailing size passed to add, or the sample would
            // already be damaged.
            for (unsigned char* t : {e, e + 44})
                put<uint16_t>(t, 4, 2), put<uint16_t>(t, 6, 2), put<uint32_t>(t, 12, 12);
        }
        e = add(RDB_PKG_ID_OCCLUSION_MATRIX, false, 16);
        for (unsigned char* t : {e, e + 48})
            put<uint16_t>(t, 4, 2), put<uint16_t>(t, 6, 2), put<uint8_t>(t, 8, 32), put<uint32_t>(t, 12, 16);
        e = add(RDB_PKG_ID_TONE_MAPPING, false, 8);
        put<uint32_t>(e, 8, 8), put<uint32_t>(e + 36, 8, 8);
        e = add(RDB_PKG_ID_SCP, false, 20);
        put<uint32_t>(e, 132, 20), put<uint32_t>(e + 156, 132, 20);
        e = add(RDB_PKG_ID_PROXY, false, 8);
        put<uint32_t>(e, 28, 8), put<uint32_t>(e + 40, 28, 8);
        e = add(RDB_PKG_ID_PED_ANIMATION, false, 12);
        put<uint32_t>(e, 64, 12), put<uint32_t>(e + 80, 64, 12);
    }
    // Three elements of 10 bytes each, hence the 30 bytes filled below. The undamaged test expects
    // one unhandled line for each of the three.
    auto* c = static_cast<unsigned char*>(RDBHandler::addCustomPackage(m.msg, 0, 0, 12050, 3, 10));
    fillRandom(c, 30, rng);
    RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_END_OF_FRAME);
    const unsigned char* b = reinterpret_cast<unsigned char*>(m.msg);
    // The copy is exactly header plus data long, so the size of the vector is the total that
    // mutate reckons its offsets from.
    return std::vector<unsigned char>(b, b + RDB_MSG_HDR_t(m.msg->hdr).headerSize + m.msg->hdr.dataSize);
}

/// Reads all variable data that each element announces, as a module that trusts the
/// counts would, and checks that an element handed over in place never claims to
/// reach beyond the message.
class TrustingReader : public RDBHandler
{
public:
    // Bounds of the block being parsed, to be set before parseMessage. While both are null, check
    // still reads and counts but compares no element with them.
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    // Adding every byte up makes the reads real, so that a sanitizer can see one that leaves the
    // block.
    unsigned long sum = 0;
    unsigned long elements = 0;

    void check(const void* d, size_t bytes)
    {
        ++elements;
        const unsigned char* p = static_cast<const unsigned char*>(d);
        for (size_t i = 0; i < bytes; ++i)
            sum += p[i];
        // An element that starts outside the block was handed over as a copy, so its end cannot be
        // compared with the message; for that one only the reads themselves count.
        if (p >= begin && p < end) {
            EXPECT_LE(p + bytes, end) << "element claims data beyond the message";
        }
    }
    // Frame marks and entry headers are ignored, so that elements counts nothing but records
    // passed to parseEntry.
    void parseStartOfFrame(const double&, const unsigned int&) override {}
    void parseEndOfFrame(const double&, const unsigned int&) override {}
    void parseMessageEntryInfo(const double&, const unsigned int&, const unsigned short&,
                               const unsigned short&, const unsigned int&, const unsigned int&) override
    {
    }
// Makes one parseEntry overload for the record type. EXTRA is the full number of bytes to read,
// the record included, and may use d and fl; the cast to void keeps the overloads that ignore fl
// free of warnings.
#define TRUST(RECORD, EXTRA)                                                                                 \
    void parseEntry(RECORD* d, const double&, const unsigned int&, const unsigned short&,                    \
                    const unsigned short& fl, const unsigned int&, const unsigned int&) override             \
    {                                                                                                        \
        (void)fl;                                                                                            \
        check(d, (EXTRA));                                                                                   \
    }
    // Records with variable data are read as far as their own count says, here 76 + 2 * 28 = 132
    // bytes in the sample. For records with two forms, bit 0 of fl selects the extended size;
    // without it only the base part is read, since nothing more need be there.
    TRUST(RDB_ROADMARK_t, sizeof *d + d->noDataPoints * sizeof(RDB_POINT_t))
    TRUST(RDB_TRAJECTORY_t, sizeof *d + d->noDataPoints * sizeof(RDB_POINT_t))
    TRUST(RDB_TRAFFIC_LIGHT_t,
          (fl & 1) ? sizeof *d + d->ext.dataSize + 0 * d->ext.noPhases : sizeof(RDB_TRAFFIC_LIGHT_BASE_t))
    TRUST(RDB_IMAGE_t, sizeof *d + d->imgSize)
    TRUST(RDB_FUNCTION_t, sizeof *d + d->dataSize)
    TRUST(RDB_SCP_t, sizeof *d + d->dataSize)
    TRUST(RDB_PROXY_t, sizeof *d + d->dataSize)
    TRUST(RDB_PED_ANIMATION_t, sizeof *d + d->dataSize)
    TRUST(RDB_OBJECT_STATE_t, (fl & 1) ? sizeof *d : sizeof d->base)
    TRUST(RDB_WHEEL_t, (fl & 1) ? sizeof *d : sizeof d->base)
    TRUST(RDB_GEOMETRY_t, sizeof *d)
    TRUST(RDB_COORD_SYSTEM_t, sizeof *d)
    TRUST(RDB_COORD_t, sizeof *d)
    TRUST(RDB_ROAD_POS_t, sizeof *d)
    TRUST(RDB_LANE_INFO_t, sizeof *d)
    TRUST(RDB_OBJECT_CFG_t, sizeof *d)
    TRUST(RDB_VEHICLE_SYSTEMS_t, sizeof *d)
    TRUST(RDB_VEHICLE_SETUP_t, sizeof *d)
    TRUST(RDB_SENSOR_STATE_t, sizeof *d)
    TRUST(RDB_SENSOR_OBJECT_t, sizeof *d)
    TRUST(RDB_CAMERA_t, sizeof *d)
    TRUST(RDB_CONTACT_POINT_t, sizeof *d)
    TRUST(RDB_TRAFFIC_SIGN_t, sizeof *d)
    TRUST(RDB_ROAD_STATE_t, sizeof *d)
    TRUST(RDB_ENVIRONMENT_t, sizeof *d)
    TRUST(RDB_TRIGGER_t, sizeof *d)
    TRUST(RDB_DRIVER_CTRL_t, sizeof *d)
    TRUST(RDB_SYNC_t, sizeof *d)
    TRUST(RDB_DRIVER_PERCEPTION_t, sizeof *d)
    TRUST(RDB_ROAD_QUERY_t, sizeof *d)
    TRUST(RDB_POINT_t, sizeof *d)
    TRUST(RDB_CUSTOM_SCORING_t, sizeof *d)
    TRUST(RDB_DYN_2_STEER_t, sizeof *d)
    TRUST(RDB_STEER_2_DYN_t, sizeof *d)
    TRUST(RDB_MOTION_SYSTEM_t, sizeof *d)
    TRUST(RDB_FREESPACE_t, sizeof *d)
    TRUST(RDB_DYN_EL_SWITCH_t, sizeof *d)
    TRUST(RDB_DYN_EL_DOF_t, sizeof *d)
    TRUST(RDB_IG_FRAME_t, sizeof *d)
    TRUST(RDB_RT_PERFORMANCE_t, sizeof *d)
    TRUST(RDB_CUSTOM_OBJECT_CTRL_TRACK_t, sizeof *d)
    TRUST(RDB_RAY_t, sizeof *d)
    TRUST(RDB_SYMBOL_STATE_t, sizeof *d)
    TRUST(RDB_ENGINE_t, (fl & 1) ? sizeof *d : sizeof d->base)
    TRUST(RDB_DRIVETRAIN_t, (fl & 1) ? sizeof *d : sizeof d->base)
    TRUST(RDB_LIGHT_SOURCE_t, (fl & 1) ? sizeof *d : sizeof d->base)
#undef TRUST
};

/// One damage to the message, chosen by the generator.
void mutate(std::vector<unsigned char>& b, std::mt19937& rng)
{
    // The damage overwrites bytes in place and never changes the length of the vector, so repeated
    // calls see the same total. The offsets below rely on a total well above 28, because pick
    // divides by its argument and must not get 0.
    const size_t total = b.size();
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    // Includes values on and beside sizes that matter to a walk, such as 15, 16 and 17 around the
    // 16 byte entry header, and very large ones that make 32-bit sums wrap.
    const uint32_t edges[] = {0,  1,  4,  15,  16,  17,   24,         27,         28,    31,
                              32, 44, 76, 104, 208, 1104, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFF};
    switch (pick(6)) {
    case 0: // flip a byte behind the message header
        // Exactly one bit of the byte changes, since the mask is 1 shifted by 0 to 7.
        b[24 + pick(total - 24)] ^= static_cast<unsigned char>(1u << pick(8));
        break;
    case 1: // an edge value into a 32-bit word behind the message header
    {
        const uint32_t v = edges[pick(sizeof edges / sizeof edges[0])];
        // The highest start is total - 5, so all four bytes stay inside the vector. The word may
        // fall anywhere, across two fields as well.
        std::memcpy(&b[24 + pick(total - 28)], &v, 4);
        break;
    }
    case 2: // a small count into a 16-bit word
    {
        // One time in three the largest 16-bit value, otherwise 0 to 39.
        const uint16_t v = static_cast<uint16_t>(pick(3) == 0 ? 0xFFFF : pick(40));
        std::memcpy(&b[24 + pick(total - 26)], &v, 2);
        break;
    }
    case 3: // change a field of one entry header
    {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, b.data(), sizeof hdr);
        std::vector<size_t> entries;
        size_t pos = 24;
        // Collects the offsets of the entry headers by following their sizes, which earlier damage
        // may have changed. An offset is stored before its sizes are judged, so the header at
        // which the walk stops can be damaged again, and the list is not empty as long as one
        // header fits.
        while (pos + 16 <= total && entries.size() < 200) {
            uint32_t hs, ds;
            std::memcpy(&hs, &b[pos], 4);
            std::memcpy(&ds, &b[pos + 4], 4);
            entries.push_back(pos);
            // A header size of at least 16 makes the walk advance, and the 64-bit sum keeps huge
            // sizes from wrapping round to a small position.
            if (hs < 16 || uint64_t(pos) + hs + ds > total)
                break;
            pos += hs + ds;
        }
        const size_t e = entries[pick(entries.size())];
        // Fields 0 to 2 are the 32-bit words at offsets 0, 4 and 8 of the entry header; fields 3
        // and 4 are the 16-bit words at 12 and 14.
        const size_t field = pick(5);
        if (field < 3) {
            const uint32_t v = pick(2) ? edges[pick(sizeof edges / sizeof edges[0])] : uint32_t(rng() % 300);
            std::memcpy(&b[e + 4 * field], &v, 4);
        } else {
            const uint16_t v = static_cast<uint16_t>(field == 3 ? pick(50) : pick(4));
            std::memcpy(&b[e + 12 + 2 * (field - 3)], &v, 2);
        }
        break;
    }
    case 4: // another message header size, the total kept
    {
        const uint32_t hs[] = {0, 16, 23, 24, 28, 40};
        const uint32_t h = hs[pick(6)];
        // Header and data size still add up to the total: for a total of 1000, a header of 16
        // gives 984. What changes is where the first entry is looked for.
        const uint32_t d = uint32_t(total) - h;
        std::memcpy(&b[4], &h, 4);
        std::memcpy(&b[8], &d, 4);
        break;
    }
    default: // a smaller dataSize: the message ends early
    {
        const uint32_t d = uint32_t(pick(total - 24));
        std::memcpy(&b[8], &d, 4);
        break;
    }
    }
}

} // namespace

TEST(RDBHandlerFuzzTest, TheUndamagedSampleParsesAndPrintsWithoutComplaint)
{
    std::mt19937 rng(7);
    std::vector<unsigned char> sample = makeSample(rng);
    MsgPtr m;
    m.msg = static_cast<RDB_MSG_t*>(std::malloc(sample.size()));
    std::memcpy(m.msg, sample.data(), sample.size());
    TrustingReader r;
    r.begin = sample.data();
    r.end = sample.data() + sample.size();
    StderrCapture err;
    r.parseMessage(m.msg);
    // every record is consumed quietly; only the uninterpreted custom packages are named
    EXPECT_EQ(err.text(), "RDBHandler::parseMessageEntry: unhandled pkgId = 10005\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 10005\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 12050\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 12050\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 12050\n");
    // The packages with variable data give at most 10 kinds * 2 passes * 2 elements = 40, so
    // passing 80 needs the fixed-size records too.
    EXPECT_GT(r.elements, 80u);
    // Drops what the parsing wrote, so that the search below sees the output of the printer alone.
    err.clear();
    RDBHandler::printMessage(m.msg, true, false, true);
    const std::string csv = err.stop();
    EXPECT_EQ(csv.find("RDBHandler::"), std::string::npos) << "no diagnostics in a sound frame";
    EXPECT_EQ(csv.back(), '\n');
}

namespace {

/// Damages `rounds` copies of the sample and runs every walk, search, addition and
/// printer over them.
void damageAndHandle(unsigned int seed, int rounds)
{
    // One generator feeds the sample, the number of mutations and each mutation, so the seed fixes
    // the whole run. An added or removed draw anywhere changes all the damage after it, and may
    // change which diagnostics are reached.
    std::mt19937 rng(seed);
    const std::vector<unsigned char> sample = makeSample(rng);
    unsigned long handled = 0;
    // the damage must reach each of the checks at least once
    const std::vector<std::string> kinds = {"below 24",       "below 16",        "below its record size",
                                            "counts limited", "unhandled pkgId", "not added"};
    std::vector<bool> seen(kinds.size(), false);
    StderrCapture err;
    // the dumps are large: buffer the stream for the loop instead of one write per field
    static char buffer[1 << 16];
    std::fflush(stderr);
    // The buffer is static because the stream goes on using it until the second setvbuf after the
    // loop.
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    for (int round = 0; round < rounds; ++round) {
        std::vector<unsigned char> b = sample;
        // One to six mutations, each applied to the result of the one before.
        const int damage = 1 + int(rng() % 6);
        for (int i = 0; i < damage; ++i)
            mutate(b, rng);
        // a block that ends with the message, so that the address sanitizer sees every
        // overrun; every other message sits at an address that is 4 but not 8 aligned
        const size_t shift = (round % 2) ? 4 : 0;
        // The pointer from malloc is kept for free; the message itself starts at shift, and that
        // address must not be freed.
        std::unique_ptr<unsigned char, decltype(&std::free)> block(
            static_cast<unsigned char*>(std::malloc(b.size() + shift)), &std::free);
        unsigned char* const at = block.get() + shift;
        std::memcpy(at, b.data(), b.size());
        RDB_MSG_t* const msg = reinterpret_cast<RDB_MSG_t*>(at);

        TrustingReader reader;
        reader.begin = at;
        // This is the end of the allocated block, not the end that the damaged header announces.
        reader.end = at + b.size();
        reader.parseMessage(msg);
        handled += reader.elements;

        RDBHandler printer;
        // Four ways of handling the message take turns. Cases 1 and 3 fall on odd rounds and so
        // get the shifted address, cases 0 and 2 the unshifted one. Within case 1 the third
        // argument alternates: true in rounds 1 and 9, false in round 5.
        switch (round % 4) {
        case 0:
            printer.parseMessage(msg);
            break;
        case 1:
            RDBHandler::printMessage(msg, true, round % 8 == 1);
            break;
        case 2:
            RDBHandler::printMessage(msg, true, false, true);
            break;
        default:
            RDBHandler::printMessage(msg, true, false, false, true);
            break;
        }
        for (unsigned int id : {1u, 7u, 9u, 22u, 27u, 34u, 39u, 12050u}) {
            unsigned int n = 0;
            // The result is not used; the call is there for the reads its search makes.
            RDBHandler::getEntryHdr(msg, id, round % 2 == 0);
            if (unsigned char* first =
                    static_cast<unsigned char*>(RDBHandler::getFirstEntry(msg, id, n, round % 2 == 0))) {
                EXPECT_GE(first, at);
                // A pointer equal to the end of the block is accepted.
                EXPECT_LE(first, at + b.size());
            }
        }
        // adding to a damaged message either refuses or appends behind the message's data
        MsgPtr m;
        // The addition needs room beyond the message and may replace the block, so it works on a
        // copy with its own owner and leaves the block above alone.
        m.msg = static_cast<RDB_MSG_t*>(std::malloc(b.size()));
        std::memcpy(m.msg, b.data(), b.size());
        // The sizes are copied now because the addition changes the header.
        const RDB_MSG_HDR_t before = hdrOf(m.msg);
        if (RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_WHEEL, 1, true)) {
            const RDB_MSG_HDR_t hdr = hdrOf(m.msg);
            // A new entry adds its 16 byte header and one extended wheel record of 104 bytes, 120
            // in all. The sums are 64-bit since damaged 32-bit sizes could wrap.
            EXPECT_EQ(uint64_t(hdr.headerSize) + hdr.dataSize,
                      uint64_t(before.headerSize) + before.dataSize + 16 + 104);
        }
        // The captured text is searched and dropped every 50 rounds, which keeps it small. The
        // last round is included for a count that is no multiple of 50, and seen keeps its hits
        // across the clearing.
        if (round % 50 == 49 || round == rounds - 1) {
            const std::string out = err.text();
            for (size_t k = 0; k < kinds.size(); ++k)
                seen[k] = seen[k] || out.find(kinds[k]) != std::string::npos;
            err.clear();
        }
    }
    // Buffered text has to be written while the capture still runs, and before the stream goes
    // back to unbuffered output.
    std::fflush(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    err.stop();
    EXPECT_GT(handled, 0u);
    // Guards the test itself: if a diagnostic is reworded, or the mutations stop provoking it, the
    // run fails instead of quietly covering less.
    for (size_t k = 0; k < kinds.size(); ++k)
        EXPECT_TRUE(seen[k]) << "no damage reached: " << kinds[k];
}

} // namespace

// Two runs of a thousand messages each (separate tests, so that they run in parallel).
TEST(RDBHandlerFuzzTest, AThousandDamagedMessagesAreHandledWithinTheirBounds)
{
    // The fixed seed makes a failing round come back in every run.
    damageAndHandle(20261222, 1000);
}

TEST(RDBHandlerFuzzTest, AnotherThousandDamagedMessagesAreHandledWithinTheirBounds)
{
    damageAndHandle(4711, 1000);
}
