// Routines the compiler emits calls to on its own (structure copies and
// clears, large initializers). No C runtime is linked into the image, so it
// carries its own. The fill and the copies use the string instructions: the
// driver clears a 10 MiB buffer at start-up, and a byte loop would cost
// tens of millions of instructions inside an SMI.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* Destination, int Value, size_t Count) {
  uint64_t Pattern = static_cast<uint8_t>(Value) * 0x0101010101010101ULL;
  void* Cursor = Destination;
  size_t Words = Count / sizeof(uint64_t);
  size_t Tail = Count % sizeof(uint64_t);
  asm volatile("rep stosq" : "+D"(Cursor), "+c"(Words) : "a"(Pattern) : "memory");
  asm volatile("rep stosb" : "+D"(Cursor), "+c"(Tail) : "a"(Pattern) : "memory");
  return Destination;
}

void* memcpy(void* Destination, const void* Source, size_t Count) {
  void* To = Destination;
  const void* From = Source;
  size_t Words = Count / sizeof(uint64_t);
  size_t Tail = Count % sizeof(uint64_t);
  asm volatile("rep movsq" : "+D"(To), "+S"(From), "+c"(Words) : : "memory");
  asm volatile("rep movsb" : "+D"(To), "+S"(From), "+c"(Tail) : : "memory");
  return Destination;
}

// An overlapping copy to a higher address must run from the top down so that
// no source byte is overwritten before it is read.
void* memmove(void* Destination, const void* Source, size_t Count) {
  uintptr_t To = reinterpret_cast<uintptr_t>(Destination);
  uintptr_t From = reinterpret_cast<uintptr_t>(Source);
  if (To <= From || To - From >= Count) {
    return memcpy(Destination, Source, Count);
  }
  void* Last = reinterpret_cast<void*>(To + Count - 1);
  const void* LastSource = reinterpret_cast<const void*>(From + Count - 1);
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(Last), "+S"(LastSource), "+c"(Count) : : "memory");
  return Destination;
}

int memcmp(const void* Left, const void* Right, size_t Count) {
  const uint8_t* A = static_cast<const uint8_t*>(Left);
  const uint8_t* B = static_cast<const uint8_t*>(Right);
  for (size_t Index = 0; Index < Count; ++Index) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}
}
