// A LevelMeter that measures on a thread of its own, so that measuring the
// input and the output costs the render little more than copying them.
#pragma once

#include "tools/render_report.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel {

class BackgroundMeter
{
  public:
    // The thread starts here with SIGINT, SIGTERM and SIGHUP blocked, so
    // that the render's thread takes them.
    explicit BackgroundMeter(double sampleRate);
    // Stops the thread; what it had not measured yet is dropped.
    ~BackgroundMeter();
    BackgroundMeter(const BackgroundMeter&) = delete;
    BackgroundMeter& operator=(const BackgroundMeter&) = delete;

    // Queues frames for measuring; waits only when the thread is a whole
    // queue behind. Allocates nothing.
    void add(const float* left, const float* right, int frames);
    // Waits until everything added is measured and gives the levels.
    Levels levels();
    // The meter itself, once levels() has been read.
    std::shared_ptr<const LevelMeter> meter() const { return measured; }

  private:
    struct Chunk
    {
        std::vector<float> left;
        std::vector<float> right;
        int frames = 0;
    };
    void run();
    void hand(bool last);

    // chunks: the fixed pool; filling: the chunk being filled by add(), or
    // -1; ready: chunks queued for the thread, oldest first (a ring of
    // readyCount from readyStart); free: chunks that add() may take.
    // stopping: the thread is to end when the queue is empty; finished: it
    // has. All but `filling` and `measured` are guarded by `mutex`; the meter
    // belongs to the thread until `finished`.
    std::shared_ptr<LevelMeter> measured;
    std::vector<Chunk> chunks;
    int filling = -1;
    std::vector<int> ready;
    std::size_t readyStart = 0;
    std::size_t readyCount = 0;
    std::vector<int> freeChunks;
    bool stopping = false;
    bool finished = false;
    bool discard = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
};

} // namespace korvel
