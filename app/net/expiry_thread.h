#pragma once
// A thread that runs one task at each deadline the task names and at least
// once a period: the hub's withdrawal of ended invitations. Deadlines are read
// on the program's injectable clock, so a test that moves the clock sees the
// task run within one period (or calls the task itself).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace app::net {

class ExpiryThread {
public:
    // `task` does the due work and returns the seconds until its next deadline
    // (infinity when there is none). It must not throw; it may take locks that
    // the owner of this object holds while it does not call stop().
    ExpiryThread(std::function<double()> task, std::chrono::milliseconds period);
    ~ExpiryThread();
    ExpiryThread(const ExpiryThread&) = delete;
    ExpiryThread& operator=(const ExpiryThread&) = delete;

    // Cancels the waits and joins the thread; idempotent. Never call it while
    // holding a lock the task takes.
    void stop();

private:
    void loop();

    std::function<double()> task_;
    std::chrono::milliseconds period_;
    std::mutex mu_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace app::net
