// The charge chart drawn from the recorded day into an image surface, probed
// at exact pixels: the limit band's rows, the night's gap columns, the charge
// area, and the pointer's mark.

#include "OrvanoWindow/ChargeChart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"

namespace orvano {
namespace {

const Date dayStart{1'797'033'600};  // 2026-12-12 00:00 UTC
// One day of seconds after dayStart; it is passed as the chart's end, so the day window runs from
// dayStart to here.
const Date dayEnd = dayStart + 86400;

// Channels are 0–255; alpha is dropped because every probed image is first painted opaque.
struct Pixel {
    int r, g, b;
};

// The fixture builds the day's model once per test. It owns one Cairo image surface, which draw()
// replaces and TearDown frees.
class DrawnDay : public ::testing::Test {
  protected:
    void SetUp() override {
        LinuxEnv env;
        const auto records =
            loadInsightRecords(env, std::string(ORVANO_TEST_DATA) + "/insight/state");
        // Limit 80, sailing 3: the band is 77–80 %.
        model = chartModel(HistoryWindow::day, records.recent, records.coarse, dayEnd,
                           ChargeSettings{});
    }

    // Draws on opaque white and keeps the image for probing.
    void draw(std::optional<Date> pointer = std::nullopt) {
        // A second draw in one test frees the previous surface first, so the pointer test can
        // redraw without leaking and probes always read the newest image.
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(layout.width),
                                             static_cast<int>(layout.height));
        cairo_t* cr = cairo_create(surface);
        // Painting opaque white first makes every untouched pixel exactly 255,255,255, which
        // white() tests for.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        drawChargeChart(cr, model, HistoryWindow::day, layout, ChartColors::light(), pointer, 0);
        cairo_destroy(cr);
        // Pending drawing must reach memory before at() reads the pixel data directly.
        cairo_surface_flush(surface);
    }

    // Rows are stride bytes apart and pixels 4 bytes wide; coordinates truncate, so x+0.5 probes
    // the same column as x. ARGB32 is a native-endian word with red in bits 16–23, green in 8–15
    // and blue in 0–7.
    Pixel at(double x, double y) const {
        const auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const auto value = *reinterpret_cast<const std::uint32_t*>(
            data + static_cast<int>(y) * stride + static_cast<int>(x) * 4);
        return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>(value & 0xFF)};
    }

    static bool white(Pixel p) { return p.r == 255 && p.g == 255 && p.b == 255; }

    // The time is given in hours after dayStart and truncated to a whole column, as at() does.
    int column(double hours) const {
        return static_cast<int>(layout.x(model, dayStart + hours * 3600));
    }

    void TearDown() override {
        if (surface != nullptr) {
            cairo_surface_destroy(surface);
        }
    }

    ChartModel model;
    ChartLayout layout;  // 640 × 280: the plot's rows 12…252, 2.4 rows a percent
    // Stays null until the first draw(), so TearDown frees only a surface that exists.
    cairo_surface_t* surface = nullptr;
};

TEST_F(DrawnDay, LayoutMapsTimeAndPercent) {
    EXPECT_DOUBLE_EQ(layout.y(100), 12);
    EXPECT_DOUBLE_EQ(layout.y(0), 252);
    // 12 + (100 − 80) × 2.4 = 60.
    EXPECT_DOUBLE_EQ(layout.y(80), 60);
    EXPECT_DOUBLE_EQ(layout.x(model, dayStart), 52);
    // The day's 86400 s span the 572 columns from 52 to 624.
    EXPECT_DOUBLE_EQ(layout.x(model, dayEnd), 624);
    EXPECT_NEAR(layout.timeAt(model, layout.x(model, dayStart + 5000)) - dayStart, 5000, 1e-6);
    // x = 0 lies left of the plot, yet maps to the start rather than earlier.
    EXPECT_EQ(layout.timeAt(model, 0), dayStart);  // clamped to the plot
}

TEST_F(DrawnDay, TheLimitBandFillsExactlyItsRows) {
    draw();
    // At 12:15 the charge is near 40 %, well under the band: the band's rows
    // (80 % at row 60 down to 77 % at row 67) are tinted green, the rows
    // around them are the background.
    const int x = column(12.25);
    // Each channel may be off by one from the band's tint.
    for (int y = 60; y <= 66; ++y) {
        const Pixel p = at(x, y);
        EXPECT_NEAR(p.r, 203, 1) << y;
        EXPECT_NEAR(p.g, 240, 1) << y;
        EXPECT_NEAR(p.b, 222, 1) << y;
    }
    // The rows just above and below the band must be untouched background, so the band spills into
    // neither.
    EXPECT_TRUE(white(at(x, 59)));
    EXPECT_TRUE(white(at(x, 67)));
}

TEST_F(DrawnDay, TheNightIsAGapWithoutCharge) {
    draw();
    // Asleep from 00:30 to 07:30: grey columns, no blue anywhere in them.
    for (double hours : {1.0, 4.0, 7.0}) {
        const int x = column(hours);
        for (int y : {30, 140, 240}) {  // rows off the grid lines
            const Pixel p = at(x, y);
            // Equal channels mean grey: nothing blue is mixed in. A level near 235 sets the gap
            // apart from both white and the charge area.
            EXPECT_EQ(p.r, p.g) << hours << "h row " << y;
            EXPECT_EQ(p.g, p.b) << hours << "h row " << y;
            EXPECT_NEAR(p.r, 235, 1) << hours << "h row " << y;
        }
    }
    // Just outside the gap the charge is drawn again: the area is blue.
    const Pixel area = at(column(10), layout.y(30));
    // Blue must exceed red by more than 20, which neither white nor the grey gap can do.
    EXPECT_GT(area.b, area.r + 20);
    EXPECT_FALSE(white(area));
    // Above the charge line nothing but the band and the grid.
    EXPECT_TRUE(white(at(column(10), layout.y(90))));
}

TEST_F(DrawnDay, ThePointerMarksAReadingButNotAGap) {
    draw();
    // Row 20 is about 97 %, above the band and the charge. The samples are taken before any
    // pointer is drawn, for comparison after.
    const Pixel before = at(column(10) + 0.5, 20);
    const Pixel gapBefore = at(column(4), 20);
    draw(dayStart + 10 * 3600);
    // With the pointer at 10:00, the same spot must turn darker, with red under 200.
    const Pixel marked = at(layout.x(model, dayStart + 10 * 3600), 20);
    EXPECT_TRUE(white(before));
    EXPECT_LT(marked.r, 200);
    draw(dayStart + 4 * 3600);
    const Pixel gapAfter = at(column(4), 20);
    // A pointer inside the gap leaves the pixel as it was: nothing is marked where there is no
    // reading.
    EXPECT_EQ(gapAfter.r, gapBefore.r);
}

// Seconds since local midnight of `when` in a zone `offset` east of UTC.
double localSecondsOfDay(Date when, double offset) {
    const double local = when.secondsSince1970 + offset;
    // floor keeps the result in [0, 86400) even for negative local times. For example, −3600 gives
    // −3600 + 86400 = 82800.
    return local - std::floor(local / 86400) * 86400;
}

TEST(ChargeChart, TimeTicksFallOnRoundHoursAndEvenDays) {
    const Date evening = dayStart + 17 * 3600 + 60;  // 17:01 UTC, Sat 12 Dec
    struct Case {
        const char* name;
        double span;
        double offset;
        int most;
        double step;   // seconds between ticks
        bool mondays;  // each tick a Monday
        std::size_t count;
    };
    const Case cases[] = {
        // Ending 17:01, the old axis said "17:01 23:01 05:01 11:01 17:01".
        {"a day, five labels", 86400, 0, 5, 6 * 3600, false, 4},
        {"a day an hour east", 86400, 3600, 5, 6 * 3600, false, 4},
        {"a day half an hour east", 86400, 1800, 5, 6 * 3600, false, 4},
        {"a wide day", 86400, 0, 8, 3 * 3600, false, 8},
        {"a very wide day", 86400, 0, 30, 3600, false, 24},
        {"a narrow day", 86400, 0, 2, 12 * 3600, false, 2},
        {"a week, daily", 7 * 86400, 0, 7, 86400, false, 7},
        {"a narrow week", 7 * 86400, 0, 5, 2 * 86400, false, 3},
        {"a narrow month", 30 * 86400, 0, 3, 14 * 86400, true, 2},
        {"a month, weekly", 30 * 86400, -5 * 3600, 5, 7 * 86400, true, 4},
    };
    for (const auto& c : cases) {
        // Ending 17:01 with a 6-hour step gives ticks at 18:00, 00:00, 06:00 and 12:00: four,
        // within the five allowed. An hourly step gives 18:00 through 17:00: 24.
        const auto ticks = timeTicks(evening - c.span, evening, c.offset, c.most);
        ASSERT_EQ(ticks.size(), c.count) << c.name;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_GE(ticks[i], evening - c.span) << c.name;
            EXPECT_LE(ticks[i], evening) << c.name;
            const double ofDay = localSecondsOfDay(ticks[i], c.offset);
            // Steps of a day or more must land on local midnight. Shorter ones must fall on a
            // multiple of the step within the local day, so half an hour east the ticks sit at UTC
            // half-hours.
            if (c.step >= 86400) {
                EXPECT_DOUBLE_EQ(ofDay, 0) << c.name << " tick " << i << ": not midnight";
            } else {
                EXPECT_DOUBLE_EQ(std::fmod(ofDay, c.step), 0) << c.name << " tick " << i;
            }
            if (i > 0) {
                EXPECT_DOUBLE_EQ(ticks[i] - ticks[i - 1], c.step) << c.name << ": uneven";
            }
            if (c.mondays) {
                const double localDays = std::floor((ticks[i].secondsSince1970 + c.offset) / 86400);
                // Local day number plus three is divisible by seven only on Mondays, because day
                // zero of the Unix epoch is a Thursday.
                EXPECT_EQ(static_cast<long>(localDays + 3) % 7, 0) << c.name << ": not Monday";
            }
        }
    }
    // An empty span and a limit of zero labels both yield no ticks.
    EXPECT_TRUE(timeTicks(evening, evening, 0, 5).empty());
    EXPECT_TRUE(timeTicks(evening - 86400, evening, 0, 0).empty());
}

// The chart measured in the font a reader chose: the percent labels keep
// their room and the time labels never run into one another.
TEST(ChargeChart, MarginsAndLabelsFollowTheFontAndTheWidth) {
    LinuxEnv env;
    const auto records = loadInsightRecords(env, std::string(ORVANO_TEST_DATA) + "/insight/state");
    // The 10×10 surface only provides a Cairo context for Pango to measure text with; nothing is
    // drawn on it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(surface);
    struct Case {
        double width;
        const char* font;
    };
    const Case cases[] = {{320, "Sans 9"},  {320, "Sans 18"}, {760, "Sans 11"},
                          {760, "Sans 24"}, {1360, "Sans 9"}, {1360, "Sans 16"}};
    double smallLeft = 0;
    for (const auto& c : cases) {
        PangoFontDescription* font = pango_font_description_from_string(c.font);
        const ChartLayout layout = measuredLayout(cr, font, c.width, chartHeightFor(c.width));
        // The cases run in order: each larger font is compared with the most recent "Sans 9"
        // margin, so the table must list a "Sans 9" before the larger fonts of each group.
        if (std::string(c.font) == "Sans 9") {
            smallLeft = layout.left;
        } else {
            EXPECT_GT(layout.left, smallLeft) << c.font << ": the left margin grows with the text";
        }
        EXPECT_GT(layout.plotHeight(), 100) << c.width << " " << c.font;
        // For every window, at least one label must exist. Each must sit fully within the width
        // and end strictly left of where the next begins.
        for (auto window : {HistoryWindow::day, HistoryWindow::week, HistoryWindow::month}) {
            const auto model =
                chartModel(window, records.recent, records.coarse, dayEnd, ChargeSettings{});
            const auto labels = timeLabels(cr, font, model, window, layout, 0);
            EXPECT_GE(labels.size(), 1u) << c.width << " " << c.font;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                EXPECT_GE(labels[i].x, 0);
                EXPECT_LE(labels[i].x + labels[i].width, c.width);
                if (i > 0) {
                    EXPECT_LT(labels[i - 1].x + labels[i - 1].width, labels[i].x)
                        << c.width << " " << c.font << ": '" << labels[i - 1].text
                        << "' runs into '" << labels[i].text << "'";
                }
            }
        }
        // The font description is freed once per case, after all three windows have used it.
        pango_font_description_free(font);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(ChargeChart, TallerOnAWideWindowWithinBounds) {
    // Height grows with width between the fixed least and most heights, and clamps to them
    // outside.
    EXPECT_EQ(chartHeightFor(300), chartLeastHeight);
    EXPECT_GT(chartHeightFor(1100), chartHeightFor(700));
    EXPECT_EQ(chartHeightFor(4000), chartMostHeight);
}

TEST(ChargeChart, AnEmptyModelDrawsOnlyTheAxes) {
    // Only the start and end are set, so there are no readings to draw.
    ChartModel model;
    model.end = dayEnd;
    model.start = dayStart;
    ChartLayout layout;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 280);
    cairo_t* cr = cairo_create(surface);
    drawChargeChart(cr, model, HistoryWindow::day, layout, ChartColors::dark(), dayEnd, 0);
    // With the pointer at the right edge and nothing under it, drawing must still leave the
    // context without error.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace orvano
