// Out-arguments of the binding's host functions: the values behind two
// pointer arguments, read and written back in place. Both areas are checked
// for every byte before anything is touched; a script may hand addresses of
// any alignment.
#pragma once

#include <cstring>

#include "script/driver.h"

template <typename T>
class PointedPair {
public:
  // Reads through arguments k and k + 1; false after the access fault.
  bool Read(int32_t k) {
    firstPointer_ = pointerArgument(k);
    secondPointer_ = pointerArgument(k + 1);
    if (!checkArea(firstPointer_, sizeof(T), kAccessRead) ||
        !checkArea(secondPointer_, sizeof(T), kAccessRead)) {
      return false;
    }
    std::memcpy(&first, areaAddress(firstPointer_), sizeof(T));
    std::memcpy(&second, areaAddress(secondPointer_), sizeof(T));
    return true;
  }

  // Stores both values back, after a successful Read.
  void Write() const {
    std::memcpy(areaAddress(firstPointer_), &first, sizeof(T));
    std::memcpy(areaAddress(secondPointer_), &second, sizeof(T));
  }

  T first{};
  T second{};

private:
  SafePointer firstPointer_{};
  SafePointer secondPointer_{};
};
