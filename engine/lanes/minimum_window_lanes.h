// MinimumWindow's lane code: the scans of the window, its rebuild, and the
// push of one target and of a block of them, as the static members of
// MinimumWindowLanes<Lanes> (a class, so that each copy calls its own).
// Included by limiter_stage.h for the baseline instruction set, and a second
// time by limiter_stage.cpp inside its NEON region, where the scans run in
// NEON; hence no include guard (the record it works on comes in once). Lanes is the type the scans
// take two samples in (two (left, right) pairs side by side), or float where the scans do not pay:
// on 32-bit ARM without NEON every lane is an operation of its own, and spending more of them to
// shorten the chain from one sample to the next does not pay there.
//
// The minimum of a set of targets has one bit pattern whichever way it is
// found, so each scan first takes the minimum within the two pairs and then
// joins the minimum carried from the samples before; what is carried from
// one step to the next is one comparison long, not two.
#include "../minimum_window.h"

template <typename Lanes> struct MinimumWindowLanes
{
    // A stretch of push: the running minima of run targets (pairs) after the
    // carried newer, each joined with its older minimum (older[0..1] for all
    // when step is 0, older[2j..2j+1] for sample j when step is 2), into
    // minima. Returns how many samples it did, a multiple of two; newer carries
    // on.
    static int stretchMinima(const float* targets, const float* older, int step, int run,
                             ChannelPair& newer, float* minima)
    {
        using T = LaneTraits<Lanes>;
        const Lanes none = T::splat(__builtin_inff());
        Lanes held;
        loadPairTwice(held, older);
        Lanes carried;
        setPairTwice(carried, newer);
        int j = 0;
        for (; j + 2 <= run; j += 2) {
            const Lanes pairs = T::load(targets + 2 * j);
            const Lanes within = T::lesserOf(pairs, lowerHalves(none, pairs));
            const Lanes running = T::lesserOf(within, carried);
            carried = T::lesserOf(upperHalfTwice(within), carried);
            const Lanes old = step == 0 ? held : T::load(older + 2 * j);
            T::store(minima + 2 * j, T::lesserOf(running, old));
        }
        newer = lowerPair(carried);
        return j;
    }

    // Part of rebuild: the suffix minima of values from stamp index down to
    // just above stop, after the carried minimum, into suffixMinima. Returns the
    // index it stopped at (stop, or one above it); minimum carries on.
    static int64_t suffixMinimaDown(const float* values, float* suffixMinima, int64_t index,
                                    int64_t stop, ChannelPair& minimum)
    {
        using T = LaneTraits<Lanes>;
        const Lanes none = T::splat(__builtin_inff());
        Lanes carried;
        setPairTwice(carried, minimum);
        int64_t i = index;
        for (; i - 1 > stop; i -= 2) {
            const Lanes pairs = T::load(values + 2 * (i - 1));
            const Lanes within = T::lesserOf(pairs, upperLowerHalves(pairs, none));
            T::store(suffixMinima + 2 * (i - 1), T::lesserOf(within, carried));
            carried = T::lesserOf(lowerHalfTwice(within), carried);
        }
        minimum = lowerPair(carried);
        return i;
    }

    // Rebuilds the suffix minima from stamp back to oldest.
    static void rebuild(MinimumWindow& window, int64_t stamp)
    {
        constexpr int64_t mask = MinimumWindow::capacity - 1;
        ChannelPair minimum = {__builtin_inff(), __builtin_inff()};
        for (int64_t newest = stamp; newest >= window.oldest;) {
            // Backwards down to oldest or to the start of the ring.
            const int64_t index = newest & mask;
            const int64_t run =
                newest - window.oldest < index ? newest - window.oldest + 1 : index + 1;
            int64_t i = index;
            if constexpr (LaneTraits<Lanes>::width > 1)
                i = suffixMinimaDown(window.values, window.suffixMinima, index, index - run,
                                     minimum);
            for (; i > index - run; --i) {
                ChannelPair value;
                std::memcpy(&value, window.values + 2 * i, sizeof value);
                minimum = value < minimum ? value : minimum;
                std::memcpy(window.suffixMinima + 2 * i, &minimum, sizeof minimum);
            }
            newest -= run;
        }
    }

    // MinimumWindow::push.
    static ChannelPair push(MinimumWindow& window, int64_t stamp, ChannelPair targets, int64_t span)
    {
        constexpr int64_t mask = MinimumWindow::capacity - 1;
        std::memcpy(window.values + 2 * (stamp & mask), &targets, sizeof targets);
        window.newerMinimum = targets < window.newerMinimum ? targets : window.newerMinimum;
        const int64_t first = stamp - span + 1;
        window.oldest = first > window.oldest ? first : window.oldest;
        if (window.oldest >= window.split) {
            rebuild(window, stamp);
            window.split = stamp + 1;
            window.newerMinimum = ChannelPair{__builtin_inff(), __builtin_inff()};
        }
        ChannelPair older;
        std::memcpy(&older, window.suffixMinima + 2 * (window.oldest & mask), sizeof older);
        return window.newerMinimum < older ? window.newerMinimum : older;
    }

    // MinimumWindow::push for count stamps from first on: targets[2n],
    // targets[2n + 1] in, the minima push returns for them out as minima[2n],
    // minima[2n + 1].
    static void pushBlock(MinimumWindow& window, int64_t first, const float* targets, int count,
                          int64_t span, float* minima)
    {
        // The block is cut at the rebuilds, whose stamps follow from the
        // bookkeeping alone: a rebuild comes when oldest reaches split, and within
        // a stretch without one oldest holds until stamp - span + 1 passes it,
        // then follows one stamp at a time. So the older minima are read from one
        // place, then in order through the ring.
        constexpr int capacity = MinimumWindow::capacity;
        constexpr int64_t mask = capacity - 1;
        ChannelPair newer = window.newerMinimum;
        int n = 0;
        while (n < count) {
            const int64_t stamp = first + n;
            int64_t rebuildStamp = window.oldest >= window.split ? stamp : window.split + span - 1;
            rebuildStamp = rebuildStamp > stamp ? rebuildStamp : stamp;
            const int end =
                rebuildStamp - first < count ? static_cast<int>(rebuildStamp - first) : count;
            const int64_t held = window.oldest;
            int64_t following = held + span - first;
            following = following < n ? n : following;
            following = following > end ? end : following;

            // The stretch's targets into the ring, in at most two copies.
            const int64_t index = stamp & mask;
            int64_t piece = capacity - index;
            piece = piece < end - n ? piece : end - n;
            copySamples(window.values + 2 * index, targets + 2 * n, static_cast<int>(2 * piece));
            copySamples(window.values, targets + 2 * (n + piece),
                        static_cast<int>(2 * (end - n - piece)));

            int k = n;
            while (k < end) {
                const float* older = window.suffixMinima + 2 * (held & mask);
                int run = static_cast<int>(following) - k;
                int step = 0;
                if (k >= following) {
                    const int64_t olderIndex = (first + k - span + 1) & mask;
                    older = window.suffixMinima + 2 * olderIndex;
                    run = end - k;
                    if (run > capacity - olderIndex)
                        run = static_cast<int>(capacity - olderIndex);
                    step = 2;
                }
                int j = 0;
                if constexpr (LaneTraits<Lanes>::width > 1)
                    j = stretchMinima(targets + 2 * k, older, step, run, newer, minima + 2 * k);
                for (; j < run; ++j) {
                    ChannelPair target;
                    std::memcpy(&target, targets + 2 * (k + j), sizeof target);
                    newer = target < newer ? target : newer;
                    ChannelPair old;
                    std::memcpy(&old, older + step * j, sizeof old);
                    const ChannelPair minimum = newer < old ? newer : old;
                    std::memcpy(minima + 2 * (k + j), &minimum, sizeof minimum);
                }
                k += run;
            }
            if (end > n) {
                const int64_t start = first + end - span;
                window.oldest = start > held ? start : held;
            }
            if (end == count)
                break;

            // The stamp that rebuilds, as push takes it.
            window.newerMinimum = newer;
            ChannelPair target;
            std::memcpy(&target, targets + 2 * end, sizeof target);
            const ChannelPair minimum = push(window, first + end, target, span);
            std::memcpy(minima + 2 * end, &minimum, sizeof minimum);
            newer = window.newerMinimum;
            n = end + 1;
        }
        window.newerMinimum = newer;
    }
};
