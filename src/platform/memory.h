#pragma once
// Hints to the kernel about memory the program is about to fill.

#include <cstddef>

namespace ordalis::platform {

// Asks for the whole huge pages inside [data, data + size) to be backed by
// transparent huge pages where the system allows it: a buffer of many
// megabytes that is written once then takes a few page faults instead of
// thousands (each of which costs dearly inside a virtual machine). Only a
// hint: it changes nothing the program can see, and its failure is
// ignored. Regions smaller than one huge page are left alone.
void advise_huge_pages(void* data, size_t size);

}  // namespace ordalis::platform
