#include "Transports.hh"

#include "ToolRun.hh"

#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include <cstdio>
#include <vector>

namespace SorvekTools {

namespace {

class ShmSource : public Source
{
public:
    ShmSource(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool), mName("shm:" + keyText(ep.key))
    {
    }
    bool open() override
    {
        const bool found = attemptWithin(mEp.waitS, mTool, mName, [this] {
            mShm.reset(new Framework::ShdMem(mEp.key, 0, false));
            return mShm->getStart() != nullptr;
        });
        if (!found) {
            std::fprintf(stderr,
                         "%s: no shared-memory segment with key %s: start the writer first, or check the key "
                         "(ipcs -m lists them)\n",
                         mTool.c_str(), keyText(mEp.key).c_str());
            return false;
        }
        mReader.reset(new Framework::RDBShmReader(mShm->getStart(), mShm->getSize(), mEp.mask));
        std::fprintf(stderr, "%s: reading %s with reader bits 0x%x\n", mTool.c_str(), mName.c_str(),
                     mEp.mask);
        std::fflush(stderr);
        return true;
    }
    bool poll(int timeoutMs, const Callback& cb) override
    {
        // The messages are copied out first, so that the buffer goes back to the writer
        // before the (possibly slow) callback runs.
        mPending.clear();
        mReader->read(
            [&](RDB_MSG_t* msg) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
                mPending.emplace_back(p, p + static_cast<size_t>(msg->hdr.headerSize) + msg->hdr.dataSize);
            },
            timeoutMs / 1000.0);
        const double now = wallTime();
        const Callback hand = counted(cb);
        for (const std::vector<uint8_t>& m : mPending) {
            MessageView view;
            std::string why;
            if (checkFrame(m.data(), m.size(), view, why) != FrameResult::complete || view.size != m.size()) {
                std::fprintf(stderr, "%s: message in %s is malformed (%s); skipped\n", mTool.c_str(),
                             mName.c_str(), why.c_str());
                ++mMalformed;
                continue;
            }
            Received rec;
            rec.msg = view;
            rec.recvTime = now;
            rec.source = mName;
            hand(rec);
        }
        return true;
    }
    void close() override
    {
        if (!mShm || !mShm->getStart())
            return;
        // Clear this reader's bits wherever they are still set, so that the writer does
        // not wait for a reader that has gone.
        Framework::RDBHandler h;
        h.shmSetAddress(mShm->getStart(), mShm->getSize());
        for (unsigned int i = 0; i < h.shmGetNoBuffers(); ++i)
            h.shmBufferReleaseFlags(i, mEp.mask);
        mReader.reset();
        mShm->detach();
        mShm.reset();
    }

private:
    Endpoint mEp;
    std::string mTool;
    std::string mName;
    std::unique_ptr<Framework::ShdMem> mShm;
    std::unique_ptr<Framework::RDBShmReader> mReader;
    std::vector<std::vector<uint8_t>> mPending;
};

} // namespace

std::unique_ptr<Source> makeShmSource(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Source>(new ShmSource(ep, tool));
}

} // namespace SorvekTools
