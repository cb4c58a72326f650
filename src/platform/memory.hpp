#pragma once

#include <cstddef>

namespace quibex::platform {

// Asks for [data, data + size) to be backed by large pages (2 MiB) where the system offers them
// on request. A large buffer that is about to be written in full then takes one first-touch page
// fault per large page instead of one per 4 KiB, which matters most on virtual machines. Only
// the large pages lying wholly inside the range are affected; memory in use is not moved or
// changed. A hint: where it is not honoured, nothing changes.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace quibex::platform
