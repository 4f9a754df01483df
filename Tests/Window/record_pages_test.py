"""The record pages (History, Usage, Chargers) in the window test: each at
360, 820 and 1400 px wide, screenshots kept, and what a person reads there
checked: the chart is an image named by its period with a spoken summary,
it uses the width it is given, and Usage says what share of a full battery
each application took. window_test.py runs it where the window shows a month
of records:

    import record_pages_test
    record_pages_test.shots('light')   # and 'dark' in the dark window

It uses window_test's own helpers (find, check, wait_for, show_page, resize,
screenshot, extents), found on the running test's main module."""

import __main__ as ui

WIDTHS = (360, 820, 1400)
HEIGHT = 860


def chart():
    return ui.find('image', 'Charge over the last day')


def shots(scheme):
    chart_widths = {}
    # The day's chart, whichever period the page was left on.
    ui.show_page('History')
    ui.press('toggle button', 'Show the last day')
    for width in WIDTHS:
        ui.resize(width, HEIGHT)
        ui.show_page('History')
        image = ui.wait_for(chart)
        ui.check(image is not None, f'{width} px: the chart is an image named by its period')
        if image is not None:
            description = image.description or ''
            ui.check('over the last day' in description,
                     f'{width} px: the chart describes its period ("{description[:60]}…")')
            x, _, w, _ = ui.extents(image)
            chart_widths[width] = w
            ui.check(x >= 0 and x + w <= width, f'{width} px: the chart fits the window')
        ui.check(ui.find('label', contains='% over the last day') is not None,
                 f'{width} px: the period summary is above the chart')
        ui.screenshot(f'history-{width}-{scheme}')

        ui.show_page('Usage')
        ui.check(ui.wait_for(lambda: ui.find('label', contains='of a full battery')) is not None,
                 f'{width} px: Usage gives each application\'s share of a full battery')
        ui.screenshot(f'usage-{width}-{scheme}')

        ui.show_page('Chargers')
        ui.check(ui.wait_for(lambda: ui.find('label', 'USB-C PD 65W')) is not None,
                 f'{width} px: Chargers lists the adapter')
        ui.screenshot(f'chargers-{width}-{scheme}')
    if len(chart_widths) == len(WIDTHS):
        ui.check(chart_widths[360] < chart_widths[820] < chart_widths[1400],
                 f'the chart uses the width it is given ({chart_widths})')
