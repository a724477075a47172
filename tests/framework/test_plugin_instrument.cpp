// The factory of the test plug-in library with the instrument variant.
#include "tests/framework/test_effect.h"

#include <new>

tamber::Plugin* tamber::createPlugin()
{
    auto* effect = new (std::nothrow) tamber_test::TestEffect(tamber_test::Variant::Instrument);
    if (effect != nullptr)
        effect->reportsToVst2Host = true;
    return effect;
}
