#include "OrvanoWindow/ChargeChart.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include "OrvanoApp/BatteryView.hpp"

namespace orvano {

namespace {

void setColor(cairo_t* cr, const Rgba& c) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// A label whose anchor point is (x, y): xAlign 0 left, 0.5 centre, 1 right;
// vertically centred on y.
void label(cairo_t* cr, PangoLayout* layout, const std::string& text, double x, double y,
           double xAlign) {
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_move_to(cr, std::round(x - w * xAlign), std::round(y - h / 2.0));
    pango_cairo_show_layout(cr, layout);
}

std::string timeLabel(double seconds, HistoryWindow window) {
    const auto t = static_cast<std::time_t>(std::floor(seconds));
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, window == HistoryWindow::day ? "%H:%M" : "%e %b", &parts);
    std::string text = buffer;
    text.erase(0, text.find_first_not_of(' '));
    return text;
}

}  // namespace

double ChartLayout::x(const ChartModel& model, Date when) const {
    const double span = std::max(model.end - model.start, 1.0);
    return left + (when - model.start) / span * plotWidth();
}

double ChartLayout::y(double percent) const {
    return top + (100 - std::clamp(percent, 0.0, 100.0)) / 100 * plotHeight();
}

Date ChartLayout::timeAt(const ChartModel& model, double atX) const {
    const double fraction = std::clamp((atX - left) / std::max(plotWidth(), 1.0), 0.0, 1.0);
    return model.start + fraction * (model.end - model.start);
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
                     std::optional<Date> pointer, double localOffsetSeconds) {
    cairo_save(cr);
    const double left = layout.left;
    const double right = layout.width - layout.right;
    const double plotTop = layout.y(100);
    const double plotBottom = layout.y(0);

    PangoLayout* text = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans 9");
    pango_layout_set_font_description(text, font);
    pango_font_description_free(font);

    // Percent grid: a line each quarter, labels at 0, 50 and 100.
    cairo_set_line_width(cr, 1);
    for (int percent = 0; percent <= 100; percent += 25) {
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

    // The band the limit holds the charge in, whole rows of pixels.
    if (model.band) {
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
            if (model.points[i - 1].date == gap.from && model.points[i].date == gap.to) {
                return true;
            }
        }
        return false;
    };
    std::size_t begin = 0;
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
        const double from = std::ceil(layout.x(model, gap.from)) + 1;
        const double to = std::floor(layout.x(model, gap.to)) - 1;
        if (to > from) {
            cairo_rectangle(cr, from, plotTop, to - from, plotBottom - plotTop);
        }
    }
    cairo_fill(cr);

    // Time axis: five labels, the last one "now".
    setColor(cr, colors.text);
    const double labelY = plotBottom + layout.bottom / 2 + 2;
    for (int i = 0; i <= 4; ++i) {
        const Date when = model.start + (model.end - model.start) * i / 4;
        const double x = layout.x(model, when);
        const double align = i == 0 ? 0 : (i == 4 ? 1 : 0.5);
        label(cr, text, timeLabel(when.secondsSince1970 + localOffsetSeconds, window), x, labelY,
              align);
    }

    // The reading under the pointer.
    if (pointer) {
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
