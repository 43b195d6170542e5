// The counts of a ring of slots that one thread fills and another empties, in
// order; the slots themselves are the user's. Each side advances its own
// count, so a slot costs no system call (under Wine each is a round trip to
// its server). A side waits on an event only when the ring is full or empty,
// a millisecond at a time, and the other side sets that event only when told
// someone waits; the filling side wakes the emptying one only once the ring
// is half full, since a waiting side looks again within the millisecond.
#pragma once

#include <windows.h>

#include <array>

namespace host {

// A count another thread advances, read as the Interlocked functions see it.
inline LONG readShared(const volatile LONG& value) {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&value), 0, 0);
}

// Dispatches the window messages waiting for the calling thread.
void handleThreadMessages();

// One side's wait: a flag that tells the other side to set the event.
struct Waiter {
  volatile LONG waiting = 0;
  HANDLE event = nullptr;  // auto-reset
};

// Waits until `ready` holds, on the waiter's event whenever it does not, and
// handling the thread's window messages meanwhile if asked. The wait is
// short, so that an event set just before the flag was seen costs a
// millisecond at most, never a hang.
template <class Ready>
void waitUntil(Ready ready, Waiter& waiter, bool handleMessages = false) {
  while (!ready()) {
    InterlockedExchange(&waiter.waiting, 1);
    if (!ready()) {
      if (!handleMessages) WaitForSingleObject(waiter.event, 1);
      else if (MsgWaitForMultipleObjects(1, &waiter.event, FALSE, 1, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
        handleThreadMessages();
    }
    InterlockedExchange(&waiter.waiting, 0);
  }
}

// Sets the waiter's event if it waits.
void wake(Waiter& waiter);

class SlotRing {
 public:
  explicit SlotRing(LONG slots);  // throws HostError when its events cannot be made
  ~SlotRing();
  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;

  LONG slots() const { return slots_; }
  LONG written() const;
  LONG read() const;

  // The filling side: waits for a free slot and returns its position
  // (its index is the position modulo slots()); then tells it is filled.
  LONG waitForRoom();
  void filled();
  // Wakes the emptying side and any follower now, however full the ring.
  void wakeReaders();

  // The emptying side: waits for a filled slot and returns its position,
  // handling the thread's window messages meanwhile if asked; then frees it.
  LONG waitForFilled(bool handleMessages);
  void emptied();

  // A follower reads the filled slots ahead of the emptying side, freeing
  // none: waits until `ready` holds, woken as the emptying side is.
  template <class Ready>
  void follow(Ready ready) {
    waitUntil(ready, follower_);
  }

 private:  std::array<Waiter*, 3> waiters() { return {&writer_, &reader_, &follower_}; }
  void closeEvents();

  LONG slots_;
  volatile LONG written_ = 0, read_ = 0;
  Waiter writer_, reader_, follower_;
};

}  // namespace host
