/*
 * Turns frequency curves into one page of three stacked panels through PLplot's global stream. The
 * extension picks the device, whose presence is checked before an AtomicFile exists; PLplot then
 * draws into that file's temporary path, and commit runs only once plend has finished the output.
 * Each panel takes the same steps in order: viewport, frame for the window and axes, then curves.
 * In the per-curve arrays the bands come first and index `bands` is the sum, which the pen and
 * name helpers rely on.
 */
#include "cli/commands/response_plot.h"

#include <plplot.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cli/common/tool_error.h"
#include "dsp/band_design.h"

namespace tessivane {

namespace {

// Colour map 0 entries used here.
enum Pen : PLINT { background = 0, ink = 1, grid = 2, low_pen = 3, mid_pen = 4, high_pen = 5, sum_pen = 6, sub_pen = 7 };
// The bands plus their sum. It sizes legend's fixed arrays, so a band count must not exceed
// most_bands.
constexpr int most_curves = most_bands + 1;

// Each band keeps its colour in every topology (low blue, mid green, high red, sub purple);
// the sum is black.
PLINT curve_pen(int bands, int curve)
{
    if (curve == bands)
        return sum_pen;
    const std::string name = band_name(bands, curve);
    return name == "sub" ? sub_pen : name == "low" ? low_pen : name == "mid" ? mid_pen : high_pen;
}

const char* curve_name(int bands, int curve) { return curve == bands ? "sum" : band_name(bands, curve); }

constexpr double full_range_bottom_db = -160.0;
constexpr double full_range_top_db = 10.0;
constexpr double detail_bottom_db = -12.0;
constexpr double detail_top_db = 3.0;
// Group delay is drawn only where a curve is within this of its own peak; far in a stop band
// the delay of a response 140 dB down is numerically meaningless.
constexpr double delay_shown_within_db = 40.0;
constexpr double delay_headroom = 1.25;
// Keeps the delay axis from collapsing to zero height when no delay is visible or all are zero.
constexpr double min_delay_axis_ms = 1.0;

std::string device_for(const std::string& destination)
{
    // The last dot of the whole path counts: out.v2.PNG gives png, while plots.d/out gives d/out
    // and is refused like a path with no dot.
    const std::size_t dot = destination.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : destination.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png")
        return "pngcairo";
    if (extension == "svg")
        return "svgcairo";
    throw usage_error(destination + ": a plot is a .png or an .svg file");
}

bool plplot_has_device(const std::string& device)
{
    constexpr int capacity = 128;
    const char* menu_storage[capacity];
    const char* name_storage[capacity];
    const char** menus = menu_storage;
    const char** names = name_storage;
    int count = capacity;
    plgFileDevs(&menus, &names, &count);
    for (int i = 0; i < count; ++i)
        if (device == names[i])
            return true;
    return false;
}

// PLplot's windows are linear, so a log axis needs the logarithms themselves: 10 Hz becomes 1 and
// 1000 Hz becomes 3. Frequencies must be above zero.
std::vector<PLFLT> log_frequencies(const FrequencyCurves& curves)
{
    std::vector<PLFLT> x;
    for (double hz : curves.frequency)
        x.push_back(std::log10(hz));
    return x;
}

void draw_curve(const std::vector<PLFLT>& x, const std::vector<double>& y, PLINT pen)
{
    plcol0(pen);
    plwidth(pen == sum_pen ? 1.6 : 2.2);
    // PLFLT is float or double depending on how PLplot was built, hence the converted copy.
    std::vector<PLFLT> values(y.begin(), y.end());
    plline(static_cast<PLINT>(x.size()), x.data(), values.data());
}

// Draws the runs of `y` where `shown` holds.
void draw_masked(const std::vector<PLFLT>& x, const std::vector<double>& y, const std::vector<bool>& shown, PLINT pen)
{
    plcol0(pen);
    plwidth(pen == sum_pen ? 1.6 : 2.2);
    std::vector<PLFLT> run_x;
    std::vector<PLFLT> run_y;
    // Ends the current run. With shown = 1 1 0 1 1 1, points 0-1 and 3-5 become separate lines
    // with a gap between; a run of a single point draws nothing.
    const auto flush = [&] {
        if (run_x.size() > 1)
            plline(static_cast<PLINT>(run_x.size()), run_x.data(), run_y.data());
        run_x.clear();
        run_y.clear();
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (shown[i]) {
            run_x.push_back(x[i]);
            run_y.push_back(y[i]);
        } else {
            flush();
        }
    }
    // A run that reaches the last point has no hidden point after it to end it.
    flush();
}

void frame(double x_min, double x_max, double y_min, double y_max, const char* y_label, const char* title)
{
    plwind(x_min, x_max, y_min, y_max);
    plcol0(grid);
    plwidth(0.5);
    plbox("g", 0.0, 0, "g", 0.0, 0);
    plcol0(ink);
    plwidth(1.0);
    // `l` labels the x axis as powers of ten, matching data that is already log10.
    plbox("bclnst", 0.0, 0, "bcnstv", 0.0, 0);
    pllab("", y_label, title);
}

void legend(int bands)
{
    const int curves = bands + 1;
    PLINT options[most_curves];
    PLINT text_colours[most_curves];
    PLINT line_colours[most_curves];
    PLINT line_styles[most_curves];
    PLFLT line_widths[most_curves];
    const char* names[most_curves];
    for (int c = 0; c < curves; ++c) {
        options[c] = PL_LEGEND_LINE;
        names[c] = curve_name(bands, c);
        text_colours[c] = ink;
        line_colours[c] = curve_pen(bands, c);
        line_styles[c] = 1;
        line_widths[c] = 2.2;
    }
    PLFLT width = 0.0;
    PLFLT height = 0.0;
    pllegend(&width, &height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX, PL_POSITION_LEFT | PL_POSITION_TOP | PL_POSITION_INSIDE,
             0.02, 0.25, 0.08, background, ink, 1, 0, 0, curves, options, 1.0, 0.9, 2.0, 0.0, text_colours,
             names, nullptr, nullptr, nullptr, nullptr, line_colours, line_styles, line_widths, nullptr, nullptr,
             nullptr, nullptr);
}

}  // namespace

void check_plot_destination(const std::string& destination) { device_for(destination); }

void plot_response(const FrequencyCurves& curves, std::uint32_t rate, const std::string& title,
                   const std::string& destination, Existing existing)
{
    const std::string device = device_for(destination);
    // Asked before the temporary is created, and before plinit, which would prompt on the terminal
    // for a device it does not know.
    if (!plplot_has_device(device))
        throw failure(destination + ": PLplot has no " + device + " device (Debian package plplot-driver-cairo)");
    AtomicFile file(destination, existing);

    // Device, file name, size and colours must be set before plinit opens the output.
    plsdev(device.c_str());
    plsfnam(file.temporary_path().c_str());
    plsetopt("geometry", "1400x1000");
    plscol0(background, 255, 255, 255);
    plscol0(ink, 0, 0, 0);
    plscol0(grid, 200, 200, 200);
    plscol0(low_pen, 31, 90, 200);
    plscol0(mid_pen, 20, 150, 60);
    plscol0(high_pen, 210, 50, 40);
    plscol0(sum_pen, 0, 0, 0);
    plscol0(sub_pen, 130, 50, 170);
    plinit();
    pladv(0);
    plschr(0.0, 0.8);

    const std::vector<PLFLT> x = log_frequencies(curves);
    // The axis limits are the first and last points, so the frequencies must be ascending and not
    // empty.
    const double x_min = x.front();
    const double x_max = x.back();

    plvpor(0.08, 0.97, 0.60, 0.94);
    frame(x_min, x_max, full_range_bottom_db, full_range_top_db, "magnitude (dB)", title.c_str());
    const int bands = curves.bands();
    const int count = bands + 1;
    for (int c = 0; c < count; ++c)
        draw_curve(x, curves.magnitude_db[c], curve_pen(bands, c));
    legend(bands);

    plvpor(0.08, 0.97, 0.34, 0.53);
    frame(x_min, x_max, detail_bottom_db, detail_top_db, "detail (dB)", "");
    for (int c = 0; c < count; ++c)
        draw_curve(x, curves.magnitude_db[c], curve_pen(bands, c));

    // Delays are drawn from 0, so that the absolute latency and the bands' differences show.
    double delay_max = 0.0;
    std::vector<std::vector<bool>> shown(static_cast<std::size_t>(count));
    std::vector<std::vector<double>> delay_ms(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        const double peak = *std::max_element(curves.magnitude_db[c].begin(), curves.magnitude_db[c].end());
        for (std::size_t i = 0; i < x.size(); ++i) {
            // With a peak of -0.5 dB the curve is kept down to -40.5 dB.
            const bool visible = curves.magnitude_db[c][i] >= peak - delay_shown_within_db;
            // Group delay is in samples here: 480 at 48000 Hz is 10 ms.
            const double ms = 1000.0 * curves.group_delay[c][i] / rate;
            shown[c].push_back(visible);
            delay_ms[c].push_back(ms);
            if (visible)
                delay_max = std::max(delay_max, ms);
        }
    }
    // A longest visible delay of 8 ms gives an axis up to 10 ms; 0.4 ms would give only 0.5, so
    // the 1 ms floor applies.
    const double delay_top = std::max(min_delay_axis_ms, delay_headroom * delay_max);
    plvpor(0.08, 0.97, 0.07, 0.27);
    frame(x_min, x_max, 0.0, delay_top, "group delay (ms)", "");
    plcol0(ink);
    plmtex("b", 3.0, 0.5, 0.5, "frequency (Hz)");
    for (int c = 0; c < count; ++c)
        draw_masked(x, delay_ms[c], shown[c], curve_pen(bands, c));
    // Finishes and closes the output, so the size check below must follow it.
    plend();

    struct stat status {};
    // The drawing calls return no status, so an absent or empty file is the sign of failure.
    if (::stat(file.temporary_path().c_str(), &status) != 0 || status.st_size == 0)
        throw failure(destination + ": PLplot wrote nothing");
    file.commit();
}

}  // namespace tessivane
