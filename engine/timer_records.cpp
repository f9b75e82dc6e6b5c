#include "engine/timer_records.h"

#include <algorithm>
#include <cstring>

void TimerEntry::SetName(const char* text, size_t maxBytes) {
  size_t n = 0;
  if (text != nullptr) {
    const size_t limit = std::min(maxBytes, kNameBytes - 1);
    while (n < limit && text[n] != '\0') {
      ++n;
    }
    // The text may be this entry's own name.
    std::memmove(name, text, n);
  }
  std::memset(name + n, 0, kNameBytes - n);
}
