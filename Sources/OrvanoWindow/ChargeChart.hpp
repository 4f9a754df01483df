#pragma once

// The charge chart drawn into any cairo context: a window's drawing area, or
// an image surface in a test or a benchmark. The layout maps time and percent
// to device pixels, so a caller can find where a value lands (and the pointer
// what it points at).

#include <cairo.h>

#include <optional>

#include "OrvanoApp/HistoryView.hpp"

namespace orvano {

struct ChartLayout {
    double width = 640;
    double height = 280;
    // The plot inside the margins, which hold the axes' labels.
    double left = 52;
    double right = 16;
    double top = 12;
    double bottom = 28;

    double plotWidth() const { return width - left - right; }
    double plotHeight() const { return height - top - bottom; }
    double x(const ChartModel& model, Date when) const;
    double y(double percent) const;
    // The time at device x (clamped to the plot).
    Date timeAt(const ChartModel& model, double x) const;
};

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};

struct ChartColors {
    Rgba text{0, 0, 0, 0.55};
    Rgba grid{0, 0, 0, 0.10};
    Rgba band{0.18, 0.76, 0.49, 0.25};  // the limit band: green
    Rgba line{0.21, 0.52, 0.89, 1};     // the charge: blue
    Rgba area{0.21, 0.52, 0.89, 0.22};
    Rgba gap{0.5, 0.5, 0.5, 0.16};  // no record
    Rgba pointer{0, 0, 0, 0.45};

    static ChartColors light() { return {}; }
    static ChartColors dark();
};

// Draws `model` on the context's current target (nothing is cleared first:
// the background is the caller's). `pointer` is the time under the pointer,
// marked when there is a reading there. Axis labels are in the zone
// `localOffsetSeconds` east of UTC.
void drawChargeChart(cairo_t* cr, const ChartModel& model, HistoryWindow window,
                     const ChartLayout& layout, const ChartColors& colors,
                     std::optional<Date> pointer, double localOffsetSeconds);

}  // namespace orvano
