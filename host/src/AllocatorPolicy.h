#pragma once

namespace tovari {

// Each session allocates and frees frame-sized buffers (megabytes: captured pictures, their
// conversions, the encoder's pictures) on several threads. With glibc's defaults that memory
// stays with the process: the threshold above which a block gets its own mapping rises to the
// size of the first such block freed, so later ones come from the heap and are kept, and each
// busy thread may get a heap of its own. A host left running for days must give it back when
// a session ends. Called first thing in main, before any thread starts; a variable of glibc's
// own (MALLOC_MMAP_THRESHOLD_, MALLOC_ARENA_MAX) set by the user is left to hold.
void limitAllocatorRetention();

}  // namespace tovari
