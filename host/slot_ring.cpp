/*
 * Advances two counts, written_ on the filling side and read_ on the emptying side; their
 * difference is the number of filled slots, and each side wakes the other by comparing it with
 * half the ring.
 */
#include "slot_ring.h"

#include "plugin_host.h"

namespace host {
void handleThreadMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

void wake(Waiter& waiter) {
  if (readShared(waiter.waiting)) SetEvent(waiter.event);
}

SlotRing::SlotRing(LONG slots) : slots_(slots) {
  bool made = true;
  for (Waiter* waiter : waiters()) made = (waiter->event = CreateEventA(nullptr, FALSE, FALSE, nullptr)) && made;
  if (!made) {
    // A constructor that throws gets no destructor call, so the events that were made are closed
    // here.
    closeEvents();
    throw HostError("cannot create the events of a thread's queue");
  }
}

SlotRing::~SlotRing() { closeEvents(); }

void SlotRing::closeEvents() {
  for (Waiter* waiter : waiters())
    if (waiter->event) CloseHandle(waiter->event);
}

LONG SlotRing::written() const { return readShared(written_); }
LONG SlotRing::read() const { return readShared(read_); }

LONG SlotRing::waitForRoom() {
  waitUntil([this] { return written() - read() < slots_; }, writer_);
  return written();
}

void SlotRing::filled() {
  InterlockedIncrement(&written_);
  if (written() - read() >= slots_ / 2) wakeReaders();
}

void SlotRing::wakeReaders() {
  wake(reader_);
  wake(follower_);
}

LONG SlotRing::waitForFilled(bool handleMessages) {
  waitUntil([this] { return read() < written(); }, reader_, handleMessages);
  return read();
}

void SlotRing::emptied() {
  InterlockedIncrement(&read_);
  // With 8 slots the writer is woken only once 4 or fewer are filled, so it finds room for
  // several.
  if (written() - read() <= slots_ / 2) wake(writer_);
}


}  // namespace host
