// Heap allocations of the whole process between start and stop: a count of
// work that does not depend on the machine's speed. Link ward_alloccount.
#pragma once

namespace wardtest {

/// False when the build's sanitizers own the allocator (nothing is counted).
bool allocation_counting_available();
void start_counting_allocations();
unsigned long stop_counting_allocations();

} // namespace wardtest
