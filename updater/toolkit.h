// The update library's thread and callback toolkit: a shared pointer, a type-erased value,
// deferred member calls with their delivery routine, an observer base and a worker thread.
#ifndef UPDATER_TOOLKIT_H_
#define UPDATER_TOOLKIT_H_

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace updater {

// Reference counts change atomically; the last release deletes the object.
template <typename T>
using CSharedPtr = std::shared_ptr<T>;

using CAny = std::any;

// A deferred call: a target object, one of its member functions and the bound argument.
class IAsyncFuncCall {
 public:
  virtual ~IAsyncFuncCall() = default;
  virtual void Invoke() = 0;
  virtual const void* Target() const = 0;
  virtual CAny Arguments() const { return {}; }
};

template <typename T>
class CAsyncMemFun0 : public IAsyncFuncCall {
 public:
  CAsyncMemFun0(T* target, void (T::*fn)()) : target_(target), fn_(fn) {}
  void Invoke() override { (target_->*fn_)(); }
  const void* Target() const override { return target_; }

 private:
  T* target_;
  void (T::*fn_)();
};

template <typename T, typename A>
class CAsyncMemFun1 : public IAsyncFuncCall {
 public:
  CAsyncMemFun1(T* target, void (T::*fn)(A), A arg)
      : target_(target), fn_(fn), arg_(std::move(arg)) {}
  void Invoke() override { (target_->*fn_)(arg_); }
  const void* Target() const override { return target_; }
  CAny Arguments() const override { return arg_; }

 private:
  T* target_;
  void (T::*fn_)(A);
  A arg_;
};

// Runs the call at once on the calling thread and deletes it; a null call does nothing.
void DeliverAsyncCall(std::unique_ptr<IAsyncFuncCall> call);

// Something an observer subscribes to; it is told when the observer goes away.
class IEventSource {
 public:
  virtual ~IEventSource() = default;
  virtual void Unsubscribe(class CEventObserver* observer) = 0;
};

// Base of objects that subscribe to event sources and own handlers; destruction unsubscribes
// from every source and deletes the handlers.
class CEventObserver {
 public:
  CEventObserver() = default;
  CEventObserver(const CEventObserver&) = delete;
  CEventObserver& operator=(const CEventObserver&) = delete;
  virtual ~CEventObserver();

  void Subscribe(IEventSource* source) { sources_[source] = true; }
  void AddHandler(int id, std::unique_ptr<IAsyncFuncCall> handler) {
    handlers_[id] = std::move(handler);
  }

 private:
  std::map<IEventSource*, bool> sources_;
  std::map<int, std::unique_ptr<IAsyncFuncCall>> handlers_;
};

// A worker thread named "LibThread" with a stop flag and an auto-reset wake-up event. It is
// created held at a start gate (the suspended state) and let through once set up. The body
// polls `stopping()` and may sleep on `WaitEvent`.
class CLibThread {
 public:
  explicit CLibThread(std::function<void()> body);
  ~CLibThread();  // stops the thread (see Stop)
  CLibThread(const CLibThread&) = delete;
  CLibThread& operator=(const CLibThread&) = delete;

  // Creates the thread at the gate and opens it. False when the thread cannot be created.
  bool Start();

  // Sets the stop flag, signals the event, opens the gate of a thread not yet let through and
  // waits for the thread to end, unless called on that thread itself (then it returns at once).
  void Stop();

  bool stopping() const { return state_->stop.load(); }

  // Wakes one wait of the body (an auto-reset event: a signal without a waiter is kept).
  void SignalEvent();
  // Waits until the event is signalled or the thread is told to stop.
  void WaitEvent();

 private:
  // Shared with the running thread, so that a thread stopped from inside never touches a
  // CLibThread that its owner has already destroyed.
  struct State {
    std::function<void()> body;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable cv;
    bool gate_open = false;  // guarded by mutex
    bool signalled = false;  // guarded by mutex
  };

  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace updater

#endif  // UPDATER_TOOLKIT_H_
