// The one place the framework learns which effect it hosts.
#include "effect/korvel.h"

#include <new>

tamber::Plugin* tamber::createPlugin()
{
    return new (std::nothrow) Korvel;
}
