/*
 * Shows rendering progress as one line on stderr that is redrawn in place. Each file reports
 * through its own File object, which turns block counts into a fraction of that file, and draw()
 * averages the fractions into one percentage. Renders on several threads share the fractions and
 * counters, so update(), finished() and say() take the mutex first and call draw() while holding
 * it.
 */
#include "tools/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace korvel {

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
    // A total of 0 means the length is unknown and would divide by zero below. `active` is set
    // only in the constructor, so it can be read before taking the lock.
    if (!owner.active || total <= 0)
        return;
    std::lock_guard<std::mutex> lock(owner.mutex);
    double& fraction = owner.fractions[static_cast<std::size_t>(position)];
    // A count below the last one means the render started over: passStart keeps what the file had
    // reached, and the new pass fills only the rest.
    if (pass == 0 || done < lastDone) {
        ++pass;
        passStart = fraction;
        owner.highestPass = std::max(owner.highestPass, pass);
    }
    lastDone = done;
    const double share = repeats ? 0.5 : 1.0;
    const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
    // With `repeats` set, the first pass runs from 0 to 0.5 and the second from 0.5 to 0.75.
    // std::max keeps the fraction from falling if `total` grows during a pass.
    fraction = std::max(fraction, passStart + (1.0 - passStart) * share * part);
    owner.draw(false);
}

void ProgressBar::File::mayRepeat(bool several)
{
    std::lock_guard<std::mutex> lock(owner.mutex);
    repeats = several;
}

void ProgressBar::album()
{
    std::lock_guard<std::mutex> lock(mutex);
    isAlbum = true;
}

void ProgressBar::finished(int index)
{
    std::lock_guard<std::mutex> lock(mutex);
    fractions[static_cast<std::size_t>(index)] = 1.0;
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
    if (active && shownPercent >= 0)
        draw(true);
    std::fflush(stderr);
}

void ProgressBar::draw(bool force)
{
    double sum = 0.0;
    for (double fraction : fractions)
        sum += fraction;
    const int percent = std::max(
        shownPercent, static_cast<int>(100.0 * sum / static_cast<double>(fractions.size())));
    if (!force && percent == shownPercent && filesFinished == shownFinished &&
        highestPass == shownPass)
        return;
    shownPercent = percent;
    shownFinished = filesFinished;
    shownPass = highestPass;
    // At 47 percent, 47 * 30 / 100 gives 14 marks, leaving 16 dots.
    const int filled = percent * 30 / 100;
    std::string text = "\rRendering [" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(30 - filled), '.') + "] ";
    char figures[64];
    std::snprintf(figures, sizeof figures, "%3d%%", percent);
    text += figures;
    if (isAlbum) {
        std::snprintf(figures, sizeof figures, "  album pass %d, %zu files",
                      std::max(1, highestPass), fractions.size());
        text += figures;
    } else if (fractions.size() > 1) {
        std::snprintf(figures, sizeof figures, "  %d of %zu files", filesFinished,
                      fractions.size());
        text += figures;
    } else if (highestPass > 1) {
        std::snprintf(figures, sizeof figures, "  render %d", highestPass);
        text += figures;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace korvel
