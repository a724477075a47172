// Parameter changes that a host times inside its block, and the block run so
// that each takes effect at its own frame. The effect reads its parameters
// once per block, so the host's block is cut at the change points: every
// piece runs as a block of its own with the values the changes before it
// left. A change at offset 0 is applied before any audio, exactly as a value
// set between two blocks of a host that does not time its changes. With no
// changes the host's block runs whole.
#pragma once

#include "framework/core/plugin.h"

#include <cstdint>

namespace tamber {

// One change as a host delivered it.
//
// offset:     frame of the host's block from which the new value holds; 0 is
//             before the first frame.
// index:      parameter index (a bad one is ignored by the writer).
// plainValue: the value in the parameter's own units (NaN is ignored and a
//             value out of range clamped by the writer).
struct TimedParameterChange
{
    std::int32_t offset = 0;
    std::int32_t index = -1;
    float plainValue = 0.0f;
};

// The largest number of channels a block is cut for; an effect with more
// runs its blocks whole, its changes applied at the start.
constexpr int maxTimedChannels = 8;

// A block is cut at most this many times; the changes after the last cut
// take effect there, so a host sending a change at every frame costs a
// bounded amount of work.
constexpr int maxTimedCuts = 64;

// Runs one host block of numFrames >= 1 frames on the audio thread, inside
// the caller's FlushToZeroScope. nextChange(change) fills in the host's next
// change and returns false when there is none; changes come in the host's
// order. applyChange(change) sets what the change stands for: the block
// reads only its offset, so a format's change (TimedParameterChange unless
// named otherwise) carries whatever that format needs to apply it. Offsets
// are clamped into the block (a host fault): one timed before the change
// before it takes that one's frame, one at or past the end of the block the
// last frame. fillBlock(block, firstFrame) completes each piece's block (the
// transport) before it runs. When resetOnLeadingChange is set and a change
// comes before the first frame, the instance resets before it: nothing has
// played since it was switched on, so there is nothing to glide from.
// Allocates, locks and throws nothing.
template <typename Change = TimedParameterChange, typename NextChange, typename ApplyChange,
          typename FillBlock>
void runBlockWithTimedChanges(Plugin& plugin, float* const* inputs, float* const* outputs,
                              int numFrames, bool resetOnLeadingChange, NextChange&& nextChange,
                              ApplyChange&& applyChange, FillBlock&& fillBlock)
{
    const int numInputs = plugin.identity().numInputs;
    const int numOutputs = plugin.identity().numOutputs;
    const bool canCut = numInputs <= maxTimedChannels && numOutputs <= maxTimedChannels;
    float* pieceInputs[maxTimedChannels] = {};
    float* pieceOutputs[maxTimedChannels] = {};

    Change change;
    const auto fetch = [&]() {
        if (!nextChange(change))
            return false;
        if (change.offset < 0)
            change.offset = 0;
        if (change.offset > numFrames - 1)
            change.offset = numFrames - 1;
        return true;
    };
    bool pending = fetch();
    int position = 0;
    int cuts = 0;
    while (position < numFrames) {
        // Everything due at this frame (or overdue) first; everything left
        // once the block may not be cut again.
        const bool lastPiece = !canCut || cuts >= maxTimedCuts;
        while (pending && (lastPiece || change.offset <= position)) {
            if (position == 0 && resetOnLeadingChange)
                plugin.requestReset();
            applyChange(change);
            pending = fetch();
        }
        const int end = pending ? change.offset : numFrames;
        if (end < numFrames)
            ++cuts;

        float* const* pieceIn = inputs;
        float* const* pieceOut = outputs;
        if (position > 0) {
            if (inputs != nullptr) {
                for (int channel = 0; channel < numInputs; ++channel)
                    pieceInputs[channel] =
                        inputs[channel] != nullptr ? inputs[channel] + position : nullptr;
                pieceIn = pieceInputs;
            }
            if (outputs != nullptr) {
                for (int channel = 0; channel < numOutputs; ++channel)
                    pieceOutputs[channel] =
                        outputs[channel] != nullptr ? outputs[channel] + position : nullptr;
                pieceOut = pieceOutputs;
            }
        }
        AudioBlock block = plugin.beginBlock(pieceIn, pieceOut, end - position);
        fillBlock(block, position);
        plugin.runBlock(block);
        position = end;
    }
}

} // namespace tamber
