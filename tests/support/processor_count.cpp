// Prints the processor count a program sees, as std::thread reports it.
#include <cstdio>
#include <thread>

int main()
{
    std::printf("processors: %u\n", std::thread::hardware_concurrency());
    return 0;
}
