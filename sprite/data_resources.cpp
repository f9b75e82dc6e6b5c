/*
 * Loads a text or a byte block from a size-limited stream body, with a BodyReader keeping track of
 * failures and of the bytes left.
 */
#include "sprite/data_resources.h"

#include <new>

#include "sprite/body_reader.h"

namespace {
const String textDataTypeName("TextData");
const String binaryDataTypeName("BinaryData");
}  // namespace

TextDataResource::TextDataResource(uint32_t size, SDL_RWops* stream) {
  BodyReader body(stream, size);
  String name;
  uint32_t id = 0;
  body.GameString(name);
  body.U32(id);
  body.GameString(text_);
  // A body that failed leaves the name and id unset too.
  if (body.Failed()) {
    text_.Clear();
    return;
  }
  SetNameAndId(name, id);
}

const String& TextDataResource::TypeName() const { return textDataTypeName; }

BinaryDataResource::BinaryDataResource(uint32_t size, SDL_RWops* stream) {
  BodyReader body(stream, size);
  String name;
  uint32_t id = 0;
  uint32_t length = 0;
  body.GameString(name);
  body.U32(id);
  body.U32(length);
  if (body.Failed()) {
    return;
  }
  // Name and id are kept even when the data that follows is rejected.
  SetNameAndId(name, id);
  // Checked before allocating, so a false length cannot request a huge block.
  if (length > body.Left()) {
    body.Fail("Binary data longer than its resource body");
    return;
  }
  if (length == 0) {
    return;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length]);
  if (!block) {
    body.Fail("Binary data block cannot be allocated");
    return;
  }
  if (!body.Bytes(block.get(), length)) {
    return;
  }
  // Data and size are set together after a full read, which keeps them consistent on failure.
  data_ = std::move(block);
  size_ = length;
}

const String& BinaryDataResource::TypeName() const { return binaryDataTypeName; }
