// worker_pool.cpp - the worker threads, their queue and their fallback onto the calling
// thread.
//
// A task stays in the queue from Submit until the calling thread takes it off after it ran:
// a worker takes the task at `next` and runs it in place (a deque's elements stay where
// they are while others are added at the back or taken off the front), so no worker moves,
// frees or allocates anything of the queue's. The queue, `next`, the tasks' done marks and
// the groups' counts are guarded by the one mutex; the calling thread alone starts, retires
// and counts the workers.
#include "engines/worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>
#include <utility>

KVWorkerPool::KVWorkerPool(int32_t threads) : limit(Clamp(threads)) {}

KVWorkerPool::~KVWorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  work.notify_all();
  workers.clear();
  // The tasks no worker took go with the queue, unrun.
}

int32_t KVWorkerPool::Clamp(int32_t threads) { return std::clamp(threads, int32_t{1}, kMaxThreads); }

int32_t KVWorkerPool::ThreadsFromEnvironment() {
  if (const char *text = std::getenv("KVZIP_THREADS"); text != nullptr && *text != '\0') {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end == '\0' && value >= 1) return static_cast<int32_t>(std::min<long>(value, kMaxThreads));
  }
  unsigned online = std::thread::hardware_concurrency();
  if (online == 0) return 1;
  return static_cast<int32_t>(std::min<unsigned>(online, kMaxThreads));
}

bool KVWorkerPool::AddWorker() {
  if (Workers() >= limit) return false;
  const int32_t index = Workers();
  try {
    workers.reserve(static_cast<size_t>(limit));
    workers.emplace_back([this, index] { Work(index); });
  } catch (const std::system_error &) {
    return false;
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void KVWorkerPool::Retire(int32_t keep) {
  keep = std::max(keep, int32_t{0});
  if (keep >= Workers()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    active = keep;
  }
  work.notify_all();
  while (Workers() > keep) workers.pop_back();
  std::unique_lock<std::mutex> lock(mutex);
  active = kMaxThreads;
  // With no worker left, what waits runs here.
  while (workers.empty() && next < queue.size()) {
    Queued &task = queue[next++];
    lock.unlock();
    task.task(kCallingThread);
    lock.lock();
    task.done = true;
    --task.group->pending;
  }
  Trim();
}

bool KVWorkerPool::Busy() {
  if (workers.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<size_t>(idle) <= queue.size() - next;
}

bool KVWorkerPool::Submit(Group &group, Task task) {
  if (!workers.empty()) {
    try {
      {
        std::lock_guard<std::mutex> lock(mutex);
        Trim();
        // The task is moved only once its place is had: a failed emplace leaves it whole.
        queue.emplace_back(std::move(task), &group);
        ++group.pending;
      }
      work.notify_one();
      return true;
    } catch (const std::bad_alloc &) {
      // No room in the queue: the task runs here.
    }
  }
  task(kCallingThread);
  return false;
}

void KVWorkerPool::Wait(Group &group) {
  std::unique_lock<std::mutex> lock(mutex);
  finished.wait(lock, [&] { return group.pending == 0; });
  Trim();
}

void KVWorkerPool::Trim() {
  while (next > 0 && queue.front().done) {
    queue.pop_front();
    --next;
  }
}

void KVWorkerPool::Work(int32_t index) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    ++idle;
    work.wait(lock, [&] { return stopping || index >= active || next < queue.size(); });
    --idle;
    if (stopping || index >= active) return;
    Queued &task = queue[next++];
    lock.unlock();
    task.task(index);
    lock.lock();
    task.done = true;
    --task.group->pending;
    finished.notify_all();
  }
}
