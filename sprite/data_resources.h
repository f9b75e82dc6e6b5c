// The two data resources: a text and a block of bytes, each with a name and
// an id (the window icon is a binary-data resource).
#pragma once

#include <cstdint>
#include <memory>

#include "sprite/resources.h"

class BodyReader;

class TextDataResource : public Resource {
public:
  // Reads name, id and text from size bytes of the stream; a body that ends
  // early sets SDL's error text and leaves the texts empty.
  TextDataResource(uint32_t size, SDL_RWops* stream);

  uint32_t TypeCode() const override { return kTextDataResourceType; }
  const String& TypeName() const override;
  TextDataResource* AsTextData() override { return this; }

  const String& GetText() const { return text_; }

private:
  String text_;
};

class BinaryDataResource : public Resource {
public:
  // Reads name, id, a length n and n bytes. A length beyond the body, or a
  // block that cannot be had, sets SDL's error text and keeps no data.
  BinaryDataResource(uint32_t size, SDL_RWops* stream);

  uint32_t TypeCode() const override { return kBinaryDataResourceType; }
  const String& TypeName() const override;
  BinaryDataResource* AsBinaryData() override { return this; }

  // Null exactly when Size() is 0.
  const uint8_t* Data() const { return data_.get(); }
  uint32_t Size() const { return size_; }

private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t size_ = 0;
};
