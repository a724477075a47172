/*
 * Measures loudness on a second thread while audio keeps coming in. A fixed pool of chunks goes
 * round: add() takes a free one and fills it, hand() queues it, and run() measures it and gives it
 * back. One mutex guards the lists and flags, and one condition variable announces every change to
 * either side. levels() closes the queue and waits for the end, so it comes after the last add().
 */
#include "tools/background_meter.h"

#include "tools/output_files.h"

#include <algorithm>

namespace korvel {

namespace {

// At 44100 Hz a chunk holds about 0.37 s and the pool about 2.2 s, which is how far measuring may
// fall behind before add() waits.
constexpr int chunkFrames = 16384;
constexpr int chunkCount = 6;

} // namespace

BackgroundMeter::BackgroundMeter(double sampleRate)
    : measured(std::make_shared<LevelMeter>(sampleRate)), chunks(chunkCount), ready(chunkCount)
{
    for (int i = 0; i < chunkCount; ++i) {
        chunks[static_cast<std::size_t>(i)].left.resize(chunkFrames);
        chunks[static_cast<std::size_t>(i)].right.resize(chunkFrames);
        freeChunks.push_back(i);
    }
    freeChunks.reserve(chunkCount);
    HeldInterrupts held; // inherited by the thread
    worker = std::thread([this] { run(); });
}

BackgroundMeter::~BackgroundMeter()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        discard = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
}

void BackgroundMeter::add(const float* left, const float* right, int frames)
{
    while (frames > 0) {
        if (filling < 0) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !freeChunks.empty(); });
            filling = freeChunks.back();
            freeChunks.pop_back();
            chunks[static_cast<std::size_t>(filling)].frames = 0;
        }
        // Filled without the lock: while its index is in `filling`, the chunk is in neither list,
        // so the thread does not touch it.
        Chunk& chunk = chunks[static_cast<std::size_t>(filling)];
        const int count = std::min(frames, chunkFrames - chunk.frames);
        std::copy_n(left, count, chunk.left.begin() + chunk.frames);
        std::copy_n(right, count, chunk.right.begin() + chunk.frames);
        chunk.frames += count;
        left += count;
        right += count;
        frames -= count;
        if (chunk.frames == chunkFrames)
            hand(false);
    }
}

// Queues the chunk being filled (if any); `last` tells the thread to end
// once it has measured everything queued.
void BackgroundMeter::hand(bool last)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (filling >= 0) {
            // The ring has as many slots as there are chunks, so it cannot overflow.
            ready[(readyStart + readyCount) % ready.size()] = filling;
            ++readyCount;
            filling = -1;
        }
        if (last)
            stopping = true;
    }
    changed.notify_all();
}

void BackgroundMeter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return readyCount > 0 || stopping; });
        // After levels() the queue is still worked off; only the destructor sets `discard`, which
        // drops it.
        if (discard || (readyCount == 0 && stopping))
            break;
        const int index = ready[readyStart];
        readyStart = (readyStart + 1) % ready.size();
        --readyCount;
        // Measuring runs unlocked so that add() can go on. The chunk returns to the free list only
        // afterwards, so it is not refilled while being read.
        lock.unlock();
        const Chunk& chunk = chunks[static_cast<std::size_t>(index)];
        measured->add(chunk.left.data(), chunk.right.data(), chunk.frames);
        lock.lock();
        freeChunks.push_back(index);
        changed.notify_all();
    }
    finished = true;
    changed.notify_all();
}

Levels BackgroundMeter::levels()
{
    hand(true);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return finished; });
    }
    if (worker.joinable())
        worker.join();
    return measured->levels();
}

} // namespace korvel
