// worker_pool.h - KVWorkerPool: the worker threads of the library's side-by-side work.
//
// A client makes a pool for one run of work (the chunks of one large member, the small
// members of one compress loop), starts the workers it wants, submits tasks and waits for
// them. A task is a callable that gets the index of the worker that runs it (0 for the
// first worker started, 1 for the next, ...), or kCallingThread when it runs on the thread
// that submitted it. So a client can make what each worker needs (a zlib stream, say) on
// the calling thread before it starts that worker, and the workers allocate nothing of
// their own: under glibc a thread that allocates gets a malloc arena of its own, 64 MiB of
// address space, which a process under an address space limit cannot spare.
//
// The pool never fails a task for want of threads or memory: a task submitted while no
// worker runs, or when its place in the queue cannot be had, runs on the calling thread
// before Submit returns. A worker the system refuses (std::jthread throws std::system_error
// when a thread's stack does not fit, std::bad_alloc for its state) is not started; the
// client goes on with the workers it has.
//
// Tasks wait in one queue, taken in the order they were submitted, and are counted in the
// Group they were submitted in; Wait returns once every task of a group has run. A group
// of one task stands for that task.
//
// The destructor stops the workers and joins them: a task a worker runs finishes first,
// tasks still queued are dropped (their callables destroyed unrun). So a pool goes before
// the buffers its tasks work on: declare it after them.
//
// The thread limit of the library (kMaxThreads) and the reading of KVZIP_THREADS are here.
#ifndef KV_ENGINES_WORKER_POOL_H
#define KV_ENGINES_WORKER_POOL_H

#ifndef KVZIP_BUILDING_LIBRARY
#error "an internal header of kvzip32: programs include kvzip32.h (and kvzip32_ext.h)"
#endif

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class KVWorkerPool {
 public:
  // The most threads a run of the library's work takes (kvzip's -T reads it through
  // KVDeflateThreadLimit).
  static constexpr int32_t kMaxThreads = 16;
  // The worker index a task gets when it runs on the thread that submitted it.
  static constexpr int32_t kCallingThread = -1;

  using Task = std::function<void(int32_t worker)>;

  // Tasks waited for together. Its count belongs to the pool it was submitted to (guarded by
  // the pool's mutex); a group is used with one pool at a time and outlives its tasks. A
  // group with no task pending may be moved (so that a vector of them can grow): the new
  // one has no task either.
  class Group {
   public:
    Group() = default;
    Group(Group &&) noexcept {}
    Group &operator=(Group &&) noexcept { return *this; }

   private:
    friend class KVWorkerPool;
    size_t pending = 0;
  };

  // A pool of at most `threads` workers, clamped to 1..kMaxThreads; it starts none.
  explicit KVWorkerPool(int32_t threads);
  ~KVWorkerPool();
  KVWorkerPool(const KVWorkerPool &) = delete;
  KVWorkerPool &operator=(const KVWorkerPool &) = delete;

  // `threads` clamped to 1..kMaxThreads.
  static int32_t Clamp(int32_t threads);
  // Threads for a run: KVZIP_THREADS from the environment when it is a number of at least 1
  // (clamped to kMaxThreads), else the online processors, at most kMaxThreads.
  static int32_t ThreadsFromEnvironment();

  // The most workers this pool starts.
  int32_t Limit() const { return limit; }
  // Workers started and not retired. The calling thread's to ask, as are AddWorker and
  // Retire.
  int32_t Workers() const { return static_cast<int32_t>(workers.size()); }

  // Starts one worker more, whose index is Workers() before the call. False at the limit or
  // when the system refuses the thread.
  bool AddWorker();
  // Stops and joins the workers from index `keep` on; each finishes the task it runs first.
  // Tasks still queued wait for the workers left; with none left, they run here.
  void Retire(int32_t keep);

  // Whether every worker is busy or has a queued task waiting for it, so that one task more
  // would wait (true without workers).
  bool Busy();

  // Queues `task` in `group` for the workers and wakes one; without a worker, or without
  // room to queue it, runs it here (worker kCallingThread). Returns whether it was queued.
  // Only the thread that made the pool submits (a task does not submit to its own pool).
  bool Submit(Group &group, Task task);

  // Returns once every task submitted in `group` has run.
  void Wait(Group &group);

 private:
  // A submitted task. A worker runs it where it lies and marks it done; the calling thread
  // takes done ones off the front (Trim), so the callable is made and destroyed there and a
  // worker frees nothing.
  struct Queued {
    Queued(Task &&task, Group *group) : task(std::move(task)), group(group) {}
    Task task;
    Group *group;
    bool done = false;
  };

  void Work(int32_t index);
  // Takes the tasks that have run off the front of the queue; with the mutex held.
  void Trim();

  const int32_t limit;
  std::mutex mutex;
  std::condition_variable work;      // a task was queued, or the workers are to stop
  std::condition_variable finished;  // a task ran
  std::deque<Queued> queue;
  size_t next = 0;                  // the first task of the queue no worker took yet
  int32_t idle = 0;                 // workers waiting for a task
  int32_t active = kMaxThreads;     // workers from this index on leave
  bool stopping = false;
  // Last, so that the threads are joined before anything they use goes.
  std::vector<std::jthread> workers;
};

#endif  // KV_ENGINES_WORKER_POOL_H
