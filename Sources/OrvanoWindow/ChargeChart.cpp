/*
 * Draws a battery-charge history chart into any cairo context and works out where its parts land.
 * The caller first gets a ChartLayout from measuredLayout, whose margins come from the text size
 * of the given font, and then passes it to drawChargeChart. drawChargeChart paints the percent
 * grid, the limit band, the charge line and area, the no-record stripes, the time axis, the legend
 * and the pointer marker, in that order. The time axis comes from timeLabels, which sizes sample
 * labels to decide how many ticks fit and then asks timeTicks for round local times.
 * ChartLayout::x and y map time and percent to device pixels, and timeAt maps a device x back to a
 * time.
 */
#include "OrvanoWindow/ChargeChart.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"

namespace orvano {

namespace {

void setColor(cairo_t* cr, const Rgba& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// A label whose anchor point is (x, y): xAlign 0 left, 0.5 centre, 1 right;
// vertically centred on y.
void label(cairo_t* cr, PangoLayout* layout, const std::string& text, double x, double y,
           double xAlign) {
    // Rounding the anchor puts text on whole pixels; for example, text 40 px wide with xAlign 1 at
    // x 100 starts at x 60.
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_move_to(cr, std::round(x - w * xAlign), std::round(y - h / 2.0));
    pango_cairo_show_layout(cr, layout);
}

// The caller owns the returned layout and must g_object_unref it. With a null font the layout is
// set to "Sans 9", and that description is freed straight after it is set.
PangoLayout* textLayout(cairo_t* cr, const PangoFontDescription* font) {
    PangoLayout* text = pango_cairo_create_layout(cr);
    if (font != nullptr) {
        pango_layout_set_font_description(text, font);
    } else {
        PangoFontDescription* fallback = pango_font_description_from_string("Sans 9");
        pango_layout_set_font_description(text, fallback);
        pango_font_description_free(fallback);
    }
    return text;
}

// Leaves `text` set on the layout, so a later drawing call must set its own text.
std::pair<int, int> textSize(PangoLayout* layout, const std::string& text) {
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return {w, h};
}

constexpr double hour = 3600;
constexpr double day = 86400;
// 1970-01-05, the first Monday of the epoch, in days.
constexpr double firstMonday = 4 * day;

// The label of a tick `step` seconds from the next.
std::string tickText(Date when, double step, HistoryWindow window, double offset) {
    // Steps under a day label the clock time. Longer steps label a date: weekday and day on the
    // week window, day and month otherwise.
    if (step < day) {
        return clockText(when, offset);
    }
    return localDateText(when, offset, window == HistoryWindow::week ? "%a %e" : "%e %b");
}

// The step the ticks of `ticks` are apart (a day when there is one tick).
double stepOf(const std::vector<Date>& ticks) {
    return ticks.size() > 1 ? ticks[1] - ticks[0] : day;
}

// Space kept between two time labels, pixels.
constexpr double labelGap = 16;

}  // namespace

// Steps are tried from finest to coarsest, and the first that gives at most `most` ticks wins. If
// even 14 days gives more, that last set is returned anyway. For example, 10:20 to 16:00 local
// with most 3: hourly gives six ticks, but every two hours gives 12:00, 14:00 and 16:00, so it
// stops there.
std::vector<Date> timeTicks(Date start, Date end, double offsetSeconds, int most) {
    static constexpr double steps[] = {hour,      2 * hour, 3 * hour, 4 * hour, 6 * hour,
                                       12 * hour, day,      2 * day,  7 * day,  14 * day};
    std::vector<Date> ticks;
    // An empty or reversed range, or no room for a tick, yields no ticks.
    if (!(end > start) || most < 1) {
        return ticks;
    }
    const double localStart = start.secondsSince1970 + offsetSeconds;
    const double localEnd = end.secondsSince1970 + offsetSeconds;
    for (double step : steps) {
        // Weeks begin on Mondays; every other step counts from 1970's
        // first local midnight, so hours fall on the hour and days at
        // midnight.
        const double origin = step >= 7 * day ? firstMonday : 0;
        ticks.clear();
        // The arithmetic runs in local seconds, and each tick is shifted back to UTC. With an
        // offset of 3600, a local midnight at t is stored as t − 3600.
        for (double t = std::ceil((localStart - origin) / step) * step + origin; t <= localEnd;
             t += step) {
            ticks.push_back(Date{t - offsetSeconds});
        }
        if (static_cast<int>(ticks.size()) <= most) {
            break;
        }
    }
    return ticks;
}

std::vector<TimeLabel> timeLabels(cairo_t* cr, const PangoFontDescription* font,
                                  const ChartModel& model, HistoryWindow window,
                                  const ChartLayout& layout, double offsetSeconds) {
    PangoLayout* text = textLayout(cr, font);
    // The widest a label gets: a late time of day, or a day with a long name.
    const Date sample{1'800'000'000 - 60};  // a Wednesday, 23:xx in most zones
    // Every format is measured so the tick count holds whichever format the chosen step ends up
    // using.
    const int widest = std::max({textSize(text, clockText(sample, 0)).first,
                                 textSize(text, localDateText(sample, 0, "%a %e")).first,
                                 textSize(text, localDateText(sample, 0, "%e %b")).first});
    // At least two ticks are allowed. For example, a plot 572 px wide with labels up to 40 px
    // gives floor(572 / 56) = 10.
    const int most =
        std::max(2, static_cast<int>(std::floor(layout.plotWidth() / (widest + labelGap))));
    const auto ticks = timeTicks(model.start, model.end, offsetSeconds, most);
    const double step = stepOf(ticks);
    std::vector<TimeLabel> labels;
    for (Date when : ticks) {
        TimeLabel label;
        label.when = when;
        label.text = tickText(when, step, window, offsetSeconds);
        label.width = textSize(text, label.text).first;
        // Each label is centred on its tick and then clamped into [0, chart width − label width],
        // so the first and last labels may sit off-centre rather than be cut off.
        label.x = std::clamp(layout.x(model, when) - label.width / 2, 0.0,
                             std::max(0.0, layout.width - label.width));
        labels.push_back(std::move(label));
    }
    g_object_unref(text);
    return labels;
}

ChartLayout measuredLayout(cairo_t* cr, const PangoFontDescription* font, double width,
                           double height) {
    PangoLayout* text = textLayout(cr, font);
    // The widest percent label is taken to be 100%, and its height sets the line height for the
    // other margins.
    const auto [percentWidth, lineHeight] = textSize(text, percentText(100));
    g_object_unref(text);
    ChartLayout layout;
    layout.width = width;
    layout.height = height;
    layout.left = percentWidth + 12;
    layout.right = 16;
    // For example, a line height of 15 gives top max(12, 9.5) = 12, legend 25, and bottom 50 for
    // the time row plus the legend row.
    layout.top = std::max(12.0, lineHeight / 2.0 + 2);
    layout.legend = lineHeight + 10;
    layout.bottom = lineHeight + 10 + layout.legend;
    return layout;
}

double chartHeightFor(double width) {
    // Forty percent of the width, clamped: width 800 gives 320, 400 gives 160 which becomes 220,
    // and 1500 gives 600 which becomes 480.
    return std::clamp(std::round(width * 0.4), chartLeastHeight, chartMostHeight);
}

double ChartLayout::x(const ChartModel& model, Date when) const {
    // A span of at least one second keeps an empty model from dividing by zero. Times outside the
    // model's range map outside the plot and are not clamped.
    const double span = std::max(model.end - model.start, 1.0);
    return left + (when - model.start) / span * plotWidth();
}

double ChartLayout::y(double percent) const {
    // 100 % maps to `top` and 0 % to `top + plotHeight`. For example, with top 12 and plot height
    // 200, 75 % lands at 62.
    return top + (100 - std::clamp(percent, 0.0, 100.0)) / 100 * plotHeight();
}

Date ChartLayout::timeAt(const ChartModel& model, double atX) const {
    // This is the inverse of x. The fraction is clamped, so a pointer left or right of the plot
    // reads as the model's start or end.
    const double fraction = std::clamp((atX - left) / std::max(plotWidth(), 1.0), 0.0, 1.0);
    return model.start + fraction * (model.end - model.start);
}

ChartColors ChartColors::highContrast(bool dark) {
    ChartColors colors;
    // Ink is white on the dark background and black on the light one, at full or near-full
    // strength.
    const double ink = dark ? 1 : 0;
    colors.text = {ink, ink, ink, 1};
    colors.grid = {ink, ink, ink, 0.35};
    colors.band = dark ? Rgba{0.2, 0.85, 0.55, 0.45} : Rgba{0.05, 0.55, 0.3, 0.4};
    colors.line = dark ? Rgba{0.55, 0.75, 1, 1} : Rgba{0, 0.25, 0.7, 1};
    colors.area = dark ? Rgba{0.55, 0.75, 1, 0.35} : Rgba{0, 0.25, 0.7, 0.3};
    colors.gap = {0.5, 0.5, 0.5, 0.4};
    colors.pointer = {ink, ink, ink, 0.9};
    return colors;
}

ChartColors ChartColors::dark() {
    ChartColors colors;
    colors.text = {1, 1, 1, 0.6};
    colors.grid = {1, 1, 1, 0.10};
    colors.band = {0.18, 0.76, 0.49, 0.28};
    colors.line = {0.38, 0.63, 0.96, 1};
    colors.area = {0.38, 0.63, 0.96, 0.25};
    colors.gap = {1, 1, 1, 0.10};
    colors.pointer = {1, 1, 1, 0.5};
    return colors;
}

void drawChargeChart(cairo_t* cr, const ChartModel& model, HistoryWindow window,
                     const ChartLayout& layout, const ChartColors& colors,
                     std::optional<Date> pointer, double localOffsetSeconds,
                     const PangoFontDescription* font) {
    // The save and restore keep the line width, join and source set here from reaching the
    // caller's context.
    cairo_save(cr);
    const double left = layout.left;
    const double right = layout.width - layout.right;
    const double plotTop = layout.y(100);
    const double plotBottom = layout.y(0);

    PangoLayout* text = textLayout(cr, font);

    // Percent grid: a line each quarter, labels at 0, 50 and 100.
    cairo_set_line_width(cr, 1);
    for (int percent = 0; percent <= 100; percent += 25) {
        // Adding 0.5 centres a 1 px line on a pixel row, so it draws one sharp row instead of two
        // half-tone rows.
        const double y = std::round(layout.y(percent)) + 0.5;
        setColor(cr, colors.grid);
        cairo_move_to(cr, left, y);
        cairo_line_to(cr, right, y);
        cairo_stroke(cr);
        if (percent % 50 == 0) {
            setColor(cr, colors.text);
            label(cr, text, percentText(percent), left - 8, y, 1);
        }
    }

    // The band the limit holds the charge in, whole rows of pixels; over a
    // period with no record there is nothing it held.
    if (model.band && !model.points.empty()) {
        // The band's second value is its upper percent, so it gives the top edge. The bottom is
        // kept at least 2 px lower, so a band such as 80–80 still shows.
        const double top = std::round(layout.y(static_cast<double>(model.band->second)));
        const double bottom =
            std::max(std::round(layout.y(static_cast<double>(model.band->first))), top + 2);
        setColor(cr, colors.band);
        cairo_rectangle(cr, left, top, right - left, bottom - top);
        cairo_fill(cr);
    }

    // The charge: one line and area per stretch between gaps.
    auto inGap = [&](std::size_t i) {
        for (const auto& gap : model.gaps) {
            // A gap splits the line only where its ends match the dates of two adjacent points
            // exactly. `i` is always at least 1 here.
            if (model.points[i - 1].date == gap.from && model.points[i].date == gap.to) {
                return true;
            }
        }
        return false;
    };
    std::size_t begin = 0;
    // Each pass extends `end` until a gap boundary. For example, five points with a gap between
    // the third and fourth give the stretches 0–2 and 3–4.
    while (begin < model.points.size()) {
        std::size_t end = begin + 1;
        while (end < model.points.size() && !inGap(end)) {
            ++end;
        }
        // Points begin … end-1 form a stretch; a lone point is a short dash.
        const double firstX = layout.x(model, model.points[begin].date);
        double lastX = layout.x(model, model.points[end - 1].date);
        if (end - begin == 1) {
            lastX = firstX + 2;
        }
        cairo_new_path(cr);
        cairo_move_to(cr, firstX, layout.y(static_cast<double>(model.points[begin].percent)));
        for (std::size_t i = begin + 1; i < end; ++i) {
            cairo_line_to(cr, layout.x(model, model.points[i].date),
                          layout.y(static_cast<double>(model.points[i].percent)));
        }
        if (end - begin == 1) {
            cairo_line_to(cr, lastX, layout.y(static_cast<double>(model.points[begin].percent)));
        }
        // The outline is copied before it is closed down to the plot bottom. The area is then
        // filled first, and the same outline is stroked on top as the line.
        cairo_path_t* line = cairo_copy_path(cr);
        cairo_line_to(cr, lastX, plotBottom);
        cairo_line_to(cr, firstX, plotBottom);
        cairo_close_path(cr);
        setColor(cr, colors.area);
        cairo_fill(cr);
        cairo_new_path(cr);
        cairo_append_path(cr, line);
        cairo_path_destroy(line);
        setColor(cr, colors.line);
        cairo_set_line_width(cr, 2);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
        begin = end;
    }

    // Gaps: a grey stripe over the whole height, whole columns of pixels.
    setColor(cr, colors.gap);
    for (const auto& gap : model.gaps) {
        // Each stripe is inset one pixel on both sides and snapped to whole columns. A gap
        // narrower than that draws nothing, and all stripes are filled in one cairo_fill.
        const double from = std::ceil(layout.x(model, gap.from)) + 1;
        const double to = std::floor(layout.x(model, gap.to)) - 1;
        if (to > from) {
            cairo_rectangle(cr, from, plotTop, to - from, plotBottom - plotTop);
        }
    }
    cairo_fill(cr);

    // Time axis: round hours or days, as many as fit, each with its tick.
    const double labelY = plotBottom + (layout.bottom - layout.legend) / 2 + 2;
    for (const auto& time : timeLabels(cr, font, model, window, layout, localOffsetSeconds)) {
        const double x = std::round(layout.x(model, time.when)) + 0.5;
        setColor(cr, colors.grid);
        cairo_move_to(cr, x, plotTop);
        cairo_line_to(cr, x, plotBottom + 4);
        cairo_stroke(cr);
        setColor(cr, colors.text);
        // The left edge comes from timeLabels, already clamped, so the label is drawn with
        // alignment 0 rather than centred again.
        label(cr, text, time.text, time.x, labelY, 0);
    }

    // The legend: what the line, the band and the grey stripes are. On a
    // narrow chart the short words, and the line (which needs none) goes.
    if (layout.legend > 0) {
        const double rowY = layout.height - layout.legend / 2;
        const double swatch = std::max(8.0, std::round(layout.legend / 2));
        struct Entry {
            Rgba color;
            std::string full;
            std::string brief;
        };
        std::vector<Entry> entries;
        if (!model.points.empty()) {
            entries.push_back({colors.line, _("Charge"), ""});
        }
        if (model.band && !model.points.empty()) {
            const std::string low = percentText(model.band->first);
            const std::string high = percentText(model.band->second);
            entries.push_back({colors.band,
                               fill(_("Limit keeps it between {} and {}"), {low, high}),
                               fill(_("Limit {}–{}"), {low, high})});
        }
        if (!model.gaps.empty()) {
            entries.push_back(
                {colors.gap, _("No record (asleep or switched off)"), _("No record")});
        }
        // Each entry takes its swatch, a 6 px gap, its text and 18 px of spacing. In brief mode
        // the entry with no brief words, the charge line, is left out whenever other entries
        // exist.
        auto widthOf = [&](bool brief) {
            double total = 0;
            for (const auto& e : entries) {
                const std::string& words = brief && !e.brief.empty() ? e.brief : e.full;
                if (!(brief && e.brief.empty() && entries.size() > 1)) {
                    total += swatch + 6 + textSize(text, words).first + 18;
                }
            }
            return total;
        };
        // The brief form is used when the full legend, starting under the plot, would run past the
        // chart's width. The brief form starts 4 px from the edge.
        const bool brief = left + widthOf(false) > layout.width;
        double x = brief ? 4.0 : left;
        for (const auto& e : entries) {
            if (brief && e.brief.empty() && entries.size() > 1) {
                continue;
            }
            const std::string& words = brief && !e.brief.empty() ? e.brief : e.full;
            setColor(cr, e.color);
            cairo_rectangle(cr, x, std::round(rowY - swatch / 2), swatch, swatch);
            cairo_fill(cr);
            setColor(cr, colors.text);
            label(cr, text, words, x + swatch + 6, rowY, 0);
            x += swatch + 6 + textSize(text, words).first + 18;
        }
    }

    // The reading under the pointer.
    if (pointer) {
        // The marker is drawn only when pointAt finds a reading at that time: a vertical line
        // across the plot and a 4 px dot at the reading's percent.
        if (auto point = pointAt(model, *pointer)) {
            const double x = std::round(layout.x(model, *pointer)) + 0.5;
            setColor(cr, colors.pointer);
            cairo_set_line_width(cr, 1);
            cairo_move_to(cr, x, plotTop);
            cairo_line_to(cr, x, plotBottom);
            cairo_stroke(cr);
            setColor(cr, colors.line);
            cairo_arc(cr, x, layout.y(static_cast<double>(point->percent)), 4, 0, 2 * M_PI);
            cairo_fill(cr);
        }
    }
    g_object_unref(text);
    cairo_restore(cr);
}

}  // namespace orvano
