/*
 * A thread fills the ring's chunks from the source while read() empties them in the same order.
 * The lock guards the queue's counts and flags, not the bytes or consumed_, so only one thread at
 * a time may call read(). An empty read of the source ends the filling.
 */
#include "read_ahead.h"

#include <algorithm>
#include <cstring>

ReadAhead::ReadAhead(ByteSource& source, size_t chunk_size, size_t chunks) : source_(source), ring_(chunks) {
  for (Chunk& chunk : ring_) chunk.bytes.resize(chunk_size);
  reader_ = std::thread([this] { read_source(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  // Wakes a reader waiting on a full queue, or join() would hang.
  emptied_.notify_one();
  reader_.join();
}

void ReadAhead::read_source() {
  size_t next = 0;  // the chunk the reader fills; only it touches the bytes of chunks outside the queue
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      emptied_.wait(hold, [this] { return stopping_ || count_ < ring_.size(); });
      if (stopping_) return;
    }
    Chunk& chunk = ring_[next];
    chunk.size = source_.read(chunk.bytes.data(), chunk.bytes.size());
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (chunk.size == 0)
        source_ended_ = true;
      else
        ++count_;
    }
    filled_.notify_one();
    if (chunk.size == 0) return;
    next = (next + 1) % ring_.size();
  }
}

size_t ReadAhead::read(uint8_t* bytes, size_t size) {
  std::unique_lock<std::mutex> hold(lock_);
  filled_.wait(hold, [this] { return count_ > 0 || source_ended_; });
  // Chunks queued before the source ended are handed out first.
  if (count_ == 0) return 0;
  Chunk& chunk = ring_[first_];
  hold.unlock();  // the reader fills only chunks outside the queue
  // Stays within one chunk: with 100 bytes left, a request for 4096 gets 100.
  size_t got = std::min(size, chunk.size - consumed_);
  memcpy(bytes, chunk.bytes.data() + consumed_, got);
  consumed_ += got;
  if (consumed_ < chunk.size) return got;
  consumed_ = 0;
  // Freed only when wholly consumed, as the reader may then overwrite it.
  hold.lock();
  first_ = (first_ + 1) % ring_.size();
  --count_;
  hold.unlock();
  emptied_.notify_one();
  return got;
}
