// Animation sequences: a named list of frame numbers of one animation with
// a frame rate of its own. Every animation of an actor is found through one:
// sequences stored in the game data play frames in any order, and each plain
// animation gets a wrapper that plays its frames as they are. All actors of
// a name share one set of sequences.
#pragma once

#include <cstdint>

#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;

class AnimationSequence {
public:
  // isSequence: 1 for a sequence read from the game data, 0 for the wrapper
  // of a plain animation.
  explicit AnimationSequence(int32_t isSequence);
  AnimationSequence(const AnimationSequence&) = delete;
  AnimationSequence& operator=(const AnimationSequence&) = delete;
  virtual ~AnimationSequence();

  // The sequence record: animation name, own name, entry count, the frame
  // numbers and (from version 8) the frame rate. The count is bounded by the
  // bytes left. False, with SDL's error text, on a short or impossible
  // record.
  bool Read(SDL_RWops* stream, uint32_t version);

  // Whether a step is due this frame at the game's frames per second.
  bool Tick();
  // Advances when a step is due; true when the step reached the end (the
  // last entry forwards, the first backwards). out is the position after
  // the call, stepped or not. A sequence without entries never steps.
  bool Step(bool forward, int32_t& out);
  // The frame number at the index clamped to the entries; 0 without any.
  int32_t FrameAt(int32_t index) const;
  void Restart() { position_ = -1; }

  const String& GetAnimationName() const { return animationName_; }
  const String& GetName() const { return name_; }
  void SetNames(const String& animationName, const String& name);
  bool IsSequence() const { return isSequence_ != 0; }
  uint16_t GetFrameCount() const { return frameCount_; }
  uint16_t GetFrameRate() const { return frameRate_; }
  int32_t GetPosition() const { return position_; }
  // The sequence's place in the creation order of the set that holds it.
  int32_t GetOrder() const { return order_; }
  void SetOrder(int32_t order) { order_ = order; }

private:
  String animationName_;
  String name_;
  uint16_t frameCount_ = 0;
  uint16_t frameRate_ = 0;
  uint16_t* frames_ = nullptr;
  double accumulator_ = 0.0;
  int32_t isSequence_;
  int32_t position_ = -1;
  int32_t order_ = -1;
};

// The sequences of one actor name, by name and in creation order, and the
// number of live actors of the name: the last of them deletes the sequences.
struct ActorSequenceSet {
  HashTable<String, AnimationSequence*> byName;
  LinkedList<AnimationSequence*> ordered;
  // The nodes of the list by position, so that an actor of many animations
  // finds one by its position or its name without walking the list.
  GrowArray<LinkedList<AnimationSequence*>::Node*> orderedNodes;
  int32_t liveActors = 0;

  // Files a sequence; one of the same name already filed is replaced in the
  // map and in the list, and deleted.
  void File(AnimationSequence* sequence);
  AnimationSequence* Find(const String& name) const;
  // The sequence at a position of the creation order, or null.
  AnimationSequence* At(int32_t index) const;
  // The position of the sequence of that name in the creation order, or -1.
  int32_t IndexOf(const String& name) const;
  void DeleteAll();
};

// The sets of every actor name, made on first use.
HashTable<String, ActorSequenceSet>& SequenceSets();

// Every sequence of every name back to its start (entering or leaving game
// mode).
void RestartAllSequences();
