/*
 * Checks the entry structure of an RDB message and turns its object states into DDS samples.
 * checkRdbEntries must have accepted a message before readObjectStates sees it, because the walk
 * over the entries there follows the sizes in the headers without checking them again. Each
 * sample's name points into a string kept beside it in the output vector, so the samples hold only
 * as long as that vector is left unchanged.
 */
#include "RdbContent.hh"

#include "RDBHandler.hh"
#include "qzRDBIcd.h"

#include <cstring>

namespace SorvekDds {

namespace {

/// Calls `visit(entryHeader, elements)` for every entry of a message whose entries
/// were checked; stops when `visit` returns false.
template <typename Visit> void forEachEntry(const uint8_t* data, size_t size, Visit visit)
{
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, data, sizeof(hdr));
    size_t at = hdr.headerSize;
    while (at + sizeof(RDB_MSG_ENTRY_HDR_t) <= size) {
        RDB_MSG_ENTRY_HDR_t entry;
        // Entries can begin at odd offsets, so the header is copied out instead of read in place.
        std::memcpy(&entry, data + at, sizeof(entry));
        if (!visit(entry, data + at + entry.headerSize))
            return;
        // The check demands a header size of at least the entry header, so each step moves
        // forward, even over an entry without data.
        at += size_t(entry.headerSize) + entry.dataSize;
    }
}

void copyCoord(const RDB_COORD_t& from, sorvek_msgs_msg_dds__Coord_& to)
{
    to.x_ = from.x;
    to.y_ = from.y;
    to.z_ = from.z;
    to.h_ = from.h;
    to.p_ = from.p;
    to.r_ = from.r;
}

} // namespace

bool checkRdbEntries(const uint8_t* data, size_t size, std::string& why)
{
    RDB_MSG_HDR_t hdr;
    // Must come first, as the copy below reads a whole header.
    if (size < sizeof(hdr)) {
        why = "shorter than its header";
        return false;
    }
    std::memcpy(&hdr, data, sizeof(hdr));
    // The sum is made in 64 bits so that two large 32-bit sizes cannot wrap round to a match. It
    // has to be exact: a header size of 24 with 100 bytes of data is accepted only for a message
    // of 124 bytes. A header longer than the known struct is allowed.
    if (hdr.headerSize < sizeof(hdr) || uint64_t(hdr.headerSize) + hdr.dataSize != size) {
        why = "header sizes do not match the message";
        return false;
    }
    uint64_t at = hdr.headerSize;
    unsigned index = 0;
    while (at < size) {
        const std::string which = "entry " + std::to_string(index);
        // `at` is below `size` here, so the subtraction cannot wrap.
        if (size - at < sizeof(RDB_MSG_ENTRY_HDR_t)) {
            why = std::to_string(size - at) + " bytes after the last entry";
            return false;
        }
        RDB_MSG_ENTRY_HDR_t entry;
        std::memcpy(&entry, data + at, sizeof(entry));
        // A smaller size, above all 0, could keep the walk from moving on.
        if (entry.headerSize < sizeof(entry)) {
            why = which + " has a header size of " + std::to_string(entry.headerSize);
            return false;
        }
        if (uint64_t(entry.headerSize) + entry.dataSize > size - at) {
            why = which + " (package " + std::to_string(entry.pkgId) + ") does not fit into the message";
            return false;
        }
        // An element size of 0 is accepted only without data and is kept away from the modulo.
        // With elements of 208 bytes, 416 bytes are two elements, while 400 leave a rest of 192
        // and are refused.
        if (entry.elementSize == 0 ? entry.dataSize != 0 : entry.dataSize % entry.elementSize != 0) {
            why = which + " (package " + std::to_string(entry.pkgId) + ") holds " +
                  std::to_string(entry.dataSize) + " bytes, not whole elements of " +
                  std::to_string(entry.elementSize);
            return false;
        }
        // Object states are the one package whose elements are read later, so they alone need a
        // minimum element size. Without data no element is read and the size does not matter.
        if (entry.pkgId == RDB_PKG_ID_OBJECT_STATE && entry.dataSize > 0) {
            const bool extended = (entry.flags & RDB_PKG_FLAG_EXTENDED) != 0;
            const unsigned long least = Framework::RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, extended);
            // Longer elements pass, because the reader steps by the declared element size and
            // ignores what follows the known fields.
            if (entry.elementSize < least) {
                why = which + ": object states of " + std::to_string(entry.elementSize) + " bytes, " +
                      (extended ? "extended" : "base") + " form needs " + std::to_string(least);
                return false;
            }
        }
        at += uint64_t(entry.headerSize) + entry.dataSize;
        ++index;
    }
    return true;
}

void readObjectStates(const uint8_t* data, size_t size, std::vector<ObjectStateSample>& out)
{
    out.clear();
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, data, sizeof(hdr));
    forEachEntry(data, size, [&](const RDB_MSG_ENTRY_HDR_t& entry, const uint8_t* elements) {
        // True goes on to the next entry, so object states from several entries of one message are
        // all collected. The test for 0 protects the division below.
        if (entry.pkgId != RDB_PKG_ID_OBJECT_STATE || entry.elementSize == 0)
            return true;
        const bool extended = (entry.flags & RDB_PKG_FLAG_EXTENDED) != 0;
        for (uint32_t i = 0; i < entry.dataSize / entry.elementSize; ++i) {
            const uint8_t* element = elements + size_t(i) * entry.elementSize;
            RDB_OBJECT_STATE_BASE_t base;
            std::memcpy(&base, element, sizeof(base));
            out.emplace_back();
            // Valid for this round only, since the next emplace_back may move the elements.
            ObjectStateSample& s = out.back();
            // Zeroes what the base form does not supply: without the extended part, speed and
            // acceleration stay 0 and has_dynamics_ stays false.
            std::memset(&s.sample, 0, sizeof(s.sample));
            // A name that fills the whole array has no terminating zero, so its length is limited
            // to the array size.
            s.name.assign(base.name, strnlen(base.name, sizeof(base.name)));
            s.sample.id_ = base.id;
            s.sample.type_ = base.type;
            s.sample.category_ = base.category;
            s.sample.sim_time_ = hdr.simTime;
            s.sample.frame_no_ = hdr.frameNo;
            copyCoord(base.pos, s.sample.position_);
            s.sample.dimensions_.dim_x_ = base.geo.dimX;
            s.sample.dimensions_.dim_y_ = base.geo.dimY;
            s.sample.dimensions_.dim_z_ = base.geo.dimZ;
            s.sample.dimensions_.off_x_ = base.geo.offX;
            s.sample.dimensions_.off_y_ = base.geo.offY;
            s.sample.dimensions_.off_z_ = base.geo.offZ;
            if (extended) {
                RDB_OBJECT_STATE_EXT_t ext;
                // The extended part follows directly after the base part; the check made sure that
                // an element flagged as extended is long enough for its form.
                std::memcpy(&ext, element + sizeof(base), sizeof(ext));
                copyCoord(ext.speed, s.sample.speed_);
                copyCoord(ext.accel, s.sample.acceleration_);
                s.sample.has_dynamics_ = true;
            }
        }
        return true;
    });
    // The names are set last: emplace_back may have moved the strings.
    for (ObjectStateSample& s : out)
        s.sample.name_ = const_cast<char*>(s.name.c_str());
}

} // namespace SorvekDds
