// SPDX-License-Identifier: MIT
#include "simplethreads/tasks/uTask.h"

#include "simplethreads/tasks/uCoTask.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "simplethreads/framework/uSimpleUI.h"

namespace simplethreads {

ETaskCancelled::ETaskCancelled() : std::runtime_error("the task was cancelled") {}

bool TTaskContext::Cancelled() const noexcept {
  return FCore.CancelRequested() || FControl.Cancelled();
}

void TTaskContext::Sleep(std::int32_t Milliseconds) { FControl.Sleep(Milliseconds); }

namespace detail {

namespace {

// Progress deliveries of one task are at least this far apart.
constexpr std::chrono::milliseconds ProgressSpacing{1};

constexpr const char* NotAStdException =
    "an exception that is not a std::exception escaped the task's work";
constexpr const char* DirectPost =
    "a job posted directly to this worker replaced the job that serves its tasks: a worker that "
    "runs tasks takes its other jobs as tasks too";

}  // namespace

platform::TCriticalSection& TasksLock() {
  static platform::TCriticalSection Lock;
  return Lock;
}

// The tasks waiting for one worker, and the token of the job that serves them
// from the worker's slot.
//
// Threads: any, under TasksLock. Lifetime: held by the registry while a job
// of its own may be in the worker's slot, and by that job's token.
class TTaskQueue {
 public:
  explicit TTaskQueue(TSimpleThread& AWorker) : Worker(AWorker) {}

  TSimpleThread& Worker;
  std::deque<std::shared_ptr<TTaskCore>> Waiting SIMPLE_GUARDED_BY(TasksLock());
  // The token of the job posted last to the slot, while one of its copies
  // lives, and its number: a token that dies while another has been made
  // since is not the one serving the queue.
  std::weak_ptr<struct TSlotToken> Token SIMPLE_GUARDED_BY(TasksLock());
  std::uint64_t Generation SIMPLE_GUARDED_BY(TasksLock()) = 0;
};

namespace {

// The workers' queues. An entry lives while its queue's job may be in the
// worker's slot: it is removed when the token of that job dies (replaced by
// a direct post, or destroyed with the worker), so no entry outlives its
// worker.
std::unordered_map<TSimpleThread*, std::shared_ptr<TTaskQueue>>& Registry()
    SIMPLE_REQUIRES(TasksLock()) {
  static std::unordered_map<TSimpleThread*, std::shared_ptr<TTaskQueue>> Queues;
  return Queues;
}

// Takes every waiting task of Queue for its ending; under TasksLock.
std::vector<std::shared_ptr<TTaskCore>> TakeAll(TTaskQueue& Queue) SIMPLE_REQUIRES(TasksLock()) {
  std::vector<std::shared_ptr<TTaskCore>> Taken(Queue.Waiting.begin(), Queue.Waiting.end());
  Queue.Waiting.clear();
  for (const auto& Task : Taken) {
    Task->Queue = nullptr;
    Task->Done = true;
  }
  return Taken;
}

}  // namespace

// Shared by every copy of the job that serves a queue: its destruction is the
// job's leaving the worker's slot (and the worker's last run of it).
struct TSlotToken {
  TSlotToken(std::shared_ptr<TTaskQueue> AQueue, std::uint64_t AGeneration)
      : Queue(std::move(AQueue)), Generation(AGeneration) {}
  TSlotToken(const TSlotToken&) = delete;
  TSlotToken& operator=(const TSlotToken&) = delete;

  // Runs where the job's last copy goes: in a PostJob that replaced it (not
  // under the slot's lock), on the worker after its last run, or in the
  // worker's destruction (after its thread has ended, while its fields are
  // destroyed; Aborted() reads a flag that is trivially destructible and set
  // long before). Unless a newer job has been posted for the queue, the
  // tasks waiting would never run: they end, cancelled if the worker is
  // stopping, failed otherwise (a direct post replaced the job).
  ~TSlotToken() {
    std::vector<std::shared_ptr<TTaskCore>> Left;
    bool Stopping = false;
    {
      platform::TLockGuard Guard(TasksLock());
      if (Queue->Generation != Generation) return;
      Stopping = Queue->Worker.Aborted();
      Left = TakeAll(*Queue);
      auto& Queues = Registry();
      const auto Entry = Queues.find(&Queue->Worker);
      if (Entry != Queues.end() && Entry->second == Queue) Queues.erase(Entry);
    }
    for (const auto& Task : Left) {
      if (Stopping)
        Task->End(TTaskStatus::Cancelled);
      else
        Task->Fail(DirectPost, std::make_exception_ptr(std::logic_error(DirectPost)));
    }
  }

  const std::shared_ptr<TTaskQueue> Queue;
  const std::uint64_t Generation;
};

namespace {

// The worker's job for a queue: runs the first waiting task in a run of its
// own (so that a cancel through the job control hits that task alone), then
// wakes the worker again if more are waiting.
void RunNext(TTaskQueue& Queue, TJobControl& Control) {
  std::shared_ptr<TTaskCore> Task;
  std::vector<std::shared_ptr<TTaskCore>> Stopped;
  bool Skip = false;
  {
    platform::TLockGuard Guard(TasksLock());
    if (Queue.Worker.Aborted()) {
      Stopped = TakeAll(Queue);
    } else if (!Queue.Waiting.empty()) {
      Task = std::move(Queue.Waiting.front());
      Queue.Waiting.pop_front();
      Task->Queue = nullptr;
      // Cancelled between its adoption and its queueing (the owner went).
      Skip = Task->CancelRequested();
      if (Skip)
        Task->Done = true;
      else
        Task->Running = true;
    }
  }
  for (const auto& Gone : Stopped) Gone->End(TTaskStatus::Cancelled);
  if (!Task) return;
  const TTaskStatus Status = Skip ? TTaskStatus::Cancelled : Task->Execute(Control);
  bool More = false;
  {
    platform::TLockGuard Guard(TasksLock());
    Task->Running = false;
    Task->Done = true;
    More = !Queue.Waiting.empty();
  }
  // The slot still holds the queue's job (or one posted directly since,
  // whose replacement of it ends the waiting tasks): a wake runs it again.
  if (More) Queue.Worker.Wake();
  Task->End(Status);
}

}  // namespace

void Enqueue(TSimpleThread& Worker, const std::shared_ptr<TTaskCore>& Task) {
  // Adopted before the queueing, outside the library's lock: an owner that
  // goes in between has set the task's cancel request, seen here.
  const bool Adopted = Task->AdoptedByOwner();
  bool Refused = false;
  std::shared_ptr<TSlotToken> Token;
  {
    platform::TLockGuard Guard(TasksLock());
    Task->Worker = &Worker;
    if (Worker.Aborted() || !Adopted || Task->CancelRequested()) {
      // A stopped worker runs no job again; a cancelled task need not wait.
      Task->Done = true;
      Refused = true;
    } else {
      auto& Queue = Registry()[&Worker];
      if (!Queue) Queue = std::make_shared<TTaskQueue>(Worker);
      Queue->Waiting.push_back(Task);
      Task->Queue = Queue.get();
      Token = Queue->Token.lock();
      if (!Token) {
        Token = std::make_shared<TSlotToken>(Queue, ++Queue->Generation);
        Queue->Token = Token;
      }
    }
  }
  if (Refused) {
    Task->End(TTaskStatus::Cancelled);
    return;
  }
  // Every task posts the job (not only the first while the job is in the
  // slot): a post is what makes the slot's job the queue's again if another
  // job was posted since, and it costs the wake it includes.
  Worker.PostJob(TCancellableJob(
      [Token = std::move(Token)](TJobControl& Control) { RunNext(*Token->Queue, Control); }));
}

TTaskCore::TTaskCore(std::shared_ptr<TOwnerState> Owner) : FOwner(std::move(Owner)) {}

bool TTaskCore::AdoptedByOwner() { return FOwner->Adopt(shared_from_this()); }

TTaskCore::~TTaskCore() = default;

void TTaskCore::Cancel() {
  std::vector<std::shared_ptr<TTaskCore>> Ending;
  {
    platform::TLockGuard Guard(TasksLock());
    CancelLocked(Ending);
  }
  for (const auto& Task : Ending) Task->End(TTaskStatus::Cancelled);
}

void TTaskCore::CancelLocked(std::vector<std::shared_ptr<TTaskCore>>& Ending) {
  if (Done) return;
  // Release: pairs with the acquire in CancelRequested (see the field).
  FCancelRequested.store(true, std::memory_order_release);
  if (Queue) {
    auto& Waiting = Queue->Waiting;
    const auto It = std::find_if(Waiting.begin(), Waiting.end(),
                                 [this](const auto& Item) { return Item.get() == this; });
    if (It != Waiting.end()) Waiting.erase(It);
    Queue = nullptr;
    Done = true;
    Ending.push_back(shared_from_this());
  } else if (Running && Worker) {
    // While Running is set under this lock, the worker is inside the run
    // that executes this task, so the cancel names that run and no other.
    Worker->CancelJob();
  }
  // Otherwise not queued yet: the queueing sees the request.
}

void CancelAll(const std::vector<std::shared_ptr<TTaskCore>>& Tasks) {
  // In one step under the lock: the worker takes none of them in between, so
  // a task queued behind another of the same owner never starts because the
  // one before it was cancelled first.
  std::vector<std::shared_ptr<TTaskCore>> Ending;
  {
    platform::TLockGuard Guard(TasksLock());
    for (const auto& Task : Tasks) Task->CancelLocked(Ending);
  }
  for (const auto& Task : Ending) Task->End(TTaskStatus::Cancelled);
}

namespace {
// How many Waits, of any task, are under way. An ending sets its task's done
// event only while one is: on Windows the event is a kernel object, and a set
// is a system call that most tasks, whose endings nobody waits for, need not
// make. The count and the task's status are sequentially consistent, both
// here and in End: a Wait that counts itself and then still reads Running
// comes before the ending's store of the status in their single order, so
// the ending's read of the count after that store sees the Wait, and sets
// the event.
std::atomic<int> GWaits{0};
}  // namespace

bool TTaskCore::Wait(std::chrono::milliseconds Bound) {
  if (Status() != TTaskStatus::Running) return true;
  const auto Ms = std::max<std::chrono::milliseconds::rep>(0, Bound.count());
  GWaits.fetch_add(1);
  const bool Ended =
      FStatus.load() != TTaskStatus::Running ||
      FDone.WaitFor(static_cast<std::uint32_t>(std::min<std::chrono::milliseconds::rep>(
          Ms, 0x7fffffff))) == platform::TWaitResult::wrSignaled;
  GWaits.fetch_sub(1);
  return Ended;
}

void TTaskCore::AttachFailed(std::function<void(const TTaskFailure&)> Handler) {
  FOnFailed = std::move(Handler);
  RedeliverIfEnded(TTaskStatus::Failed);
}

void TTaskCore::AttachCancelled(std::function<void()> Handler) {
  FOnCancelled = std::move(Handler);
  RedeliverIfEnded(TTaskStatus::Cancelled);
}

void TTaskCore::AttachProgress(std::function<void(std::int64_t)> Handler) {
  FOnProgress = std::move(Handler);
}

void TTaskCore::RedeliverIfEnded(TTaskStatus ForStatus) {
  // The ending has reached the owner already (so it saw no handler for it
  // then): this handler gets the ending through a delivery of its own.
  if (!FDelivered || Status() != ForStatus) return;
  TSimpleUI::Post([Self = shared_from_this(), ForStatus] {
    if (Self->FOwner->Alive) Self->RunHandlerFor(ForStatus);
  });
}

void TTaskCore::RunHandlerFor(TTaskStatus ForStatus) {
  switch (ForStatus) {
    case TTaskStatus::Succeeded:
      DeliverResult();
      break;
    case TTaskStatus::Failed:
      if (FOnFailed) FOnFailed(FFailure);
      break;
    case TTaskStatus::Cancelled:
      if (FOnCancelled) FOnCancelled();
      break;
    case TTaskStatus::Running:
      break;
  }
}

void TTaskCore::End(TTaskStatus Status) noexcept {
  // Sequentially consistent (see GWaits), which includes the release that
  // Status() acquires: the result and failure written before it are visible
  // to whoever sees the ending there. A Wait under way is woken.
  FStatus.store(Status);
  if (GWaits.load() != 0) FDone.SetEvent();
  try {
    TSimpleUI::Post([Self = shared_from_this()] { Self->DeliverEnding(); });
  } catch (...) {
    // No dispatcher (or no memory for the item): the ending reaches waiters
    // only.
  }
}

void TTaskCore::Fail(std::string Message, std::exception_ptr Exception) noexcept {
  FFailure.Message = std::move(Message);
  FFailure.Exception = std::move(Exception);
  End(TTaskStatus::Failed);
}

TTaskStatus TTaskCore::Execute(TJobControl& Control) noexcept {
  TTaskContext Context(Control, *this);
  TTaskStatus Status = TTaskStatus::Succeeded;
  try {
    try {
      Run(Context);
    } catch (const std::exception& E) {
      Status = TTaskStatus::Failed;
      FFailure.Exception = std::current_exception();
      FFailure.Message = E.what();
    } catch (...) {
      Status = TTaskStatus::Failed;
      FFailure.Exception = std::current_exception();
      FFailure.Message = NotAStdException;
    }
  } catch (...) {
    // The message's copy ran out of memory: the exception itself is kept.
  }
  DropWork();
  if (Context.Cancelled()) Status = TTaskStatus::Cancelled;
  // The value held back by the spacing of deliveries goes out now, before the
  // ending; a delivery pending reads the latest value itself.
  if (FProgressHeld && !FProgressPending.load()) PostProgress(std::chrono::steady_clock::now());
  return Status;
}

void TTaskCore::ReportSlow() {
  const auto Now = std::chrono::steady_clock::now();
  if (Now - FLastProgressPost < ProgressSpacing) {
    FProgressHeld = true;
    return;
  }
  PostProgress(Now);
}

void TTaskCore::PostProgress(std::chrono::steady_clock::time_point Now) {
  FProgressHeld = false;
  FLastProgressPost = Now;
  FProgressPending.store(true);
  try {
    TSimpleUI::Post([Self = shared_from_this()] { Self->DeliverProgress(); });
  } catch (...) {
    FProgressPending.store(false);  // no dispatcher: nothing is delivered
  }
}

void TTaskCore::DeliverProgress() {
  // Clear, then read: a Report that still sees the flag set has stored its
  // value before this read (both sequentially consistent).
  FProgressPending.store(false);
  const std::int64_t Value = FLatest.load();
  if (!FOwner->Alive || FDelivered || !FOnProgress) return;
  // A delivery posted by a Report that found the flag just cleared may read
  // the value the delivery before it read: the handler has it already.
  if (FProgressShown && Value == FShownProgress) return;
  FProgressShown = true;
  FShownProgress = Value;
  FOnProgress(Value);
}

void ReportUnawaited(std::exception_ptr Exception) noexcept {
  try {
    // Thrown again by an action on the main thread, where the dispatcher
    // reports what its actions throw through SimpleUI's OnMessage.
    TSimpleUI::Post([Exception] {
      try {
        std::rethrow_exception(Exception);
      } catch (const std::exception&) {
        throw;
      } catch (...) {
        throw std::runtime_error("an exception that is not a std::exception escaped a coroutine");
      }
    });
  } catch (...) {
    // No dispatcher: there is nobody to report to.
  }
}

void TTaskCore::DeliverEnding() {
  DropWork();
  if (!FOwner->Alive) return;
  FDelivered = true;
  RunHandlerFor(Status());
}

}  // namespace detail
}  // namespace simplethreads
