// For targets whose parser reads a file: the input written to a scratch folder of this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The scratch folder (made once, below the system's temporary folder).
const std::string& fuzz_folder(void);
// Writes the bytes to the path (below the scratch folder), replacing it.
void fuzz_write(const std::string& path, const uint8_t* data, size_t size);
