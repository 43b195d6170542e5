// What a process holds, measured where Wine answers: it returns 0 from the
// process memory and handle counters, so the figures are taken from the
// heaps, the address space and the handle table directly.
#pragma once

#include <windows.h>

#include <cstdint>

namespace test {

struct ProcessUsage {
  std::int64_t busyHeapBlocks = 0;
  std::int64_t busyHeapBytes = 0;
  std::int64_t committedPrivateBytes = 0;
  std::int64_t lowestFreeHandle = 0;  // a handle value: grows by 4 for every handle kept open below it
};

inline void addBusyHeap(ProcessUsage& usage) {
  HANDLE heaps[256];
  const DWORD heapCount = GetProcessHeaps(256, heaps);
  for (DWORD i = 0; i < heapCount && i < 256; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (!(entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)) continue;
      ++usage.busyHeapBlocks;
      usage.busyHeapBytes += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
}

inline std::int64_t committedPrivateBytes() {
  std::int64_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  std::uintptr_t address = 0;
  while (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // the top of the address space
    address = next;
  }
  return total;
}

// New handles take the lowest free slot of the table.
inline std::int64_t lowestFreeHandle() {
  const HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(probe);
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(probe));
}

inline ProcessUsage measureProcess() {
  ProcessUsage usage;
  usage.committedPrivateBytes = committedPrivateBytes();
  usage.lowestFreeHandle = lowestFreeHandle();
  addBusyHeap(usage);
  return usage;
}

}  // namespace test
