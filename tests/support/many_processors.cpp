// Loaded with LD_PRELOAD, makes a program see many processors: the C
// library's processor count (which std::thread::hardware_concurrency
// reads) answers KORVEL_TEST_PROCESSORS, 64 when that is not set. The tests
// of whatever sizes itself by the processor count run under it once, so a
// machine with two processors also meets what one with many does.
#include <cstdlib>

namespace {

int processorCount()
{
    const char* text = std::getenv("KORVEL_TEST_PROCESSORS");
    const int count = text != nullptr ? std::atoi(text) : 0;
    return count > 0 ? count : 64;
}

} // namespace

extern "C" int get_nprocs()
{
    return processorCount();
}

extern "C" int get_nprocs_conf()
{
    return processorCount();
}
