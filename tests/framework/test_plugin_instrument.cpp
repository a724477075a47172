// The factory of the test plug-in library with the instrument variant.
#include "tests/framework/test_effect.h"

#include <new>

tamber::Plugin* tamber::createPlugin()
{
    return new (std::nothrow) tamber_test::TestEffect(tamber_test::Variant::Instrument);
}
