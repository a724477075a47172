/*
 * Averages the progress of several renders into one line that is redrawn in place. Each render
 * reports through its own File object, which stores its fraction in the shared bar and asks for a
 * redraw. One mutex guards the fractions, the finished count and the output, so threads can report
 * at once; the bar must outlive them.
 */
#include "tools/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace korvel {

// At least one slot is made, as draw divides by their number.
ProgressBar::ProgressBar(int count, bool wanted)
    : fractions(static_cast<std::size_t>(std::max(1, count)), 0.0),
      active(wanted && isatty(STDERR_FILENO))
{
    for (int i = 0; i < static_cast<int>(fractions.size()); ++i)
        files.push_back(std::make_unique<File>(*this, i));
}

ProgressBar::~ProgressBar()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (active && shownPercent >= 0) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

RenderProgress& ProgressBar::file(int index)
{
    return *files[static_cast<std::size_t>(index)];
}

void ProgressBar::File::update(std::int64_t done, std::int64_t total)
{
    // active is fixed at construction, so it can be read without the lock.
    if (!owner.active || total <= 0)
        return;
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.fractions[static_cast<std::size_t>(position)] =
        std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    owner.draw(false);
}

void ProgressBar::finished(int index)
{
    std::lock_guard<std::mutex> lock(mutex);
    fractions[static_cast<std::size_t>(index)] = 1.0;
    // This counts calls, so a file must be reported finished only once.
    ++filesFinished;
    if (active)
        draw(false);
}

void ProgressBar::say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (active && shownPercent >= 0)
        std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "%s\n", line.c_str());
    // The figures haven't changed, so the redraw must be forced.
    if (active && shownPercent >= 0)
        draw(true);
    std::fflush(stderr);
}

void ProgressBar::draw(bool force)
{
    double sum = 0.0;
    for (double fraction : fractions)
        sum += fraction;
    const int percent = static_cast<int>(100.0 * sum / static_cast<double>(fractions.size()));
    if (!force && percent == shownPercent && filesFinished == shownFinished)
        return;
    shownPercent = percent;
    shownFinished = filesFinished;
    // One file at half and another complete give 75 percent: 75 * 30 / 100 is 22 marks, then 8
    // dots.
    const int filled = percent * 30 / 100;
    std::string text = "\rRendering [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(30 - filled), '.') + "] ";
    char figures[64];
    std::snprintf(figures, sizeof figures, "%3d%%", percent);
    text += figures;
    if (fractions.size() > 1) {
        std::snprintf(figures, sizeof figures, "  %d of %zu files", filesFinished,
                      fractions.size());
        text += figures;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace korvel
