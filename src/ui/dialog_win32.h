// The Windows install dialog's choice of drive for a new install.
#pragma once

#include <cstdint>
#include <optional>

// The letter of the drive with the most free bytes among A..Z (index 0 is A); a letter without a
// value (no fixed drive, or its free space unreadable) is skipped, and a tie goes to the earlier
// letter. 'C' when no drive has a value.
char roomiest_drive(const std::optional<uint64_t> (&free_bytes)[26]);
