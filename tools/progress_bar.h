// The bar korvel-render draws on stderr while it renders, when stderr is a
// terminal: one bar for a single render or for a whole batch of files
// rendered on several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

// How far one render is, told after each block: frames written out of the
// source's estimate (0 when unknown).
// A render that starts over (done going back) is the next pass of the same
// file: `repeats` says whether more than one pass may come, so that each
// takes part of what is left rather than all of it.
class RenderProgress
{
  public:
    virtual ~RenderProgress() = default;
    virtual void update(std::int64_t done, std::int64_t total) = 0;
    virtual void mayRepeat(bool repeats) = 0;
};

class ProgressBar
{
  public:
    // files: how many renders share the bar; with more than one it counts
    // the files finished too. Draws nothing unless `wanted` and stderr is a
    // terminal. The bar only moves forward: each pass of a file takes half of
    // what is left of it (all of it when the file renders once), and a file
    // finished counts whole.
    ProgressBar(int files, bool wanted);
    // Clears the bar's line.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // What file `index` reports to; a render of it again starts it over.
    RenderProgress& file(int index);
    // File `index` is finished (written or failed): it counts whole.
    void finished(int index);
    // Prints a line of its own above the bar (or just prints it).
    void say(const std::string& line);
    // The files are one album, rendered together pass after pass.
    void album();

  private:
    class File : public RenderProgress
    {
      public:
        File(ProgressBar& bar, int index) : owner(bar), position(index) {}
        void update(std::int64_t done, std::int64_t total) override;
        void mayRepeat(bool several) override;

      private:
        ProgressBar& owner;
        int position;
        bool repeats = true;
        int pass = 0;
        std::int64_t lastDone = 0;
        double passStart = 0.0; // the file's share reached when the pass began
    };
    void draw(bool force); // with `mutex` held

    std::vector<std::unique_ptr<File>> files;
    std::vector<double> fractions; // of each file, 0..1, never going back
    int filesFinished = 0;
    int highestPass = 0;
    bool isAlbum = false;
    bool active;
    int shownPercent = -1;
    int shownFinished = -1;
    int shownPass = -1;
    std::mutex mutex;
};

} // namespace korvel
