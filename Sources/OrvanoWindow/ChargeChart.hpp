#pragma once

// The charge chart drawn into any cairo context: a window's drawing area, or
// an image surface in a test or a benchmark. The layout maps time and percent
// to device pixels, so a caller can find where a value lands (and the pointer
// what it points at). Text is set in the font the caller gives (the widget's
// own, so the chart follows the reader's text size); the margins are
// measured from it.

#include <cairo.h>
#include <pango/pango.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvanoApp/HistoryView.hpp"

namespace orvano {

struct ChartLayout {
    double width = 640;
    double height = 280;
    // The plot inside the margins, which hold the axes' labels (and, under
    // the time labels, the legend's row when `legend` is above 0).
    double left = 52;
    double right = 16;
    double top = 12;
    double bottom = 28;
    double legend = 0;  // the legend row's height, inside `bottom`

    double plotWidth() const { return width - left - right; }
    double plotHeight() const { return height - top - bottom; }
    double x(const ChartModel& model, Date when) const;
    double y(double percent) const;
    // The time at device x (clamped to the plot).
    Date timeAt(const ChartModel& model, double x) const;
};

// The layout for a `width` × `height` area with its margins measured in
// `font` (nullptr: the default "Sans 9"): the left one holds the widest
// percent label, the bottom one a row of time labels and a legend row.
ChartLayout measuredLayout(cairo_t* cr, const PangoFontDescription* font, double width,
                           double height);

// The height a chart `width` wide is drawn at: the plot keeps a readable
// shape, taller on a wide window, never under `chartLeastHeight`.
inline constexpr double chartLeastHeight = 220;
inline constexpr double chartMostHeight = 480;
double chartHeightFor(double width);

// The times of the time axis between `start` and `end`: round hours (1, 2,
// 3, 4, 6 or 12 apart) or local midnights (every 1, 2, 7 or 14 days, weeks
// on Mondays), whichever is the finest step that gives at most `most` ticks
// (a narrow week may then have a single tick: better than labels that run
// into one another).
// Local time is `offsetSeconds` east of UTC.
std::vector<Date> timeTicks(Date start, Date end, double offsetSeconds, int most);

struct TimeLabel {
    Date when;
    std::string text;
    double x = 0;      // left edge, device pixels
    double width = 0;  // device pixels
};

// The time axis's labels as drawn: ticks as many as fit the plot's width
// with room between them, centred on their tick and kept inside the chart.
std::vector<TimeLabel> timeLabels(cairo_t* cr, const PangoFontDescription* font,
                                  const ChartModel& model, HistoryWindow window,
                                  const ChartLayout& layout, double offsetSeconds);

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
    // The style manager's high contrast: full-strength text and lines,
    // stronger fills, on the light or the dark background.
    static ChartColors highContrast(bool dark);
};

// Draws `model` on the context's current target (nothing is cleared first:
// the background is the caller's). `pointer` is the time under the pointer,
// marked when there is a reading there. Axis labels are in the zone
// `localOffsetSeconds` east of UTC, in `font` (nullptr: "Sans 9"). With a
// legend row in the layout, the legend names the band and the stretches
// without a record when the model has them.
void drawChargeChart(cairo_t* cr, const ChartModel& model, HistoryWindow window,
                     const ChartLayout& layout, const ChartColors& colors,
                     std::optional<Date> pointer, double localOffsetSeconds,
                     const PangoFontDescription* font = nullptr);

}  // namespace orvano
