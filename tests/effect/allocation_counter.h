// Counts the allocations made through operator new by the calling thread
// while a counter is alive. The replacement operator new lives in
// allocation_counter.cpp, which a test program links to use it.
#pragma once

class AllocationCounter
{
  public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // Allocations since construction.
    long count() const;

  private:
    long start;
};
