/*
 * Checks, splits and composes RDB messages for Python. Reading starts with checkFrame for the
 * framing; walkRdbMessage then steps from entry to entry by the sizes each one claims, and walk
 * turns the list into tuples. Composing goes the other way: compose appends the element arrays one
 * after another to a single growing message through RDBHandler::addPackage and copies the result
 * into a bytes object at the end. walkRdbMessage reports failure by its return value and `why`, so
 * each caller can put its own context in front, while the functions bound to Python raise
 * exceptions.
 */
#include "RdbBinding.hh"

#include "Bindings.hh"
#include "Blocking.hh"
#include "Bytes.hh"
#include "RDBHandler.hh"
#include "ToolsApi.hh"
#include "qzRDBIcd.h"

#include <pybind11/stl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace py = pybind11;

namespace SorvekPython {

namespace {

// Copies instead of dereferencing a cast pointer, because entry offsets follow from the sizes in
// the message and need not be aligned for T. The value is taken in host byte order.
template <class T> T readAt(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The index counts from 0. The walker passes the number of entries accepted so far, which is the
// index of the entry being checked.
std::string entryName(size_t index, uint16_t pkgId)
{
    return "entry " + std::to_string(index) + " (" + Framework::RDBHandler::pkgId2string(pkgId) + ")";
}

/// Frees a message of the C allocator when the composition ends.
struct MessageBlock
{
    // Also runs when compose throws half way. Freeing null does nothing, so a composition that
    // fails before its first package needs no special case.
    ~MessageBlock() { std::free(msg); }
    RDB_MSG_t* msg = nullptr;
};

py::tuple walk(const py::buffer& buffer)
{
    Bytes bytes(buffer);
    std::vector<RdbEntry> entries;
    std::string why;
    if (!walkRdbMessage(bytes.data(), bytes.size(), entries, why))
        malformed(why);
    // Reached only for bytes the walk has accepted, so a whole header is there to copy; malformed
    // leaves the function by exception.
    RDB_MSG_HDR_t hdr;
    std::memcpy(&hdr, bytes.data(), sizeof(hdr));
    py::list list;
    for (const RdbEntry& e : entries)
        list.append(py::make_tuple(e.offset, e.headerSize, e.dataSize, e.elementSize, e.pkgId, e.flags));
    return py::make_tuple(hdr.magicNo, hdr.version, hdr.headerSize, hdr.dataSize, hdr.frameNo, hdr.simTime,
                          list);
}

/// Composes a message with RDBHandler::addPackage from (pkgId, buffer, count, itemsize,
/// extended) tuples; frame delimiters around them when `delimiters`.
py::bytes compose(const py::list& parts, double simTime, unsigned int frame, bool delimiters)
{
    MessageBlock block;
    // Captures the block by reference, since addPackage works on the same message pointer in each
    // call: it starts null and is set and moved as the message grows. Pointers returned earlier
    // must therefore not be kept across calls.
    auto add = [&](unsigned int pkgId, unsigned int count, bool extended, unsigned long trailing,
                   bool custom) -> void* {
        void* at = Framework::RDBHandler::addPackage(block.msg, simTime, frame, pkgId, count, extended,
                                                     trailing, custom);
        if (!at)
            throw py::value_error("the message cannot take " + std::to_string(count) + " more elements of " +
                                  Framework::RDBHandler::pkgId2string(pkgId) +
                                  " (its sizes would pass 32 bits)");
        return at;
    };
    // Packages land in the order they are added, so the start of frame has to come before the
    // parts and the end of frame after them.
    if (delimiters)
        add(RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false);
    for (const py::handle part : parts) {
        const py::tuple t = py::reinterpret_borrow<py::tuple>(part);
        const unsigned int pkgId = t[0].cast<unsigned int>();
        Bytes data(t[1].cast<py::buffer>());
        const size_t count = t[2].cast<size_t>();
        const size_t itemSize = t[3].cast<size_t>();
        const bool extended = t[4].cast<bool>();
        // The id is read as a wider type first, so that 65536 gets this explanation instead of
        // being cut to 0 or failing as a plain cast error.
        if (pkgId > 0xFFFF)
            throw py::value_error("package id " + std::to_string(pkgId) + " does not fit 16 bits");
        // An empty array adds no entry at all, and its buffer and element size are not compared.
        if (count == 0)
            continue;
        // The copy below takes its length from the buffer, so the buffer must match the announced
        // elements exactly: 3 elements of 40 bytes need 120 bytes.
        if (data.size() != count * itemSize)
            throw py::value_error("the elements of " + Framework::RDBHandler::pkgId2string(pkgId) + " hold " +
                                  std::to_string(data.size()) + " bytes, not " + std::to_string(count) +
                                  " x " + std::to_string(itemSize));
        // The count is narrowed to 32 bits for addPackage. With both factors below 2^32 their
        // product fits a 64-bit size_t, so the comparison above is exact for whatever gets past
        // this point.
        if (count > 0xFFFFFFFFu || itemSize > 0xFFFFFFFFu)
            throw py::value_error("too many or too large elements for one entry");
        // A size of 0 marks a package without a record of its own; it goes in as custom, with the
        // caller's element size as the only size known.
        const unsigned int recordSize = Framework::RDBHandler::pkgId2size(pkgId, extended);
        const bool custom = recordSize == 0;
        // Keeps the subtraction below from wrapping. Custom packages pass, as no size is below 0.
        if (itemSize < recordSize)
            throw py::value_error("elements of " + std::to_string(itemSize) + " bytes are smaller than the " +
                                  std::to_string(recordSize) + " bytes of " +
                                  Framework::RDBHandler::pkgId2string(pkgId) +
                                  (extended ? " in extended form" : ""));
        // Bytes beyond the record travel as trailing data: elements of 120 bytes for a record of
        // 100 give 20. A custom package passes its whole element size.
        void* at = add(pkgId, unsigned(count), extended, custom ? itemSize : itemSize - recordSize, custom);
        std::memcpy(at, data.data(), data.size());
    }
    if (delimiters)
        add(RDB_PKG_ID_END_OF_FRAME, 1, false, 0, false);
    // Happens only without delimiters, when the list is empty or each part has a count of 0.
    if (!block.msg)
        throw py::value_error("a message needs at least one element");
    // Widened before adding, so that two 32-bit sizes cannot wrap.
    const size_t total = size_t(block.msg->hdr.headerSize) + block.msg->hdr.dataSize;
    return py::bytes(reinterpret_cast<const char*>(block.msg), total);
}

/// (offset, size) of each message laid end to end in the buffer.
std::vector<std::pair<size_t, size_t>> split(const py::buffer& buffer)
{
    Bytes bytes(buffer);
    std::vector<std::pair<size_t, size_t>> out;
    size_t pos = 0;
    // Each whole message moves the position on by its own size: 160 bytes holding messages of 100
    // and 60 give (0, 100) and (100, 60). An empty buffer gives an empty list. Only the framing is
    // checked here; the entries inside are left to rdb_walk.
    while (pos < bytes.size()) {
        SorvekTools::MessageView view;
        std::string why;
        const SorvekTools::FrameResult r =
            SorvekTools::checkFrame(bytes.data() + pos, bytes.size() - pos, view, why);
        if (r == SorvekTools::FrameResult::malformed)
            malformed("at offset " + std::to_string(pos) + ": " + why);
        if (r == SorvekTools::FrameResult::needMore)
            malformed("at offset " + std::to_string(pos) + ": " + std::to_string(bytes.size() - pos) +
                      " bytes are not a whole message");
        out.emplace_back(pos, view.size);
        pos += view.size;
    }
    return out;
}

} // namespace

// Runs from the outer frame inwards: framing, protocol, exact length, then entry by entry. The
// list is cleared first, but after a failure it may still hold the entries before the bad one, so
// use it only when the result is true.
bool walkRdbMessage(const uint8_t* data, size_t size, std::vector<RdbEntry>& entries, std::string& why)
{
    entries.clear();
    SorvekTools::MessageView view;
    const SorvekTools::FrameResult r = SorvekTools::checkFrame(data, size, view, why);
    if (r == SorvekTools::FrameResult::needMore) {
        // The size fields are read only in the second case, where the header is known to be
        // complete. The sum is 64-bit, so huge claims are reported as they are.
        why =
            size < sizeof(RDB_MSG_HDR_t)
                ? std::to_string(size) + " bytes are too few for an RDB message header"
                : "the message claims " +
                      std::to_string(uint64_t(readAt<uint32_t>(data + offsetof(RDB_MSG_HDR_t, headerSize))) +
                                     readAt<uint32_t>(data + offsetof(RDB_MSG_HDR_t, dataSize))) +
                      " bytes, only " + std::to_string(size) + " are there";
        return false;
    }
    if (r == SorvekTools::FrameResult::malformed)
        return false;
    if (view.protocol != SorvekTools::Protocol::rdb) {
        why = "an SCP message, not an RDB message";
        return false;
    }
    // checkFrame accepts a whole message with more bytes behind it; here those are an error. A
    // buffer of 130 bytes with a message of 100 reports 30.
    if (view.size != size) {
        why = std::to_string(size - view.size) + " bytes follow the message of " + std::to_string(view.size) +
              " bytes";
        return false;
    }
    const uint32_t headerSize = readAt<uint32_t>(data + offsetof(RDB_MSG_HDR_t, headerSize));
    uint64_t remaining = readAt<uint32_t>(data + offsetof(RDB_MSG_HDR_t, dataSize));
    size_t pos = headerSize;
    // The condition guarantees a complete entry header to read. Throughout the loop, pos plus
    // remaining stays equal to the end of the message.
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        const uint8_t* p = data + pos;
        RdbEntry e;
        e.offset = pos;
        e.headerSize = readAt<uint32_t>(p + offsetof(RDB_MSG_ENTRY_HDR_t, headerSize));
        e.dataSize = readAt<uint32_t>(p + offsetof(RDB_MSG_ENTRY_HDR_t, dataSize));
        e.elementSize = readAt<uint32_t>(p + offsetof(RDB_MSG_ENTRY_HDR_t, elementSize));
        e.pkgId = readAt<uint16_t>(p + offsetof(RDB_MSG_ENTRY_HDR_t, pkgId));
        e.flags = readAt<uint16_t>(p + offsetof(RDB_MSG_ENTRY_HDR_t, flags));
        const std::string name = entryName(entries.size(), e.pkgId);
        // Without this, an entry claiming 0 bytes for header and data would never advance the
        // loop.
        if (e.headerSize < sizeof(RDB_MSG_ENTRY_HDR_t)) {
            why = name + ": entry header size " + std::to_string(e.headerSize) + " below " +
                  std::to_string(sizeof(RDB_MSG_ENTRY_HDR_t));
            return false;
        }
        // In 32 bits a header of 16 and data of 4294967295 would wrap to 15 and pass the check
        // below.
        const uint64_t entrySize = uint64_t(e.headerSize) + e.dataSize;
        if (entrySize > remaining) {
            why = name + ": " + std::to_string(entrySize) + " bytes claimed, " + std::to_string(remaining) +
                  " left in the message";
            return false;
        }
        const bool extended = (e.flags & RDB_PKG_FLAG_EXTENDED) != 0;
        const unsigned int recordSize = Framework::RDBHandler::pkgId2size(e.pkgId, extended);
        // Applies only when the entry holds at least one whole element. Elements larger than the
        // record are accepted, which leaves room for trailing data, and packages without a record
        // have size 0 and cannot fail. Readers that copy a full record per element rely on this.
        if (e.elementSize != 0 && e.dataSize >= e.elementSize && e.elementSize < recordSize) {
            why = name + ": elements of " + std::to_string(e.elementSize) + " bytes, below the " +
                  std::to_string(recordSize) + " bytes of the record" + (extended ? " in extended form" : "");
            return false;
        }
        entries.push_back(e);
        remaining -= entrySize;
        pos += size_t(entrySize);
    }
    // The entries must fill the data part exactly; a rest shorter than an entry header ends the
    // loop and is refused here.
    if (remaining != 0) {
        why = std::to_string(remaining) + " bytes after the last entry, too few for an entry header";
        return false;
    }
    return true;
}

void bindRdb(py::module_& m)
{
    m.def("rdb_walk", &walk, py::arg("buffer"),
          "Checks the bytes as one RDB message; (magic, version, header size, data size, frame, simulation "
          "time, [(offset, header size, data size, element size, package id, flags), ...]). ValueError with "
          "the reason when they are not one whole message.");
    m.def("rdb_split", &split, py::arg("buffer"),
          "(offset, size) of every message laid end to end in the buffer; ValueError at the first that is "
          "not whole.");
    m.def("rdb_compose", &compose, py::arg("parts"), py::arg("sim_time"), py::arg("frame"),
          py::arg("delimiters"),
          "Composes a message with RDBHandler::addPackage from (package id, buffer, count, element size, "
          "extended) tuples, with start and end of frame around them when `delimiters`.");
    m.def("rdb_pkg_name", &Framework::RDBHandler::pkgId2string, py::arg("pkg_id"),
          "The package's name, \"unknown\" for ids without one.");
    m.def(
        "rdb_pkg_size",
        [](unsigned int pkgId, bool extended) { return Framework::RDBHandler::pkgId2size(pkgId, extended); },
        py::arg("pkg_id"), py::arg("extended") = false,
        "Element size of the package in base or extended form; 0 for ids without one.");
}

} // namespace SorvekPython
