/*
 * Implements call delivery, observer teardown and the worker thread. A started thread waits at the
 * gate in Run until Start or Stop opens it, then runs the body unless it was stopped first. The
 * thread and its owner meet only in the shared State.
 */
#include "updater/toolkit.h"

#include <pthread.h>

#include <system_error>

namespace updater {

void DeliverAsyncCall(std::unique_ptr<IAsyncFuncCall> call) {
  if (call) call->Invoke();
}

CEventObserver::~CEventObserver() {
  // Sources are held as plain pointers, so each must still be alive when the observer is
  // destroyed.
  for (auto& [source, unused] : sources_) source->Unsubscribe(this);
  sources_.clear();
  handlers_.clear();
}

CLibThread::CLibThread(std::function<void()> body) : state_(std::make_shared<State>()) {
  state_->body = std::move(body);
}

CLibThread::~CLibThread() { Stop(); }

bool CLibThread::Start() {
  // Stop never clears its flag, so a thread started again after it ends without running the body.
  if (thread_.joinable()) return false;
  try {
    thread_ = std::thread(&CLibThread::Run, state_);
  } catch (const std::system_error&) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->gate_open = true;
  }
  state_->cv.notify_all();
  return true;
}

void CLibThread::Stop() {
  state_->stop = true;
  {
    // Changing the flags under the mutex keeps a thread that is about to wait from missing the
    // wake-up.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->gate_open = true;
    state_->signalled = true;
  }
  state_->cv.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // stopping from inside: the body returns on its own
  } else {
    thread_.join();
  }
}

void CLibThread::SignalEvent() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->signalled = true;
  }
  state_->cv.notify_one();
}

void CLibThread::WaitEvent() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->cv.wait(lock, [this] { return state_->signalled || state_->stop.load(); });
  state_->signalled = false;
}

void CLibThread::Run(std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), "LibThread");
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    state->cv.wait(lock, [&] { return state->gate_open; });
  }
  if (state->stop) return;
  try {
    state->body();
  } catch (...) {
    // A body that throws ends its thread, not the process.
  }
}

}  // namespace updater
