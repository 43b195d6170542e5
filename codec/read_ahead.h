#pragma once
// A ByteSource read ahead of its consumer by a thread of its own, into a
// bounded queue in memory: the writer at the far end of a pipe then never
// waits while the consumer works (a pipe holds 64 KB, a few milliseconds of
// audio), as the consumer waits only where the queue is empty and the
// reader only where it is full.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "encoding.h"

class ReadAhead final : public ByteSource {
 public:
  // Reads `source` in reads of up to `chunk_size` bytes, `chunks` of them
  // held at most; `source` is the reader thread's until this ends.
  ReadAhead(ByteSource& source, size_t chunk_size, size_t chunks);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading once its read under way returns: what `source` still
  // holds is left there, unread.
  ~ReadAhead() override;

  size_t read(uint8_t* bytes, size_t size) override;

 private:
  struct Chunk {
    std::vector<uint8_t> bytes;
    size_t size = 0;
  };

  void read_source();

  ByteSource& source_;
  std::vector<Chunk> ring_;
  std::mutex lock_;
  std::condition_variable filled_, emptied_;
  size_t first_ = 0, count_ = 0;  // the chunks read and not yet consumed, from ring_[first_]
  size_t consumed_ = 0;           // of ring_[first_]
  bool source_ended_ = false, stopping_ = false;
  std::thread reader_;
};
