#include "Transports.hh"

#include "Recording.hh"

#include <cstdio>
#include <limits>

namespace SorvekTools {

namespace {

/// Messages handed on in one poll at most, so that the tool looks at its stop flag
/// between them.
constexpr int kMessagesPerPoll = 256;

/// A recording read as fast as the tool takes it, in order of receipt, each message
/// with its recorded receive time and source.
class FileSource : public Source
{
public:
    FileSource(const Endpoint& ep, const std::string& tool) : mEp(ep), mTool(tool) {}
    bool open() override
    {
        std::string error;
        bool malformed = false;
        long long count = 0, largest = 0;
        double first = 0.0, last = 0.0;
        if (!mReader.open(mEp.path, error, malformed))
            return refuse(error, malformed);
        if (!mReader.summary(count, first, last, largest, error))
            return refuse(error, true);
        const double until = mEp.until < 0.0 ? std::numeric_limits<double>::infinity() : first + mEp.until;
        if (!mReader.start(first + mEp.from, until, error))
            return refuse(error, true);
        std::fprintf(stderr, "%s: reading %s (%lld messages)\n", mTool.c_str(), mEp.path.c_str(), count);
        std::fflush(stderr);
        return true;
    }
    bool poll(int, const Callback& cb) override
    {
        const Callback hand = counted(cb);
        for (int i = 0; i < kMessagesPerPoll; ++i) {
            std::string error;
            const int r = mReader.next(mMsg, error);
            if (r == 0)
                return false;
            if (r < 0) {
                std::fprintf(stderr, "%s: %s\n", mTool.c_str(), error.c_str());
                std::fflush(stderr);
                ++mMalformed;
                return false;
            }
            Received rec;
            rec.msg.protocol = mMsg.protocol;
            rec.msg.data = mMsg.bytes.data();
            rec.msg.size = mMsg.bytes.size();
            rec.recvTime = mMsg.recvTime;
            rec.source = mMsg.source;
            hand(rec);
        }
        return true;
    }
    void close() override {}

private:
    /// Says why the recording cannot be read; a file that is not a readable recording
    /// counts as malformed input.
    bool refuse(const std::string& error, bool malformed)
    {
        std::fprintf(stderr, "%s: %s\n", mTool.c_str(), error.c_str());
        if (malformed)
            ++mMalformed;
        return false;
    }

    Endpoint mEp;
    std::string mTool;
    RecordingReader mReader;
    StoredMessage mMsg;
};

} // namespace

std::unique_ptr<Source> makeFileSource(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Source>(new FileSource(ep, tool));
}

} // namespace SorvekTools
