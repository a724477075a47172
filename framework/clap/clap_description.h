// What a CLAP host sees of a tamber::Plugin beyond its parameters: the
// identity in the factory's descriptor, which parameters are meters, and the
// one a host's bypass drives. The effect defines it in one identity file,
// beside createPlugin.
#pragma once

namespace tamber {

// id:          the plug-in's id, saved in every host session that uses it:
//              published once and never changed.
// url:         the product's page.
// description: one sentence a host shows beside the name.
// features:    the CLAP feature words, null-ended.
// meterIds:    ids of the parameters the plug-in writes itself, null-ended;
//              read-only to the host, their values sent in the output events.
// powerId:     id of the on/off parameter (1 = on) that is presented as the
//              host's bypass, inverted (1 = bypassed); null for none.
struct ClapDescription
{
    const char* id;
    const char* url;
    const char* description;
    const char* const* features;
    const char* const* meterIds;
    const char* powerId;
};

const ClapDescription& clapDescription();

} // namespace tamber
