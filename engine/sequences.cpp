/*
 * Reads lists of frame numbers from a stream, steps through them at their own rate, and files them
 * by name for sharing. Step asks Tick whether this call may move, changes position_, and hands out
 * an index that FrameAt turns into a frame number. An ActorSequenceSet owns its sequences and
 * keeps three views of them in agreement: a table by name, a list, and an array of the list's
 * nodes whose index equals GetOrder.
 */
#include "engine/sequences.h"

#include <SDL.h>

#include <new>

#include "engine/game.h"
#include "utils/game_data.h"
#include "utils/sized_stream.h"

namespace {

// Joins two bytes low byte first, whatever the host's byte order: 0x2C 0x01 gives 300.
bool ReadU16(SDL_RWops* stream, uint16_t& out) {
  uint8_t bytes[2] = {0, 0};
  if (SDL_RWread(stream, bytes, 1, 2) != 2) {
    out = 0;
    SDL_SetError("Animation sequence cut short");
    return false;
  }
  out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// The game's frames per second, which a sequence without a rate of its own
// plays at.
double GameFramesPerSecond() {
  Game* game = Game::Existing();
  const uint16_t rate = game != nullptr ? game->FrameRate() : 0;
  // Never 0, as Tick divides by it.
  return rate > 0 ? rate : 30.0;
}

}  // namespace

AnimationSequence::AnimationSequence(int32_t isSequence) : isSequence_(isSequence) {}

AnimationSequence::~AnimationSequence() { delete[] frames_; }

void AnimationSequence::SetNames(const String& animationName, const String& name) {
  animationName_ = animationName;
  name_ = name;
}

bool AnimationSequence::Read(SDL_RWops* stream, uint32_t version) {
  if (!animationName_.Read(stream) || !name_.Read(stream)) {
    return false;
  }
  uint16_t count = 0;
  if (!ReadU16(stream, count)) {
    return false;
  }
  const int64_t left = StreamBytesLeft(stream);
  // Refuses an impossible count before memory is taken: 1000 entries need 2000 bytes. A negative
  // length skips this check, leaving short data to ReadU16.
  if (left >= 0 && int64_t{count} * 2 > left) {
    SDL_SetError("Animation sequence of %u frames is beyond its data", count);
    return false;
  }
  uint16_t* frames = new (std::nothrow) uint16_t[count > 0 ? count : 1];
  if (frames == nullptr) {
    SDL_SetError("Animation sequence cannot be allocated");
    return false;
  }
  for (uint16_t i = 0; i < count; ++i) {
    if (!ReadU16(stream, frames[i])) {
      delete[] frames;
      return false;
    }
  }
  delete[] frames_;
  frames_ = frames;
  frameCount_ = count;
  if (version >= kFirstFrameRateVersion) {
    if (!ReadU16(stream, frameRate_)) {
      return false;
    }
    accumulator_ = 0.0;
  }
  return true;
}

// Adds frameRate_ / fps on each call and is due when the sum stood at exactly 0 beforehand. At
// rate 15 and 30 frames per second it runs 0, 0.5, 0, so every second call is due. Any excess over
// 1 is dropped.
bool AnimationSequence::Tick() {
  const double fps = GameFramesPerSecond();
  if (frameRate_ == 0) {
    frameRate_ = static_cast<uint16_t>(fps);
    accumulator_ = 0.0;
  }
  const bool due = accumulator_ == 0.0;
  accumulator_ += static_cast<double>(frameRate_) / fps;
  if (accumulator_ >= 1.0) {
    accumulator_ = 0.0;
  }
  return due;
}

// With 4 entries a restarted sequence runs 0, 1, 2, 3 forwards or 3, 2, 1, 0 backwards, returning
// true on the last.
bool AnimationSequence::Step(bool forward, int32_t& out) {
  bool reachedEnd = false;
  // Without entries there is nothing to step to.
  if (frameCount_ > 0 && Tick()) {
    const int32_t count = frameCount_;
    if (forward) {
      position_ = (position_ + 1) % count;
      if (position_ < 0) {
        position_ = 0;
      }
      reachedEnd = position_ == count - 1;
    } else {
      if (position_ == -1) {
        // The start value -1 becomes count, so the decrement below lands on the last entry.
        position_ = count;
      }
      if (position_ == 1) {
        position_ = 0;
        reachedEnd = true;
      } else if (position_ == 0) {
        position_ = count - 1;
      } else {
        --position_;
      }
    }
  }
  // Still -1 when no step has come since Restart; FrameAt clamps that to entry 0.
  out = position_;
  return reachedEnd;
}

int32_t AnimationSequence::FrameAt(int32_t index) const {
  if (frameCount_ == 0 || frames_ == nullptr) {
    return 0;
  }
  if (index < 0) {
    index = 0;
  } else if (index > frameCount_ - 1) {
    index = frameCount_ - 1;
  }
  return frames_[index];
}

// ---------------------------------------------------------------------------

void ActorSequenceSet::File(AnimationSequence* sequence) {
  const String name = sequence->GetName();
  if (AnimationSequence** existing = byName.Find(name)) {
    AnimationSequence* old = *existing;
    if (old == sequence) {
      return;
    }
    // The newer sequence takes the older one's place in the order.
    const int32_t order = old->GetOrder();
    (*orderedNodes.At(static_cast<uint32_t>(order)))->item = sequence;
    sequence->SetOrder(order);
    *existing = sequence;
    // Deleted last, when neither the table nor the list points to it any more.
    delete old;
    return;
  }
  byName.Insert(name, sequence);
  // The count before the push is the index the new node will get.
  sequence->SetOrder(static_cast<int32_t>(orderedNodes.Count()));
  orderedNodes.PushBack(ordered.PushBack(sequence));
}

AnimationSequence* ActorSequenceSet::Find(const String& name) const {
  AnimationSequence* const* found = byName.Find(name);
  return found != nullptr ? *found : nullptr;
}

AnimationSequence* ActorSequenceSet::At(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= orderedNodes.Count()) {
    return nullptr;
  }
  return (*orderedNodes.At(static_cast<uint32_t>(index)))->item;
}

// Names are filed once each, so the only sequence of the list that can have
// the name is the one filed under it.
int32_t ActorSequenceSet::IndexOf(const String& name) const {
  const AnimationSequence* sequence = Find(name);
  // SetNames can rename a sequence already filed, so its present name is checked too.
  return sequence != nullptr && sequence->GetName().Equals(name) ? sequence->GetOrder() : -1;
}

void ActorSequenceSet::DeleteAll() {
  for (LinkedList<AnimationSequence*>::Node* node = ordered.Head(); node != nullptr;
       node = node->next) {
    delete node->item;
  }
  ordered.Clear();
  orderedNodes.Clear();
  byName.Clear();
}

HashTable<String, ActorSequenceSet>& SequenceSets() {
  static HashTable<String, ActorSequenceSet> sets;
  return sets;
}

// Only positions go back; accumulators keep their values, so the first step may come some frames
// later.
void RestartAllSequences() {
  HashTableIterator<String, ActorSequenceSet> sets(SequenceSets());
  for (sets.Begin(); !sets.Done(); sets.Next()) {
    for (LinkedList<AnimationSequence*>::Node* node = sets.Value()->ordered.Head(); node != nullptr;
         node = node->next) {
      node->item->Restart();
    }
  }
}
