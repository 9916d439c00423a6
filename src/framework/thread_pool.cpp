#include "framework/thread_pool.hpp"

#include "framework/named_thread.hpp"

namespace nimbrel::framework {

ThreadPool::ThreadPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle_timeout)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(max_threads < 1 ? 1 : max_threads),
      idle_timeout_(idle_timeout) {
    std::lock_guard g(mutex_);
    for (std::size_t i = 0; i < min_threads_; ++i) {
        ++live_;
        threads_.push_back(start_thread(name_ + "-" + std::to_string(next_index_++), [this] { worker_loop(true); }));
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard g(mutex_);
        stopping_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

void ThreadPool::post(std::function<void()> task) {
    std::lock_guard g(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ == 0 && live_ < max_threads_) {
        ++live_;
        reap_finished();
        threads_.push_back(start_thread(name_ + "-" + std::to_string(next_index_++), [this] { worker_loop(false); }));
    } else {
        work_cv_.notify_one();
    }
}

// Joins threads that left after idling; they hold no lock any more, so the join is short.
void ThreadPool::reap_finished() {
    for (auto id : finished_) {
        for (auto it = threads_.begin(); it != threads_.end(); ++it) {
            if (it->get_id() == id) {
                it->join();
                threads_.erase(it);
                break;
            }
        }
    }
    finished_.clear();
}

void ThreadPool::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard g(mutex_);
    return live_;
}

void ThreadPool::worker_loop(bool permanent) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woke = true;
        if (permanent) {
            work_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        } else {
            woke = work_cv_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
        }
        --idle_;
        if (queue_.empty() && (stopping_ || !woke)) {
            --live_;
            finished_.push_back(std::this_thread::get_id());
            return;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
    }
}

}  // namespace nimbrel::framework
