// Counts the allocations the calling thread makes through operator new while
// an AllocationCount is alive. The replacement operator new is in
// allocation_count.cpp, linked only into the programs that count. Plug-in
// libraries bring their own allocator and are not counted.
#pragma once

namespace korvel_test {

class AllocationCount
{
  public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    long allocations() const;

  private:
    long start;
};

} // namespace korvel_test
