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
class RenderProgress
{
  public:
    virtual ~RenderProgress() = default;
    virtual void update(std::int64_t done, std::int64_t total) = 0;
};

class ProgressBar
{
  public:
    // files: how many renders share the bar; with more than one it counts
    // the files finished too. Draws nothing unless `wanted` and stderr is a
    // terminal.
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

  private:
    class File : public RenderProgress
    {
      public:
        File(ProgressBar& bar, int index) : owner(bar), position(index) {}
        void update(std::int64_t done, std::int64_t total) override;

      private:
        ProgressBar& owner;
        int position;
    };
    void draw(bool force); // with `mutex` held

    std::vector<std::unique_ptr<File>> files;
    std::vector<double> fractions; // of each file, 0..1
    int filesFinished = 0;
    bool active;
    int shownPercent = -1;
    int shownFinished = -1;
    std::mutex mutex;
};

} // namespace korvel
