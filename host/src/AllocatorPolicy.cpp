#include "AllocatorPolicy.h"

#include <malloc.h>

#include <cstdlib>

namespace tovari {
namespace {

// Blocks of this size or more are mapped on their own and unmapped when freed.
constexpr int kOwnMappingBytes = 1 << 20;
// Heaps shared by all threads.
constexpr int kHeaps = 2;

}  // namespace

void limitAllocatorRetention()
{
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_"))
        mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, kHeaps);
}

}  // namespace tovari
