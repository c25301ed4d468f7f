// Recordings of the tools (schema version 1) through the tools' RecordingReader, which
// checks the schema and that every row holds one whole message of its protocol.

#include "Bindings.hh"
#include "Blocking.hh"
#include "RdbBinding.hh"
#include "ToolsApi.hh"

#include "RDBHandler.hh"
#include "qzRDBIcd.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace py = pybind11;

namespace SorvekPython {

namespace {

/// What object_states() puts in front of each object state: the row's receive time,
/// the message's time and frame and the form of the element. Python's dtype of a row
/// takes these offsets from recording_state_layout().
struct StatePrefix
{
    double recvTime;
    double simTime;
    uint32_t frame;
    uint8_t extended;
    uint8_t spare[3];
};
static_assert(sizeof(StatePrefix) == 24, "the object state follows the prefix at 8-byte alignment");

/// Bytes that grow at their end in an anonymous mapping of their own: it starts zeroed,
/// growing moves the mapping (mremap) instead of copying the bytes, and huge pages
/// spare most of the first-touch faults of a large result.
class GrowingBlock
{
public:
    GrowingBlock() = default;
    ~GrowingBlock()
    {
        if (mData)
            munmap(mData, mCapacity);
    }
    GrowingBlock(const GrowingBlock&) = delete;
    GrowingBlock& operator=(const GrowingBlock&) = delete;

    /// `n` more bytes at the end (zero until written); null when memory runs out.
    uint8_t* append(size_t n)
    {
        if (mSize + n > mCapacity && !grow(mSize + n))
            return nullptr;
        uint8_t* at = mData + mSize;
        mSize += n;
        return at;
    }
    uint8_t* data() const { return mData; }
    size_t size() const { return mSize; }

private:
    static constexpr size_t kStep = 2u << 20; ///< a huge page

    bool grow(size_t need)
    {
        const size_t wanted = std::max(need, std::max(mCapacity * 2, kStep));
        const size_t capacity = (wanted + kStep - 1) / kStep * kStep;
        void* p = mData ? mremap(mData, mCapacity, capacity, MREMAP_MAYMOVE)
                        : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        madvise(p, capacity, MADV_HUGEPAGE);
        mData = static_cast<uint8_t*>(p);
        mCapacity = capacity;
        return true;
    }

    uint8_t* mData = nullptr;
    size_t mSize = 0;
    size_t mCapacity = 0;
};

class Recording
{
public:
    explicit Recording(const std::string& path) : mPath(path)
    {
        std::string error;
        bool isMalformed = false;
        mReader.reset(new SorvekTools::RecordingReader);
        if (!mReader->open(path, error, isMalformed)) {
            mReader.reset();
            if (isMalformed)
                malformed(path + ": " + error);
            PyErr_SetString(PyExc_OSError, (path + ": " + error).c_str());
            throw py::error_already_set();
        }
    }

    /// (count, first receive time, last receive time, largest message).
    py::tuple summary()
    {
        long long count = 0, largest = 0;
        double first = 0.0, last = 0.0;
        std::string error;
        if (!reader().summary(count, first, last, largest, error))
            malformed(mPath + ": " + error);
        return py::make_tuple(count, first, last, largest);
    }

    void start(double fromTime)
    {
        std::string error;
        if (!reader().start(fromTime, error))
            malformed(mPath + ": " + error);
    }

    /// (id, receive time, protocol, source, bytes) of the next row, None at the end.
    py::object next()
    {
        SorvekTools::StoredMessage msg;
        std::string error;
        const int r = reader().next(msg, error);
        if (r < 0)
            malformed(mPath + ": " + error);
        if (r == 0)
            return py::none();
        return py::make_tuple(msg.id, msg.recvTime, SorvekTools::protocolName(msg.protocol), msg.source,
                              py::bytes(reinterpret_cast<const char*>(msg.bytes.data()), msg.bytes.size()));
    }

    /// Every object state of every RDB row from the start, as rows of StatePrefix and
    /// the state in extended size (base-form states leave the ext part zero), in one
    /// block of bytes.
    py::array objectStates()
    {
        start(0.0);
        const size_t stateSize = Framework::RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, true);
        const size_t baseSize = Framework::RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, false);
        auto rows = std::make_unique<GrowingBlock>();
        std::string failure;
        bool outOfMemory = false;
        SorvekTools::StoredMessage msg;
        std::vector<RdbEntry> entries;
        waitInSlices(-1.0, [&](double step) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(step);
            while (std::chrono::steady_clock::now() < until) {
                std::string error;
                const int r = reader().next(msg, error);
                if (r <= 0) {
                    if (r < 0)
                        failure = mPath + ": " + error;
                    return true;
                }
                if (msg.protocol != SorvekTools::Protocol::rdb)
                    continue;
                std::string why;
                if (!walkRdbMessage(msg.bytes.data(), msg.bytes.size(), entries, why)) {
                    failure = mPath + ": message " + std::to_string(msg.id) + ": " + why;
                    return true;
                }
                RDB_MSG_HDR_t hdr;
                std::memcpy(&hdr, msg.bytes.data(), sizeof(hdr));
                for (const RdbEntry& e : entries) {
                    if (e.pkgId != RDB_PKG_ID_OBJECT_STATE || e.elementSize == 0)
                        continue;
                    const bool extended = (e.flags & RDB_PKG_FLAG_EXTENDED) != 0;
                    const size_t copied = extended ? stateSize : baseSize;
                    const size_t n = e.dataSize / e.elementSize;
                    const uint8_t* element = msg.bytes.data() + e.offset + e.headerSize;
                    for (size_t i = 0; i < n; ++i, element += e.elementSize) {
                        const StatePrefix prefix{
                            msg.recvTime, hdr.simTime, hdr.frameNo, uint8_t(extended), {0, 0, 0}};
                        // A base-form state leaves the ext part as the block starts: zero.
                        uint8_t* row = rows->append(sizeof(prefix) + stateSize);
                        if (!row) {
                            outOfMemory = true;
                            return true;
                        }
                        std::memcpy(row, &prefix, sizeof(prefix));
                        std::memcpy(row + sizeof(prefix), element, copied);
                    }
                }
            }
            return false;
        });
        if (outOfMemory)
            throw std::bad_alloc();
        if (!failure.empty())
            malformed(failure);
        if (rows->size() == 0)
            return py::array(py::dtype("u1"), std::vector<py::ssize_t>{0}, std::vector<py::ssize_t>{1});
        GrowingBlock* block = rows.release();
        py::capsule owner(block, [](void* p) { delete static_cast<GrowingBlock*>(p); });
        return py::array(py::dtype("u1"), {py::ssize_t(block->size())}, {py::ssize_t(1)}, block->data(),
                         owner);
    }

    void close() { mReader.reset(); }

private:
    SorvekTools::RecordingReader& reader()
    {
        if (!mReader)
            throw py::value_error("the recording is closed");
        return *mReader;
    }

    std::string mPath;
    std::unique_ptr<SorvekTools::RecordingReader> mReader;
};

} // namespace

void bindRecording(py::module_& m)
{
    py::class_<Recording>(m, "RecordingFile", "A recording of the tools, opened read-only.")
        .def(py::init<const std::string&>(), py::arg("path"),
             "Opens and checks the schema; ValueError for a file that is no readable recording, OSError for "
             "one "
             "that cannot be opened.")
        .def("summary", &Recording::summary,
             "(count, first receive time, last receive time, largest message).")
        .def("start", &Recording::start, py::arg("from_time"),
             "Starts reading at the messages received at or after `from_time`.")
        .def("next", &Recording::next,
             "(id, receive time, protocol, source, bytes) of the next row, None at the end; ValueError for a "
             "row "
             "that is not one whole message of its protocol.")
        .def("object_states", &Recording::objectStates,
             "The bytes of every object state of the recording (rows of the prefix and the extended record).")
        .def("close", &Recording::close, "Closes the file.");
    m.def(
        "recording_state_layout",
        []() {
            return py::dict(py::arg("recv_time") = offsetof(StatePrefix, recvTime),
                            py::arg("sim_time") = offsetof(StatePrefix, simTime),
                            py::arg("frame") = offsetof(StatePrefix, frame),
                            py::arg("extended") = offsetof(StatePrefix, extended),
                            py::arg("state") = sizeof(StatePrefix));
        },
        "Offsets of the fields of an object_states() row.");
}

} // namespace SorvekPython
