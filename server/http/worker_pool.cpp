#include "server/http/detail/worker_pool.h"

#include <algorithm>
#include <chrono>

namespace http::detail {

namespace {
constexpr auto kIdleExit = std::chrono::seconds(60);
}

WorkerPool::WorkerPool(unsigned min_threads, unsigned max_threads)
    : min_(std::max(1u, min_threads)), max_(std::max(std::max(1u, min_threads), max_threads)) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // Reap threads that left after idling, so the list does not grow without bound.
  for (std::thread::id id : finished_) {
    auto it = std::find_if(started_.begin(), started_.end(),
                           [id](const std::thread& t) { return t.get_id() == id; });
    if (it != started_.end()) {
      it->join();
      started_.erase(it);
    }
  }
  finished_.clear();
  if (idle_ < tasks_.size() && threads_ < max_) {
    ++threads_;
    started_.emplace_back([this] { Loop(); });
  } else {
    cv_.notify_one();
  }
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke = cv_.wait_for(lock, kIdleExit, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woke && threads_ > min_) break;
    if (tasks_.empty()) {
      if (stopping_) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
  --threads_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

void WorkerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    threads.swap(started_);
    finished_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace http::detail
