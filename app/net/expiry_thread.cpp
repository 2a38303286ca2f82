#include "app/net/expiry_thread.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <pthread.h>

namespace app::net {

ExpiryThread::ExpiryThread(std::function<double()> task, std::chrono::milliseconds period)
    : task_(std::move(task)), period_(period) {
    thread_ = std::thread([this] { loop(); });
}

ExpiryThread::~ExpiryThread() { stop(); }

void ExpiryThread::stop() {
    {
        std::lock_guard guard(mu_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // the task let go of the owner: the loop ends by itself
    else
        thread_.join();
}

void ExpiryThread::loop() {
    pthread_setname_np(pthread_self(), "Varkel-expiry");
    std::chrono::milliseconds wait = period_;
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
        }
        const double next = task_();
        wait = period_;
        // A deadline sooner than the period: wake for it (at once when it has passed).
        if (!std::isnan(next) && next * 1000 < static_cast<double>(period_.count()))
            wait = std::chrono::milliseconds(static_cast<long long>(std::max(0.0, std::ceil(next * 1000))));
    }
}

}  // namespace app::net
