#pragma once
// The SCP console behind the page: sends SCP texts to one module's SCP port (given when
// the monitor starts, never by a client) and collects the answers, one request at a
// time in a thread of its own, so that a slow module never holds up the server.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SorvekMonitor {

struct ScpAnswer
{
    std::string sender, receiver, text;
};

struct ScpResult
{
    bool sent = false;
    std::string error; ///< empty when sent (answers may still be none)
    std::vector<ScpAnswer> answers;
};

class ScpConsole
{
public:
    struct Request
    {
        std::string text;
        std::string receiver = "any";
        double wait = 1.0;                          ///< seconds to wait for answers
        unsigned int count = 1;                     ///< stop after this many answers (0: wait the whole time)
        std::function<void(const ScpResult&)> done; ///< called in the console's thread
    };

    /// `maxPending`: requests queued at most; more are refused until one is done.
    ScpConsole(std::string host, int port, size_t maxPending = 8);
    ~ScpConsole();
    ScpConsole(const ScpConsole&) = delete;
    ScpConsole& operator=(const ScpConsole&) = delete;

    /// Queues a request; false (and `done` is not called) when the queue is full.
    bool submit(Request request);
    /// "HOST:PORT" of the module.
    std::string target() const;

    static constexpr double kMaxWait = 10.0;
    static constexpr size_t kMaxText = 60000;

private:
    void run();
    ScpResult send(const Request& r);

    const std::string mHost;
    const int mPort;
    const size_t mMaxPending;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<Request> mQueue;
    bool mStop = false;
    std::thread mThread;
};

} // namespace SorvekMonitor
