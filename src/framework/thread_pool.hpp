#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::framework {

// A pool of named worker threads that grows on demand up to a limit and lets idle threads go
// after a while. Tasks run in arrival order; the pool keeps no handle to a task.
class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
               std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> task);
    // Waits until every queued and running task is done (tests and shutdown).
    void wait_idle();
    std::size_t thread_count() const;

private:
    void worker_loop(bool permanent);
    void reap_finished();

    std::string name_;
    std::size_t min_threads_;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;
    std::size_t live_ = 0;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    std::size_t next_index_ = 0;
    bool stopping_ = false;
};

}  // namespace nimbrel::framework
