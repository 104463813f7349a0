#pragma once
#include <cstddef>

// A PNG file of resources/ compiled into the program.
struct EmbeddedResource {
  const char* name;  // file name without folder and extension
  const unsigned char* data;
  size_t size;
};

// The resource of that base name, or null.
const EmbeddedResource* FindEmbeddedResource(const char* name);
