// What a plug-in needs from its host, whatever the format: the one way out of
// the core. Each boundary implements it over its own host interface and
// attaches it to the plug-in (Plugin::attachHost); a plug-in without one
// tells the host nothing and hears the transport defaults.
#pragma once

#include "framework/core/process_block.h"

namespace tamber {

class HostPort
{
  public:
    // Parameter `index` now holds normalisedValue because the plug-in set it
    // (a meter, a value a reset brought in): the host should record it. Any
    // thread, the audio thread included, so it must not block.
    virtual void parameterEdited(int index, float normalisedValue) = 0;

    // Fills in what the host tells of the transport for this block; the
    // block arrives with the defaults of AudioBlock. Audio thread.
    virtual void readTransport(AudioBlock& block) = 0;

    // The block's outbound MIDI, in the order the effect queued it, at most
    // Plugin::midiQueueSize events, offsets inside the block. Called after
    // the effect's process, only for a plug-in that sends MIDI and only when
    // there is something to send. Audio thread.
    virtual void sendMidi(const MidiEvent* events, int count) = 0;

  protected:
    HostPort() = default;
    ~HostPort() = default;
    HostPort(const HostPort&) = default;
    HostPort& operator=(const HostPort&) = default;
};

} // namespace tamber
