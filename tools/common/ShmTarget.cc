#include "Transports.hh"

#include "RDBHandler.hh"
#include "ShdMem.hh"
#include "ToolRun.hh"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace SorvekTools {

namespace {

/// Buffers of a segment the replay creates: one for the readers, one to fill.
constexpr unsigned int kBuffers = 2;

class ShmTarget : public Target
{
public:
    ShmTarget(const Endpoint& ep, const std::string& tool, uint64_t largest) : mEp(ep), mTool(tool)
    {
        // Two buffers, each large enough for the largest message.
        mSize = sizeof(RDB_SHM_HDR_t) +
                kBuffers * (sizeof(RDB_SHM_BUFFER_INFO_t) + std::max<uint64_t>(largest, 1024));
    }
    bool accepts(Protocol p) const override { return p == Protocol::rdb; }
    bool open() override
    {
        if (shmget(static_cast<key_t>(mEp.key), 0, 0) >= 0) {
            std::fprintf(
                stderr,
                "%s: a shared-memory segment with key %s exists already: choose another key, or remove "
                "it (ipcrm -M %s)\n",
                mTool.c_str(), keyText(mEp.key).c_str(), keyText(mEp.key).c_str());
            return false;
        }
        mShm.reset(new Framework::ShdMem(mEp.key, mSize, true));
        if (!mShm->getStart()) {
            std::fprintf(stderr, "%s: cannot create a segment of %llu bytes with key %s\n", mTool.c_str(),
                         static_cast<unsigned long long>(mSize), keyText(mEp.key).c_str());
            return false;
        }
        mHandler.shmConfigure(mShm->getStart(), kBuffers, mShm->getSize());
        mHandler.shmHdrUpdate();
        std::fprintf(stderr, "%s: writing %s (2 buffers, release mask 0x%x)\n", mTool.c_str(),
                     keyText(mEp.key).c_str(), mEp.mask);
        std::fflush(stderr);
        return true;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        mCopy.assign((size + 3) / 4, 0);
        std::memcpy(mCopy.data(), data, size);
        RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(mCopy.data());
        // The buffers were sized for the largest message of the recording, so a false
        // result means the readers have not freed the buffer yet. Waits in short steps so
        // that Ctrl-C ends a replay whose readers stopped reading.
        while (!stopRequested()) {
            if (mHandler.shmWriteMsg(msg, mEp.mask, mLast, 0.1))
                return true;
        }
        return false;
    }
    void close() override
    {
        if (mShm && mShm->getStart()) {
            mShm->destroy();
            mShm->detach();
        }
        mShm.reset();
    }

private:
    Endpoint mEp;
    std::string mTool;
    uint64_t mSize;
    std::unique_ptr<Framework::ShdMem> mShm;
    Framework::RDBHandler mHandler;
    int mLast = -1;
    std::vector<uint32_t> mCopy;
};

} // namespace

std::unique_ptr<Target> makeShmTarget(const Endpoint& ep, const std::string& tool, uint64_t largest)
{
    return std::unique_ptr<Target>(new ShmTarget(ep, tool, largest));
}

} // namespace SorvekTools
