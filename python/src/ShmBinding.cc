// Shared-memory reader and writer over the library's RDBShmReader and the writer of
// RDBHandler (shmWriteMsg). Their failure reasons (RDBHandler::ShmResult) become the
// Python exceptions named in each docstring.

#include "Bindings.hh"
#include "Blocking.hh"
#include "Bytes.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "RdbBinding.hh"
#include "ShdMem.hh"

#include <pybind11/stl.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace SorvekPython {

namespace {

// Exposes a writer that creates a segment and a reader that attaches to one as two Python classes.
// Each constructor checks its mask before it touches shared memory, and each object owns its
// mapping through mSegment, whose emptiness marks the closed state. Reading and writing run inside
// waitInSlices, keep the outcome in a ShmResult, and turn it into a Python exception only after
// the wait has ended. The writer marks a buffer with the mask's bits, each reader clears its own,
// and the writer takes a buffer again once its flags are 0.
std::string keyText(unsigned int key)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%x", key);
    return buf;
}

void checkMask(unsigned int mask, const char* what)
{
    // A mask of 0x6 passes, while 0x3 is refused because 0x3 & 0x1 is 1. With 0, a written buffer
    // would carry no reader bits and write() would have nothing to wait for.
    if (mask == 0 || (mask & 0x1u) != 0)
        throw py::value_error(std::string(what) + " " + keyText(mask) +
                              " must not be 0 and must leave out bit 0 (the writer's lock bit)");
}

// Sets the Python error first and throws afterwards, because error_already_set picks up the
// pending error. The caller must hold the interpreter lock and must have ruled out shmOk, which
// would end in the default branch as an OSError.
[[noreturn]] void raiseResult(Framework::RDBHandler::ShmResult result, const std::string& what)
{
    const std::string text = what + " (" + Framework::RDBHandler::shmResultName(result) + ")";
    switch (result) {
    case Framework::RDBHandler::shmTimeOut:
        PyErr_SetString(PyExc_TimeoutError, text.c_str());
        break;
    // These three results concern the message or the layout, so they share ValueError. A result
    // without a case of its own becomes an OSError.
    case Framework::RDBHandler::shmTooLarge:
    case Framework::RDBHandler::shmDamaged:
    case Framework::RDBHandler::shmNoMessage:
        PyErr_SetString(PyExc_ValueError, text.c_str());
        break;
    default:
        PyErr_SetString(PyExc_OSError, text.c_str());
        break;
    }
    throw py::error_already_set();
}

/// The reader's side: attaches an existing segment and reads with its release bits.
class ShmReader
{
public:
    ShmReader(unsigned int key, unsigned int mask) : mKey(key), mMask(mask)
    {
        checkMask(mask, "reader bits");
        // Size 0 and false ask for an existing segment, so its real size comes from getSize()
        // below.
        mSegment.reset(new Framework::ShdMem(key, 0, false));
        // A constructor that throws does not run ~ShmReader(), so close() is not called on this
        // path and no reader bits are touched.
        if (!mSegment->getStart()) {
            mSegment.reset();
            PyErr_SetString(PyExc_FileNotFoundError,
                            ("no shared-memory segment with key " + keyText(key)).c_str());
            throw py::error_already_set();
        }
        // The reader works on the mapping's address, so mSegment has to outlive it.
        mReader.reset(new Framework::RDBShmReader(mSegment->getStart(), mSegment->getSize(), mask));
    }
    ~ShmReader() { close(); }

    /// The messages of the next ready buffer, each a copy.
    std::vector<py::bytes> read(double timeout)
    {
        if (!mReader)
            throw py::value_error("the reader is closed");
        // The callback gathers plain strings, and the Python objects are made from them after the
        // wait, so no Python object is created inside it.
        std::vector<std::string> copies;
        Framework::RDBHandler::ShmResult result = Framework::RDBHandler::shmOk;
        const bool done = waitInSlices(timeout, [&](double step) {
            const int n = mReader->read(
                [&](RDB_MSG_t* msg) {
                    // The message pointer is good only for the callback, hence the copy of header
                    // and data: a headerSize of 24 and a dataSize of 80 give 104 bytes. Widening
                    // the first operand keeps the sum from wrapping where size_t has 64 bits.
                    copies.emplace_back(reinterpret_cast<const char*>(msg),
                                        size_t(msg->hdr.headerSize) + msg->hdr.dataSize);
                },
                step);
            result = mReader->lastResult();
            // False asks for another slice. Just a time-out of this step is worth repeating;
            // success or another failure ends the wait at once.
            return n >= 0 || result != Framework::RDBHandler::shmTimeOut;
        });
        // An unfinished wait must not pass as shmOk, the value result starts with.
        if (!done)
            result = Framework::RDBHandler::shmTimeOut;
        if (result != Framework::RDBHandler::shmOk)
            raiseResult(result, result == Framework::RDBHandler::shmTimeOut
                                    ? "no buffer of " + keyText(mKey) + " became ready for the bits " +
                                          keyText(mMask) + " in time"
                                    : "segment " + keyText(mKey) + " cannot be read");
        std::vector<py::bytes> out;
        out.reserve(copies.size());
        for (const std::string& c : copies)
            out.emplace_back(c);
        return out;
    }

    /// Clears this reader's bits wherever they are still set, so that the writer does
    /// not wait for a reader that has gone, and detaches.
    void close()
    {
        // Makes a second call harmless, such as the destructor's after an explicit close().
        if (!mSegment)
            return;
        // A handler of its own walks through all buffers, not just the one read last. Flags of 0x6
        // with mask 0x2 become 0x4, so another reader's bit stays set.
        Framework::RDBHandler h;
        h.shmSetAddress(mSegment->getStart(), mSegment->getSize());
        for (unsigned int i = 0; i < h.shmGetNoBuffers(); ++i)
            h.shmBufferReleaseFlags(i, mMask);
        // The reader goes before the mapping it points into.
        mReader.reset();
        mSegment.reset();
    }

    unsigned int key() const { return mKey; }
    unsigned int mask() const { return mMask; }
    // After close() this is -1 and size() is 0, while key() and mask() keep their values.
    int lastBuffer() const { return mReader ? mReader->lastBuffer() : -1; }
    unsigned long size() const { return mSegment ? mSegment->getSize() : 0; }

private:
    unsigned int mKey;
    unsigned int mMask;
    // Declared before mReader, so that it is destroyed after it.
    std::unique_ptr<Framework::ShdMem> mSegment;
    std::unique_ptr<Framework::RDBShmReader> mReader;
};

/// The writer's side: creates a new segment and writes with the readers' release mask.
class ShmWriter
{
    /// Time-out of shmWriteMsg on a buffer that is already free (it never waits).
    static constexpr double kFreeBufferTimeOut = 0.01;

public:
    // Refuses bad arguments first, then a key in use, and creates the segment last, so a refused
    // call leaves nothing behind in the system.
    ShmWriter(unsigned int key, unsigned long size, unsigned int buffers, unsigned int releaseMask)
        : mKey(key), mMask(releaseMask)
    {
        checkMask(releaseMask, "release mask");
        // write() chooses between buffers 0 and 1, so a higher count would leave buffers it does
        // not reach.
        if (buffers != 1 && buffers != 2)
            throw py::value_error("a segment has 1 or 2 buffers, not " + std::to_string(buffers));
        // The space taken by the segment header and one info record per buffer. If that were 128
        // bytes and a message header 24, a size of 152 would be refused and 153 accepted.
        const unsigned long layout = sizeof(RDB_SHM_HDR_t) + buffers * sizeof(RDB_SHM_BUFFER_INFO_t);
        if (size <= layout + sizeof(RDB_MSG_HDR_t))
            throw py::value_error("a segment of " + std::to_string(size) + " bytes leaves no room for " +
                                  std::to_string(buffers) + " buffers");
        // With size 0 and no creation flag, shmget just looks the key up and returns an id when a
        // segment exists. Laying out such a segment would overwrite what others keep in it. Key 0
        // is IPC_PRIVATE, which readers could not find again.
        if (key == 0 || shmget(key_t(key), 0, 0) >= 0) {
            PyErr_SetString(PyExc_FileExistsError,
                            (key == 0 ? std::string("key 0 names no segment of its own")
                                      : "a shared-memory segment with key " + keyText(key) + " exists")
                                .c_str());
            throw py::error_already_set();
        }
        mSegment.reset(new Framework::ShdMem(key, size, true));
        if (!mSegment->getStart()) {
            mSegment.reset();
            PyErr_SetString(PyExc_OSError, ("cannot create a segment of " + std::to_string(size) +
                                            " bytes with key " + keyText(key))
                                               .c_str());
            throw py::error_already_set();
        }
        // The layout is written before the handler is pointed at it. write() and bufferSize() pass
        // no address and depend on the one set here.
        mHandler.shmConfigure(mSegment->getStart(), buffers, size);
        mHandler.shmSetAddress(mSegment->getStart(), mSegment->getSize());
        mHandler.shmHdrUpdate();
    }
    ~ShmWriter() { close(); }

    void write(const py::buffer& buffer, double timeout)
    {
        if (!mSegment)
            throw py::value_error("the writer is closed");
        // The message is checked as a whole before the segment is touched, so a malformed one
        // leaves the buffers and mLast as they were.
        const Bytes bytes(buffer);
        const uint8_t* data = bytes.data();
        const size_t size = bytes.size();
        std::vector<RdbEntry> entries;
        std::string why;
        if (!walkRdbMessage(data, size, entries, why))
            malformed(why);
        // shmWriteMsg reads the header through RDB_MSG_t: an aligned copy.
        mCopy.resize((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
        // The resize rounds up to whole 8-byte words: 104 bytes take 13 words, 105 take 14. Just
        // the message's own bytes are copied, and msg stays valid until the next write resizes
        // mCopy.
        std::memcpy(mCopy.data(), data, size);
        RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(mCopy.data());
        // The wait for the buffer is this writer's own, in slices that look at Ctrl-C:
        // shmWriteMsg is called once the buffer it takes next (the one after the last,
        // as it names it) is free, which only this writer changes again, so the
        // library's writer never times out, never reports a wait and never takes a
        // slow reader for dead.
        const unsigned int target = mHandler.shmGetNoBuffers() == 2 && mLast == 0 ? 1 : 0;
        Framework::RDBHandler::ShmResult result = Framework::RDBHandler::shmOk;
        const bool done = waitInSlices(timeout, [&](double step) {
            // The steady clock keeps a change of the time of day from altering the slice.
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(step);
            // Waits for all bits to clear, the lock bit included. The flags are looked at before
            // the clock, so a free buffer is taken even when the slice is already over.
            while (mHandler.shmBufferGetFlags(target) != 0) {
                if (std::chrono::steady_clock::now() >= end)
                    return false;
                std::this_thread::sleep_for(std::chrono::microseconds(10));
            }
            result = mHandler.shmWriteMsg(msg, mMask, mLast, kFreeBufferTimeOut)
                         ? Framework::RDBHandler::shmOk
                         : mHandler.shmLastResult();
            // Ends the wait whether or not the write succeeded, so a failure such as shmTooLarge
            // is not tried again.
            return true;
        });
        if (!done)
            result = Framework::RDBHandler::shmTimeOut;
        if (result == Framework::RDBHandler::shmOk)
            return;
        if (result == Framework::RDBHandler::shmTooLarge)
            raiseResult(result, "the message of " + std::to_string(size) +
                                    " bytes is larger than a buffer of " +
                                    std::to_string(mHandler.shmBufferGetSize(0)) + " bytes");
        raiseResult(result, result == Framework::RDBHandler::shmTimeOut
                                ? "the readers " + keyText(mMask) + " did not release a buffer of " +
                                      keyText(mKey) + " in time"
                                : "cannot write into segment " + keyText(mKey));
    }

    /// Marks the segment for removal and detaches; readers keep their mapping until
    /// they detach.
    void close()
    {
        if (!mSegment)
            return;
        // Marked while still attached: the system frees a marked segment once the last process has
        // detached.
        mSegment->destroy();
        mSegment->detach();
        mSegment.reset();
    }

    unsigned int key() const { return mKey; }
    unsigned int mask() const { return mMask; }
    unsigned long size() const { return mSegment ? mSegment->getSize() : 0; }
    // mHandler still holds the old address after close(), so mSegment is asked first.
    unsigned int bufferSize() { return mSegment ? mHandler.shmBufferGetSize(0) : 0; }
    int lastBuffer() const { return mLast; }

private:
    unsigned int mKey;
    unsigned int mMask;
    std::unique_ptr<Framework::ShdMem> mSegment;
    Framework::RDBHandler mHandler;
    // With two buffers, -1 leads write() to buffer 0, then 0 leads to 1 and 1 back to 0. With one
    // buffer the target stays 0.
    int mLast = -1;
    std::vector<uint64_t> mCopy;
};

} // namespace

void bindShm(py::module_& m)
{
    // The timeout argument has no default, so each call states how long it may block.
    py::class_<ShmReader>(m, "ShmReader",
                          "Reader of an RDB shared-memory segment with the release bits `mask`.")
        .def(py::init<unsigned int, unsigned int>(), py::arg("key"), py::arg("mask"),
             "Attaches the segment `key`; FileNotFoundError without one, ValueError for a mask with bit 0.")
        .def("read", &ShmReader::read, py::arg("timeout"),
             "The messages (bytes) of the next ready buffer; TimeoutError when none is ready within "
             "`timeout` seconds (negative: no limit), ValueError for a damaged layout.")
        .def("close", &ShmReader::close, "Clears this reader's bits in every buffer and detaches.")
        .def_property_readonly("key", &ShmReader::key)
        .def_property_readonly("mask", &ShmReader::mask)
        .def_property_readonly("size", &ShmReader::size)
        .def_property_readonly("last_buffer", &ShmReader::lastBuffer);
    py::class_<ShmWriter>(m, "ShmWriter", "Writer of a new RDB shared-memory segment.")
        .def(py::init<unsigned int, unsigned long, unsigned int, unsigned int>(), py::arg("key"),
             py::arg("size"), py::arg("buffers"), py::arg("release_mask"),
             "Creates and lays out the segment; FileExistsError when the key is in use, ValueError for bad "
             "sizes or masks, OSError when the system refuses the segment.")
        .def("write", &ShmWriter::write, py::arg("message"), py::arg("timeout"),
             "Writes one RDB message; ValueError when it is malformed or larger than a buffer, "
             "TimeoutError when the readers did not release a buffer within `timeout` seconds.")
        .def("close", &ShmWriter::close, "Marks the segment for removal and detaches.")
        .def_property_readonly("key", &ShmWriter::key)
        .def_property_readonly("release_mask", &ShmWriter::mask)
        .def_property_readonly("size", &ShmWriter::size)
        .def_property_readonly("buffer_size", &ShmWriter::bufferSize)
        .def_property_readonly("last_buffer", &ShmWriter::lastBuffer);
}

} // namespace SorvekPython
